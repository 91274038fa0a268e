#include "platform/wayland_desktop/dbus_desktop_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/linux/dbus/bus.h"

extern char** environ;

namespace dbustest {
namespace fs = std::filesystem;

namespace {

constexpr const char* kPython = "/usr/bin/python3";  // Debian's, where python3-gi lives
constexpr const char* kDisplay = "vesk-wayland-0";

bool hasOwner(const char* name) {
  auto bus = dbus::Bus::openSession();
  return bus && !bus->nameOwner(name).empty();
}

}  // namespace

Desktop::Desktop() : tmp_("vesk-dbus-desktop") {}

std::vector<std::string> Desktop::environment() const {
  static const char* const kOverridden[] = {
      "DISPLAY=",     "WAYLAND_DISPLAY=",   "XDG_RUNTIME_DIR=", "DBUS_SESSION_BUS_ADDRESS=", "DBUS_SYSTEM_BUS_ADDRESS=",
      "HOME=",        "XDG_DATA_HOME=",     "XDG_CONFIG_HOME=", "XDG_CACHE_HOME=",           "QT_QPA_PLATFORM=",
      "GDK_BACKEND=", "AT_SPI_BUS_ADDRESS="};
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string s(*e);
    bool skip = false;
    for (const char* o : kOverridden) skip = skip || s.rfind(o, 0) == 0;
    if (!skip) env.push_back(s);
  }
  const std::string& d = tmp_.path();
  env.push_back("XDG_RUNTIME_DIR=" + d + "/runtime");
  env.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress_);
  if (!systemBusAddress_.empty()) env.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + systemBusAddress_);
  env.push_back(std::string("WAYLAND_DISPLAY=") + kDisplay);
  env.push_back("HOME=" + d + "/home");
  env.push_back("XDG_DATA_HOME=" + d + "/home/.local/share");
  env.push_back("XDG_CONFIG_HOME=" + d + "/home/.config");
  env.push_back("XDG_CACHE_HOME=" + d + "/home/.cache");
  env.push_back("GDK_BACKEND=wayland");
  env.push_back("NO_AT_BRIDGE=1");
  return env;
}

pid_t Desktop::spawn(const std::vector<std::string>& argv, const std::string& logName) {
  std::vector<std::string> env = environment();
  std::string logPath = tmp_.path() + "/" + (logName.empty() ? "child" : logName) + ".log";
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    int in = open("/dev/null", O_RDONLY);
    int out = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (in >= 0) dup2(in, 0);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    std::vector<char*> a, e;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
    e.push_back(nullptr);
    execve(a[0], a.data(), e.data());
    _exit(127);
  }
  if (pid > 0) {
    setpgid(pid, pid);
    children_.push_back(pid);
  }
  return pid;
}

std::optional<int> Desktop::exited(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) == pid) {
    std::erase(children_, pid);
    return status;
  }
  return std::nullopt;
}

