// The desktop as an EWMH window manager on X11 describes it: the active
// window, the stacking order of client windows, their owners and types, and the
// XScreenSaver idle time. Works for X11 and XWayland clients.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/platform.h"

namespace x11 {

class X11Desktop : public Desktop {
 public:
  // `display` is an X display name; empty means $DISPLAY. Connects lazily and
  // reconnects when the server comes back.
  explicit X11Desktop(std::string display = "");
  ~X11Desktop() override;

  // Whether an X server answers on `display` (empty: $DISPLAY).
  static bool available(const std::string& display = "");

  // The process of the active window (_NET_ACTIVE_WINDOW); 0 when no window is
  // active or its owner cannot be told.
  int32_t frontmostPid() override;
  // Display name and identifier of the application owning a window of `pid`.
  std::optional<RunningApp> application(int32_t pid) override;
  // Mapped client windows, front to back, the active window first. Numbers are
  // X window ids, `name` is the title, `layer` is 0 for application windows and
  // positive for docks, panels and overlays; desktop windows are left out.
  std::optional<std::vector<WindowInfo>> windowList() override;
  // Milliseconds since the last input as the XScreenSaver extension counts
  // them, in seconds; 0 when the extension is missing.
  double secondsSinceLastInput() override;
  // True when the display answers.
  bool screenCaptureAllowed() override;
  // "x11", with the front window from the window manager and idle time from
  // XScreenSaver when the display has the extension.
  std::optional<DesktopReport> sessionReport() override;

  // The active window's title; absent when no window is active.
  std::optional<std::string> activeWindowTitle();
  // The active window's id; absent when none.
  std::optional<uint32_t> activeWindow();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace x11
