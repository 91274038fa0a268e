#include "platform/linux/wayland/check_hints.h"

#include <algorithm>
#include <cstdlib>

namespace wayland {

std::vector<std::string> checkHints(const DesktopReport& r, bool freeCapture) {
  std::vector<std::string> hints;
  auto has = [](const std::vector<std::string>& v, const char* n) {
    return std::find(v.begin(), v.end(), n) != v.end();
  };
  const char* named = std::getenv("XDG_CURRENT_DESKTOP");
  const std::string desktop = named ? named : "";
  if (!has(r.front, "sway") && !has(r.front, "kwin") && !has(r.front, "gnome")) {
    std::string hint;
    if (desktop.find("GNOME") != std::string::npos) {
      hint =
          "GNOME: install and enable the vesk-capture Shell extension (gnome-extensions enable "
          "vesk-capture@vesk.github.io; see docs/gnome-extension.md) to follow the front window";
    } else if (desktop.find("KDE") != std::string::npos) {
      hint =
          "KDE Plasma: KWin did not take our script (org.kde.KWin /Scripting on the session bus); "
          "see docs/linux-desktop.md";
    } else {
      hint = "no compositor tells the front window's process (sway IPC needs $SWAYSOCK)";
    }
    hint += has(r.front, "wlr-foreign-toplevel") ? "; meanwhile its process comes from accessibility"
                                                 : "; meanwhile the front window comes from accessibility alone";
    hints.push_back(std::move(hint));
  }
  if (desktop.find("GNOME") != std::string::npos) {
    hints.push_back(
        "GNOME: pictures of native windows need the user's consent once, through the desktop portal's screen "
        "cast: the host sends the screencast command (see docs/protocol.md)");
  }
  if (r.idle.empty()) {
    hints.push_back(
        "no idle source answers (GNOME's org.gnome.Mutter.IdleMonitor, ext-idle-notify-v1 or org_kde_kwin_idle): "
        "the user counts as present and dwell accrues whenever a window is in front");
  }
  if (desktop.find("KDE") != std::string::npos && !freeCapture) {
    hints.push_back(
        "KDE Plasma: KWin takes no window pictures for this binary: it needs OpenGL compositing "
        "(org.kde.KWin.ScreenShot2) and a desktop entry whose Exec= is this binary (see "
        "docs/linux-desktop.md)");
  }
  return hints;
}

}  // namespace wayland
