// A private headless sway for the protocol-source tests: its own runtime
// directory, run as an unprivileged user (sway refuses root), with GTK
// windows, wtype and swaymsg run as that user. The test process itself talks
// to the compositor's socket directly.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace wlrtest {

class Sway {
 public:
  // Null with the reason in `why` when sway (or the user to run it as) is
  // missing or it does not come up.
  static std::unique_ptr<Sway> start(std::string* why);
  ~Sway();
  Sway(const Sway&) = delete;
  Sway& operator=(const Sway&) = delete;

  // Points this process's XDG_RUNTIME_DIR and WAYLAND_DISPLAY at the compositor.
  void exportEnvironment() const;
  // Ends the compositor; its clients see the socket close.
  void stop();

  // A native GTK window with this title and app_id, owned by a child process;
  // the pid, or -1 when python3-gi is missing.
  pid_t openWindow(const std::string& title, const std::string& appId);
  void closeWindow(pid_t pid);
  // Runs a program of the desktop (wtype, swaymsg) as the session's user and
  // waits for it; true when it exits with 0.
  bool run(const std::vector<std::string>& argv) const;
  // The same without waiting; the pid.
  pid_t launch(const std::vector<std::string>& argv) const;
  bool finished(pid_t pid) const;

 private:
  Sway() = default;
  pid_t spawn(const std::vector<std::string>& argv, const std::string& logFile) const;
  std::vector<std::string> environment() const;

  uid_t uid_ = 0;
  gid_t gid_ = 0;
  bool switchUser_ = false;
  std::string runtimeDir_, config_, display_, ipcSocket_;
  pid_t sway_ = -1;
  mutable std::vector<pid_t> children_;
};

// Polls `done` every 50 ms until it holds or `seconds` pass.
bool waitFor(const std::function<bool()>& done, double seconds = 30);

}  // namespace wlrtest
