// The desktop of a Wayland session, answered from the front-window and idle
// sources its compositor offers (sway IPC, a KWin script, our GNOME Shell
// extension, wlr-foreign-toplevel; Mutter's idle monitor, the idle protocols),
// asked in a fixed order of trust. Applications are named through the same
// identity layer as on X11.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/platform.h"
#include "platform/linux/wayland/sources.h"

namespace wayland {

// Window numbers in the window list: an XWayland window keeps its X window id
// (X ids never use the top 3 bits), so the X11 capture takes it as it is; a
// native window is kNativeWindowBit | the low 31 bits of the compositor's id
// for it (sway's con id, ...), or of a digest of its string handle (KWin's
// UUID). WaylandDesktop::toplevel() maps a number back.
constexpr uint32_t kNativeWindowBit = 0x80000000u;
std::optional<uint32_t> windowNumber(const Toplevel& t);

class WaylandDesktop : public Desktop {
 public:
  struct Options {
    // Asked in this order; the first that names a focused process wins.
    std::vector<SourceSlot<FrontSource>> front;
    // Asked in this order; the first that answers gives the idle time.
    std::vector<SourceSlot<IdleSource>> idle;
    // An X display (XWayland) is named: its windows can be captured.
    bool xwayland = false;
    // Seconds on a steady scale; the system's monotonic clock when empty.
    std::function<double()> now;
    // Where processes are read (tests give a fake); desktop entries come from
    // `dataDirs` (empty: the session's XDG data directories).
    std::string proc = "/proc";
    std::vector<std::string> dataDirs;
    // Told the toplevels behind every window list handed out (none when no
    // source answers), so that the capture knows the windows the engine may
    // ask pictures of; may be empty.
    std::function<void(const std::vector<Toplevel>&)> listed;
  };

  explicit WaylandDesktop(Options options);
  ~WaylandDesktop() override;
  WaylandDesktop(WaylandDesktop&&) noexcept;
  WaylandDesktop& operator=(WaylandDesktop&&) noexcept;

  // The focused toplevel's process, from the first source that names one; 0
  // when none does (accessibility then takes the frame with AT-SPI's ACTIVE state).
  int32_t frontmostPid() override;
  // Named through the identity layer: with the app_id and desktop file of the
  // process's toplevel when a source gave one, else from the process alone.
  std::optional<RunningApp> application(int32_t pid) override;
  // The first answering source's toplevels, front to back, all in layer 0,
  // sizes from their rectangles in logical pixels, numbers as windowNumber()
  // says. Absent when no source answers.
  std::optional<std::vector<WindowInfo>> windowList() override;
  // From the first idle source that answers; 0 when none does.
  double secondsSinceLastInput() override;
  // True only when XWayland is there: native windows cannot be captured yet.
  bool screenCaptureAllowed() override;
  std::optional<DesktopReport> sessionReport() override;

  // The toplevel of the last list that a window number names.
  std::optional<Toplevel> toplevel(uint32_t number);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace wayland
