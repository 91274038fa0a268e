// A condense command's entries, as JSON from the host, rendered into the prompt.
#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "condense/condense.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto j = nlohmann::json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return 0;
  const auto entries = Condense::entriesFromJson(j.is_object() && j.contains("entries") ? j["entries"] : j);
  const std::string body = Condense::body(entries, 6000);
  Condense::prompt("09:00", "17:00", Condense::unloop(body), Condense::kNarrativeRequest);
  for (const auto& e : entries) Condense::line(e, 200);
  Condense::readingList(body);
  return 0;
}
