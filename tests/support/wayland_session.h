// A private, headless Wayland desktop for one test: a compositor (sway, KWin,
// Mutter or weston) with its own runtime directory, session bus and, when
// asked, the accessibility bus, plus native GTK windows and a keyboard on it.
// Everything runs as an unprivileged user (sway refuses root; under root a
// user "vesktest" is made when missing) in one process group that is killed
// when the object goes.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/private_bus.h"

namespace testsupport {

enum class Compositor { kSway, kKWin, kMutter, kWeston };

// "sway", "kwin", "mutter", "weston".
std::string compositorName(Compositor c);
// Test parameters print by name.
inline void PrintTo(Compositor c, std::ostream* os) { *os << compositorName(c); }

struct WaylandOptions {
  // A session bus always runs (KWin and Mutter need one); this adds the
  // accessibility bus and lets the GTK windows export their text on it.
  bool accessibility = true;
  // A keyboard on the seat from the start, where the compositor has a way to
  // give one (not weston). Focus and text only reach windows through a seat
  // with a keyboard.
  bool keyboard = true;
  // A program (absolute path) given the tool's own desktop entry
  // (data/kwin/vesk-capture.desktop.in) before the compositor starts, as the
  // package installs it for the installed binary: KWin then hands that
  // program window pictures without asking.
  std::string tool;
};

class WaylandSession;

// A native Wayland GTK 3 window owned by a child process of the session.
class WaylandWindow {
 public:
  ~WaylandWindow();
  WaylandWindow(const WaylandWindow&) = delete;
  WaylandWindow& operator=(const WaylandWindow&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& title() const { return title_; }
  const std::string& appId() const { return appId_; }
  // The compositor's last word on the window's activated state, as the
  // client saw it.
  bool active();
  // Waits until the window says it is active (or not, with `wanted` false).
  bool waitActive(bool wanted = true, double seconds = 30);
  // Sends one command to the client ("present", "remap", "quit").
  bool command(const std::string& word);
  void close();

 private:
  friend class WaylandSession;
  WaylandWindow() = default;
  void drain(double seconds);
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string title_, appId_, buf_;
  bool active_ = false, ready_ = false;
};

class WaylandSession {
 public:
  // Null with the reason in `whyNot` when the compositor or a part of the
  // stack is not installed or does not come up; callers GTEST_SKIP with it.
  static std::unique_ptr<WaylandSession> start(Compositor c, std::string* whyNot, const WaylandOptions& options = {});
  ~WaylandSession();
  WaylandSession(const WaylandSession&) = delete;
  WaylandSession& operator=(const WaylandSession&) = delete;

  Compositor compositor() const { return compositor_; }
  const std::string& runtimeDir() const { return runtimeDir_; }
  // The environment of a program of this desktop: its Wayland display, runtime
  // directory, session bus, home and data directories (for desktop entries),
  // SWAYSOCK on sway, XDG_CURRENT_DESKTOP; no DISPLAY.
  std::vector<std::string> environment() const;
  // `argv` (absolute program path first) turned into a command that runs it as
  // the session's user in place (the pid stays that of the program).
  std::vector<std::string> asUser(const std::vector<std::string>& argv) const;
  // `path` when the session's user can read it, else a copy of the file in the
  // runtime directory (a build under a private home such as /root).
  std::string reachable(const std::string& path) const;
  // Writes <data home>/applications/<id>.desktop naming the application `name`.
  void addDesktopEntry(const std::string& id, const std::string& name) const;

  // Opens a GTK window and waits until it is mapped; null when it never is.
  // `text` goes on the window, one label a line.
  std::unique_ptr<WaylandWindow> openWindow(const std::string& title, const std::string& appId,
                                            const std::string& text = "Some text in a test window");
  // Puts the window in front and gives it the keyboard focus, the way this
  // compositor allows: sway IPC, a KWin script, or (Mutter, weston) mapping it
  // anew. True once the window says it is active.
  bool bringToFront(WaylandWindow& window);

  // Whether the seat has a keyboard of ours now.
  bool hasKeyboard() const { return keyboard_ > 0; }
  // Types `text` (ASCII letters, digits, spaces) into the focused window: user
  // input as far as the compositor's idle time goes. False without a keyboard.
  bool type(const std::string& text);

  // Whether `name` has an owner on the session bus, waiting up to `seconds`
  // (a compositor may offer a service a moment after its socket).
  bool waitForBusName(const std::string& name, double seconds = 30) const;

  // The compositor's standard error so far (for failure messages).
  std::string log() const;

 private:
  WaylandSession() = default;
  bool launch(const WaylandOptions& options, std::string* whyNot);
  bool startKeyboard(std::string* whyNot);
  void installToolEntry(const std::string& program) const;
  pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int in = -1, int out = -1,
              const std::string& errFile = "") const;
  // Runs a short command as the session's user; its output, absent when it failed.
  std::optional<std::string> run(const std::vector<std::string>& argv, double seconds = 30) const;

  static std::string selfPath();

  Compositor compositor_ = Compositor::kSway;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  bool switchUser_ = false;
  std::string runtimeDir_, waylandDisplay_, swaySocket_;
  pid_t group_ = -1;  // the process group's leader, an idle child of ours
  std::vector<pid_t> children_;
  pid_t keyboard_ = -1;
  int keyboardIn_ = -1, keyboardOut_ = -1;
  mutable std::map<std::string, std::string> reachable_;
};

}  // namespace testsupport
