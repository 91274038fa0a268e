// The idle protocols of the Wayland display (ext-idle-notify-v1, KDE's idle).
#include "platform/linux/wayland/factories.h"
#include "platform/linux/wayland/idle/protocol_idle_source.h"

namespace wayland {

std::unique_ptr<IdleSource> makeProtocolIdleSource() { return ProtocolIdleSource::create(); }

}  // namespace wayland
