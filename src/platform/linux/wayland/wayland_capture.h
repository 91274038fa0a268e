// Pictures of the windows of a Wayland session. XWayland windows go to the X
// display's capture; native windows to the first grabber that takes them
// without asking the user, else to the desktop portal's screen cast once the
// user has consented. Captures run on threads of their own, so native windows
// are those of the window list the desktop handed out last: it tells this
// object, through know(), which toplevels stand behind the numbers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/platform.h"
#include "platform/linux/wayland/grabbers.h"
#include "platform/linux/wayland/sources.h"

namespace wayland {

class WaylandCapture : public ScreenCapture {
 public:
  struct Options {
    // The X display's capture, for XWayland windows; null while there is none.
    std::function<std::shared_ptr<ScreenCapture>()> xwayland;
    // Asked in this order; the first that is available takes the picture.
    std::vector<SourceSlot<WindowGrabber>> grabbers;
    // Makes the screen cast portal on the first request for consent; null
    // when no portal answers (it is asked again on the next request).
    std::function<std::unique_ptr<PortalGrabber>()> portal;
  };

  explicit WaylandCapture(Options options);
  ~WaylandCapture() override;
  WaylandCapture(const WaylandCapture&) = delete;
  WaylandCapture& operator=(const WaylandCapture&) = delete;

  // The toplevels behind the desktop's latest window list: its native windows
  // with a rectangle are the ones pictures may be taken of, until the next list.
  // Called from the engine's thread; captures may run meanwhile.
  void know(const std::vector<Toplevel>& listed);

  // The X display's windows, then the native windows known.
  std::optional<ShareableContent> shareableContent() override;
  std::optional<ContentFilter> filter(const ShareableWindow& window) override;
  std::optional<Image> screenshot(const ContentFilter& filter, int32_t width, int32_t height) override;

  // Whether a grabber takes native windows now without asking the user.
  bool freeCapture();
  // Whether native windows can be captured now at all: freely, or through the
  // portal's screen cast while it streams.
  bool nativeCapture();
  // Consent for pictures of native windows: granted at once where a grabber
  // needs none, else asked of the portal (its answer may come from another
  // thread, and a screen cast that ends later answers again, not ok).
  void askScreenCast(const std::string& token, std::function<void(const ScreenCastAnswer&)> answer);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace wayland
