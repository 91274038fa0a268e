#include "platform/linux/wayland/dbus/toplevel_dict.h"

#include <cstdint>
#include <limits>

namespace wayland::dbus {

std::optional<Toplevel> toplevelFromDict(const Dict& dict, const ToplevelKeys& keys) {
  Toplevel t;
  if (auto pid = integer(dict, keys.pid); pid && *pid > 0 && *pid <= std::numeric_limits<int32_t>::max()) {
    t.pid = static_cast<int32_t>(*pid);
  }
  t.title = text(dict, keys.title);
  t.appId = text(dict, keys.appId);
  if (keys.desktopFile) {
    t.desktopFile = text(dict, keys.desktopFile);
  }
  if (keys.handle) {
    t.handle = text(dict, keys.handle);
  }
  if (t.pid == 0 && t.title.empty() && t.appId.empty()) {
    return std::nullopt;
  }
  auto x = number(dict, "x");
  auto y = number(dict, "y");
  auto w = number(dict, "width");
  auto h = number(dict, "height");
  if (x && y && w && h && *w > 0 && *h > 0) {
    t.rect = Rect{*x, *y, *w, *h};
  }
  if (keys.x11Window) {
    if (auto id = integer(dict, keys.x11Window); id && *id > 0 && *id <= std::numeric_limits<uint32_t>::max()) {
      t.x11Window = static_cast<uint32_t>(*id);
    }
  }
  t.focused = true;
  return t;
}

}  // namespace wayland::dbus
