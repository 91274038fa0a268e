// Window pictures over wlr-screencopy.
#include "platform/linux/wayland/grabbers.h"

namespace wayland {

std::unique_ptr<WindowGrabber> makeScreencopyGrabber() { return nullptr; }

}  // namespace wayland
