// Extraction over generated windows: application, address and a node tree all
// come from the fuzzer, so every reader is reached.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "extract/extractors.h"

namespace {

const char* const kBundles[] = {"com.google.Chrome",     "org.mozilla.firefox",  "com.tinyspeck.slackmacgap",
                                "net.whatsapp.WhatsApp", "com.microsoft.teams2", "com.microsoft.Outlook",
                                "com.granola.app",       "org.gnome.gedit"};
const char* const kHosts[] = {"mail.google.com/mail/u/0/#inbox/abc",
                              "outlook.office.com/mail/inbox/id/x",
                              "app.slack.com/client/T1/C2",
                              "web.whatsapp.com/",
                              "teams.microsoft.com/v2/",
                              "example.org/page"};
const char* const kRoles[] = {"AXStaticText", "AXHeading", "AXButton",  "AXLink",    "AXTextArea",
                              "AXRow",        "AXCell",    "AXGroup",   "AXList",    "AXTextField",
                              "AXMenuItem",   "AXImage",   "AXWebArea", "AXCheckBox"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  XContext context;
  context.bundle = in.PickValueInArray(kBundles);
  context.app = in.ConsumeRandomLengthString(40);
  context.title = in.ConsumeRandomLengthString(120);
  if (in.ConsumeBool()) {
    std::string url = in.PickValueInArray(kHosts);
    if (in.ConsumeBool()) url += in.ConsumeRandomLengthString(60);
    context.url = url;
    context.rawURL = url;
  }
  const size_t count = in.ConsumeIntegralInRange<size_t>(0, 400);
  for (size_t i = 0; i < count && in.remaining_bytes() > 0; ++i) {
    XNode node;
    node.role = in.PickValueInArray(kRoles);
    node.text = in.ConsumeRandomLengthString(200);
    node.depth = in.ConsumeIntegralInRange<int64_t>(0, 40);
    context.nodes.push_back(std::move(node));
  }
  const auto items = Extractors::finish(Extractors::extract(context));
  for (const auto& item : items) {
    Extractors::key(item);
    Extractors::json(item).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return 0;
}
