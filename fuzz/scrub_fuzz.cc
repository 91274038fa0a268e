// The secret scrubbers over arbitrary text, and over it as a page address.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "privacy/privacy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Privacy::scrub(text);
  Privacy::scrubUrl(text);
  Privacy::isPrivateTitle(text);
  return 0;
}
