// What the user of a Wayland desktop could enable, for --check: said from the
// sources that answered and the desktop named in $XDG_CURRENT_DESKTOP.
#pragma once

#include <string>
#include <vector>

#include "core/platform.h"

namespace wayland {

// `report` as WaylandDesktop::sessionReport gave it; `freeCapture`: some
// grabber takes native windows without asking the user.
std::vector<std::string> checkHints(const DesktopReport& report, bool freeCapture);

}  // namespace wayland
