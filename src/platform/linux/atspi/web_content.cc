#include "platform/linux/atspi/web_content.h"

#include "platform/linux/atspi/bus.h"

namespace atspi {

std::optional<bool> chromiumToolkit(AtspiAccessible* app, int timeoutMs) {
  if (!app || timeoutMs <= 0) return std::nullopt;
  auto name =
      stringPropertyReply(await(sendGetProperty(app, ATSPI_DBUS_INTERFACE_APPLICATION, "ToolkitName", timeoutMs)));
  if (!name) return std::nullopt;
  // Electron applications give Chromium's name too.
  return *name == "Chromium";
}

bool askForTree(AtspiAccessible* app, int timeoutMs) {
  if (!app || timeoutMs <= 0) return false;
  // The answer itself is not needed: being asked is what turns the tree on.
  return bool(await(sendCall(app, ATSPI_DBUS_INTERFACE_ACCESSIBLE, "GetAttributes", timeoutMs)));
}

}  // namespace atspi
