// The address cleaner over arbitrary addresses.
#include <cstddef>
#include <cstdint>
#include <string>

#include "screen/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string url(reinterpret_cast<const char*>(data), size);
  AX::cleanURL(url);
  AX::withFragment(url);
  return 0;
}
