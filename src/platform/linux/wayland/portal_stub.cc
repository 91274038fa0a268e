// Stands in until the portal grabber is linked: a weak definition, so the real
// one replaces it.
#include "platform/linux/wayland/grabbers.h"

namespace wayland {
__attribute__((weak)) std::unique_ptr<PortalGrabber> makePortalGrabber() { return nullptr; }
}  // namespace wayland
