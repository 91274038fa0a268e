// Pictures of native Wayland windows. Wayland lets no client read another's
// pixels by default; each compositor family offers its own way (wlroots'
// screencopy protocol, KWin's ScreenShot2 interface, the desktop portal's
// screen cast on GNOME), and each way is one grabber below.
#pragma once

#include <cstdint>
#include <functional>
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

// The desktop portal's screen cast (org.freedesktop.portal.ScreenCast) over
// PipeWire: the user consents once in the portal's dialog; the restore token it
// hands back lets a later session start without asking. Pictures are cropped
// from the monitor streams to the window's rectangle.
class PortalGrabber : public WindowGrabber {
 public:
  // Opens a screen cast session, restoring `token`'s consent when the portal
  // still honours it (an empty token, or one it no longer honours, makes the
  // portal ask the user). Returns at once; `done` is called once, from another
  // thread. The answer's token is the one to keep for next time (the portal
  // honours a token once). available() is true while the session streams.
  virtual void open(const std::string& token, std::function<void(const ScreenCastAnswer&)> done) = 0;
  // Called from another thread when an open session ends without our asking
  // (the user stopped sharing, the portal or PipeWire went away).
  virtual void setEnded(std::function<void(const std::string& why)> ended) = 0;
};
// Null when no portal with the ScreenCast interface answers on the session bus.
std::unique_ptr<PortalGrabber> makePortalGrabber();

}  // namespace wayland
