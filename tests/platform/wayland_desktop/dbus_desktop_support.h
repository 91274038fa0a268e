// A private headless KWin, Mutter or GNOME Shell for the tests of the sources
// that talk to them over D-Bus: its own runtime directory and session bus
// (and, for gnome-shell, a stand-in system bus), native GTK windows on it.
// While the object lives, this process's DBUS_SESSION_BUS_ADDRESS,
// XDG_RUNTIME_DIR and WAYLAND_DISPLAY point at it, since the sources read the
// environment; the previous values come back when it goes.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/private_bus.h"
#include "support/temp_dir.h"

namespace dbustest {

enum class Shell { kNone, kKWin, kMutter, kGnomeShell };

class Desktop {
 public:
  // Null with the reason in `whyNot` when the compositor is not installed or
  // does not come up; callers GTEST_SKIP with it. kNone: a session bus alone.
  static std::unique_ptr<Desktop> start(Shell shell, std::string* whyNot);
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  const std::string& busAddress() const { return busAddress_; }
  const std::string& dir() const { return tmp_.path(); }

  // A GTK 3 window with this title and Wayland app id, in a child process;
  // its pid, or -1 when it could not start.
  pid_t openWindow(const std::string& title, const std::string& appId);
  void closeWindow(pid_t pid);

  // Runs a helper to its end with the desktop's environment; its standard
  // output, absent when it failed or took longer than `seconds`.
  std::optional<std::string> run(const std::vector<std::string>& argv, double seconds = 20);
  // Starts a helper in the background; its pid.
  pid_t spawn(const std::vector<std::string>& argv, const std::string& logName = "");
  // Whether a child from spawn() has ended, and how (its wait status).
  std::optional<int> exited(pid_t pid);

  // Stops the compositor (its windows go with it) and starts it anew; false
  // with the reason when it does not come back.
  bool restartCompositor(std::string* whyNot);

  // The compositor's standard error so far, for failure messages.
  std::string log() const;

 private:
  Desktop();
  bool startBus(const std::string& name, std::string* address, std::string* whyNot);
  bool launch(Shell shell, std::string* whyNot);
  bool startCompositor(std::string* whyNot);
  std::vector<std::string> environment() const;

  testsupport::TempDir tmp_;
  std::string busAddress_, systemBusAddress_, display_;
  std::vector<pid_t> children_;
  Shell shell_ = Shell::kNone;
  std::vector<std::string> compositorArgv_;
  pid_t compositor_ = -1;
  std::map<std::string, std::optional<std::string>> savedEnv_;
};

using testsupport::findProgram;
using testsupport::waitUntil;

}  // namespace dbustest
