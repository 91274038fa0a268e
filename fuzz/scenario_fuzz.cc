// The scenario loader of the simulated desktop over arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/sim/scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  sim::parseScenarioText(std::string_view(reinterpret_cast<const char*>(data), size), &error);
  return 0;
}