std::optional<std::string> Desktop::run(const std::vector<std::string>& argv, double seconds) {
  static int serial = 0;
  std::string name = "run" + std::to_string(++serial);
  pid_t pid = spawn(argv, name);
  if (pid < 0) return std::nullopt;
  std::optional<int> status;
  if (!waitUntil([&] { return (status = exited(pid)).has_value(); }, seconds)) {
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    std::erase(children_, pid);
    return std::nullopt;
  }
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::nullopt;
  std::ifstream f(tmp_.path() + "/" + name + ".log");
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool Desktop::startBus(const std::string& name, std::string* address, std::string* whyNot) {
  auto bus = testsupport::startPrivateBus(
      tmp_.path() + "/" + name, [&](const std::vector<std::string>& argv) { spawn(argv, name); },
      [&](const std::vector<std::string>& argv) { return run(argv, 5).has_value(); }, whyNot);
  if (!bus) return false;
  *address = *bus;
  return true;
}

std::unique_ptr<Desktop> Desktop::start(Shell shell, std::string* whyNot) {
  std::unique_ptr<Desktop> d(new Desktop());
  if (!d->launch(shell, whyNot)) return nullptr;
  return d;
}

bool Desktop::launch(Shell shell, std::string* whyNot) {
  const std::string& d = tmp_.path();
  fs::create_directories(d + "/home/.local/share");
  fs::create_directories(d + "/home/.config");
  fs::create_directories(d + "/runtime");
  chmod((d + "/runtime").c_str(), 0700);
  if (!startBus("session-bus", &busAddress_, whyNot)) return false;
  // The sources read these from this process's environment.
  for (const char* var : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "WAYLAND_DISPLAY"}) {
    const char* old = std::getenv(var);
    savedEnv_[var] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  setenv("DBUS_SESSION_BUS_ADDRESS", busAddress_.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (d + "/runtime").c_str(), 1);
  setenv("WAYLAND_DISPLAY", kDisplay, 1);
  if (shell == Shell::kNone) return true;

  if (access(kPython, X_OK) != 0 ||
      !run({kPython, "-c", "import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk"})) {
    *whyNot = "python3-gi with GTK 3 is not installed";
    return false;
  }
  if (shell == Shell::kKWin) {
    std::string kwin = findProgram("kwin_wayland");
    if (kwin.empty()) {
      *whyNot = "kwin_wayland is not installed (kwin-wayland)";
      return false;
    }
    // A copy: the packaged binary's file capability makes exec fail with EPERM
    // in containers, and KWin only takes its own Qt platform plugin when its
    // binary is called kwin_wayland.
    fs::create_directories(d + "/bin");
    std::error_code ec;
    fs::copy_file(kwin, d + "/bin/kwin_wayland", ec);
    if (ec) {
      *whyNot = "cannot copy kwin_wayland: " + ec.message();
      return false;
    }
    compositorArgv_ = {d + "/bin/kwin_wayland",
                       "--virtual",
                       "--no-lockscreen",
                       "--no-global-shortcuts",
                       "--socket",
                       kDisplay,
                       "--width",
                       "1280",
                       "--height",
                       "800"};
  } else {
    std::string program = findProgram(shell == Shell::kMutter ? "mutter" : "gnome-shell");
    if (program.empty()) {
      *whyNot = shell == Shell::kMutter ? "mutter is not installed" : "gnome-shell is not installed";
      return false;
    }
    if (shell == Shell::kGnomeShell) {
      // gnome-shell will not run without a system bus; a second private bus
      // stands in (its services are missing, which the shell tolerates).
      if (!startBus("system-bus", &systemBusAddress_, whyNot)) return false;
      std::string ext = d + "/home/.local/share/gnome-shell/extensions/vesk-capture@vesk.github.io";
      fs::create_directories(ext);
      std::error_code ec;
      fs::copy(fs::path(VESK_SOURCE_DIR) / "data/gnome-shell-extension/gnome-43", ext,
               fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    }
    compositorArgv_ = {program,    "--headless",        "--wayland", "--no-x11", "--virtual-monitor",
                       "1280x800", "--wayland-display", kDisplay};
  }
  shell_ = shell;
  return startCompositor(whyNot);
}

bool Desktop::startCompositor(std::string* whyNot) {
  const Shell shell = shell_;
  std::string socket = tmp_.path() + "/runtime/" + kDisplay;
  const char* readyName = shell == Shell::kKWin     ? "org.kde.KWin"
                          : shell == Shell::kMutter ? "org.gnome.Mutter.IdleMonitor"
                                                    : "org.gnome.Shell";
  compositor_ = spawn(compositorArgv_, "compositor");
  if (!waitUntil([&] { return fs::exists(socket) && hasOwner(readyName); }, 60)) {
    *whyNot = std::string("the compositor did not come up; its log:\n") + log();
    return false;
  }
  std::string gdbus = findProgram("gdbus");
  if (gdbus.empty()) {
    *whyNot = "gdbus is not installed (libglib2.0-bin)";
    return false;
  }
  if (shell == Shell::kKWin) {
    // KWin takes its name before its scripting answers.
    bool scripting = waitUntil(
        [&] {
          return run({gdbus, "call", "--session", "--dest", "org.kde.KWin", "--object-path", "/Scripting", "--method",
                      "org.kde.kwin.Scripting.isScriptLoaded", "none"})
              .has_value();
        },
        30);
    if (!scripting) {
      *whyNot = "KWin's scripting does not answer; its log:\n" + log();
      return false;
    }
  }
  if (shell == Shell::kGnomeShell) {
    // gnome-shell starts in the overview, where no window has the focus, and
    // may open it again as its start-up ends: close it until it stays closed.
    auto property = [&](const char* method, std::vector<std::string> extra) {
      std::vector<std::string> argv{gdbus,
                                    "call",
                                    "--session",
                                    "--dest",
                                    "org.gnome.Shell",
                                    "--object-path",
                                    "/org/gnome/Shell",
                                    "--method",
                                    std::string("org.freedesktop.DBus.Properties.") + method,
                                    "org.gnome.Shell",
                                    "OverviewActive"};
      argv.insert(argv.end(), extra.begin(), extra.end());
      return run(argv);
    };
    bool closed = waitUntil(
        [&] {
          if (!property("Set", {"<false>"})) return false;
          std::this_thread::sleep_for(std::chrono::milliseconds(700));
          auto now = property("Get", {});
          return now && now->find("false") != std::string::npos;
        },
        30);
    if (!closed) {
      *whyNot = "cannot close gnome-shell's overview";
      return false;
    }
  }
  return true;
}

bool Desktop::restartCompositor(std::string* whyNot) {
  if (compositor_ > 0) {
    kill(-compositor_, SIGTERM);
    if (!waitUntil([&] { return exited(compositor_).has_value(); }, 10)) {
      kill(-compositor_, SIGKILL);
      waitpid(compositor_, nullptr, 0);
      std::erase(children_, compositor_);
    }
  }
  return startCompositor(whyNot);
}

pid_t Desktop::openWindow(const std::string& title, const std::string& appId) {
  return spawn({kPython, std::string(VESK_SOURCE_DIR) + "/tests/platform/wayland_desktop/dbus_window.py", title, appId},
               "window-" + appId);
}

void Desktop::closeWindow(pid_t pid) {
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  std::erase(children_, pid);
}

std::string Desktop::log() const {
  std::ifstream f(tmp_.path() + "/compositor.log");
  std::stringstream ss;
  ss << f.rdbuf();
  std::string s = ss.str();
  return s.size() > 4000 ? s.substr(s.size() - 4000) : s;
}

Desktop::~Desktop() {
  // Windows and helpers first, the compositor next, the buses last.
  for (auto it = children_.rbegin(); it != children_.rend(); ++it) kill(-*it, SIGTERM);
  for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
    pid_t pid = *it;
    bool gone = waitUntil([&] { return waitpid(pid, nullptr, WNOHANG) == pid; }, 5);
    if (!gone) {
      kill(-pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  for (const auto& [var, value] : savedEnv_) {
    if (value) {
      setenv(var.c_str(), value->c_str(), 1);
    } else {
      unsetenv(var.c_str());
    }
  }
}

}  // namespace dbustest
