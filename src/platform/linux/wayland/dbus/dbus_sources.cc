// Sources reached over the session bus: KWin, GNOME Shell and Mutter.
#include "platform/linux/wayland/factories.h"

namespace wayland {

std::unique_ptr<FrontSource> makeKWinSource() { return nullptr; }
std::unique_ptr<FrontSource> makeGnomeSource() { return nullptr; }
std::unique_ptr<IdleSource> makeMutterIdleSource() { return nullptr; }

}  // namespace wayland
