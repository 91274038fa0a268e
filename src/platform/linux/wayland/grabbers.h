// Pictures of native Wayland windows. Wayland lets no client read another's
// pixels by default; each compositor family offers its own way (wlroots'
// screencopy protocol, KWin's ScreenShot2 interface, the desktop portal's
// screen cast on GNOME), and each way is one grabber below.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/platform.h"
#include "platform/linux/wayland/sources.h"

namespace wayland {

// Thread-safe: a grab that outlives the caller's limit keeps running on its
// own thread while the next one is asked for.
class WindowGrabber {
 public:
  virtual ~WindowGrabber() = default;
  // "wlr-screencopy", "kwin-screenshot", "portal".
  virtual std::string name() const = 0;
  // Whether a picture can be taken now without asking the user anything.
  virtual bool available() = 0;
  // One picture of the window's content, scaled to exactly width x height
  // pixels (area averaging, as the X11 capture does); absent when it cannot be
  // taken now (window gone or covered where that matters, compositor busy).
  // Never prompts, never writes anything anywhere.
  virtual std::optional<Image> grab(const Toplevel& window, int32_t width, int32_t height) = 0;
};

// wlroots compositors: the output under the window copied over wlr-screencopy
// into shared memory, cropped to the window's rectangle.
std::unique_ptr<WindowGrabber> makeScreencopyGrabber();
// KWin: org.kde.KWin.ScreenShot2, allowed to this binary by its desktop file.
std::unique_ptr<WindowGrabber> makeKWinScreenshotGrabber();

}  // namespace wayland
