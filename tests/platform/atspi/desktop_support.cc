#include "platform/atspi/desktop_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "platform/basic/basic.h"
#include "screen/ax.h"

extern char** environ;

namespace atspitest {
namespace {

const char* kPython = "/usr/bin/python3";

bool executable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

std::string which(const std::string& name) {
  for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin", "/usr/libexec", "/usr/lib/at-spi2-core"}) {
    std::string p = std::string(dir) + "/" + name;
    if (executable(p)) return p;
  }
  return {};
}

// Starts `argv` with /dev/null for its standard streams; `fd3`, when given, becomes its fd 3.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {}, bool quiet = true,
            int fd3 = -1) {
  // Later settings replace this process's own (getenv takes the first match).
  auto name = [](const std::string& var) { return var.substr(0, var.find('=')); };
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string var = *e;
    if (std::none_of(extraEnv.begin(), extraEnv.end(), [&](const std::string& x) { return name(x) == name(var); }))
      env.push_back(std::move(var));
  }
  for (const auto& e : extraEnv) env.push_back(e);
  std::vector<char*> a, en;
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  for (const auto& s : env) en.push_back(const_cast<char*>(s.c_str()));
  en.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (quiet) {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (fd3 >= 0) posix_spawn_file_actions_adddup2(&fa, fd3, 3);
  pid_t pid = -1;
  if (posix_spawn(&pid, a[0], &fa, nullptr, a.data(), en.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 40; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    usleep(50 * 1000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

struct Stack {
  bool tried = false;
  bool ok = false;
  std::string whyNot;
  pid_t dbus = -1, xvfb = -1, wm = -1;
  std::string display;
  std::string runtimeDir;

  ~Stack() {
    stop(wm);
    stop(xvfb);
    if (dbus > 0) kill(dbus, SIGTERM);  // the accessibility bus launcher follows its session bus
    if (!runtimeDir.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(runtimeDir, ec);
    }
  }

  bool start() {
    for (const char* tool : {"Xvfb", "dbus-daemon", "at-spi-bus-launcher"}) {
      if (which(tool).empty()) return fail(std::string(tool) + " is not installed (scripts/setup installs it)");
    }
    if (!executable(kPython) ||
        std::system((std::string(kPython) +
                     " -c 'import gi; gi.require_version(\"Gtk\", \"3.0\"); from gi.repository import Gtk'"
                     " >/dev/null 2>&1")
                        .c_str()) != 0) {
      return fail("python3-gi with GTK 3 is not installed (scripts/setup installs it)");
    }
    // The accessibility bus launcher puts its socket in the runtime directory and
    // removes it on exit: a private one keeps other desktops on this machine apart.
    char dir[] = "/tmp/vesk-atspi-XXXXXX";
    if (!mkdtemp(dir)) return fail("no temporary directory");
    runtimeDir = dir;
    setenv("XDG_RUNTIME_DIR", dir, 1);
    // A session bus of our own, with the accessibility bus activated from it.
    std::string out = run("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null");
    auto nl = out.find('\n');
    if (nl == std::string::npos) return fail("dbus-daemon did not start");
    std::string address = out.substr(0, nl);
    dbus = pid_t(std::atoi(out.c_str() + nl + 1));
    if (address.empty() || dbus <= 0) return fail("dbus-daemon did not start");
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    unsetenv("AT_SPI_BUS_ADDRESS");
    unsetenv("NO_AT_BRIDGE");
    setenv("GTK_THEME", "Adwaita", 1);
    // Xvfb picks a free display itself and writes its number to fd 3, so test
    // processes running side by side never race for one.
    int fds[2];
    if (pipe(fds) != 0) return fail("no pipe");
    xvfb =
        spawn({which("Xvfb"), "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, {}, true, fds[1]);
    close(fds[1]);
    if (xvfb <= 0) {
      close(fds[0]);
      return fail("Xvfb did not start");
    }
    std::string number;
    pollUntil(
        [&] {
          struct pollfd pfd {
            fds[0], POLLIN, 0
          };
          if (::poll(&pfd, 1, 0) > 0) {
            char buf[32];
            ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0) return true;
            number.append(buf, size_t(n));
          }
          return number.find('\n') != std::string::npos;
        },
        20);
    close(fds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
    if (number.empty()) return fail("Xvfb did not come up");
    display = ":" + number;
    setenv("DISPLAY", display.c_str(), 1);
    if (auto ob = which("openbox"); !ob.empty()) wm = spawn({ob});
    if (!pollUntil([] { return backend().trusted(); }, 1)) {
      // The first answer decides for the whole process (libatspi cannot retry).
      return fail("the AT-SPI registry did not answer");
    }
    return true;
  }

  bool fail(std::string why) {
    whyNot = std::move(why);
    return false;
  }
};

Stack& stack() {
  static Stack s;
  return s;
}

}  // namespace

bool ensureDesktop(std::string& whyNot) {
  Stack& s = stack();
  if (!s.tried) {
    s.tried = true;
    s.ok = s.start();
  }
  whyNot = s.whyNot;
  return s.ok;
}

namespace {
std::atomic<int32_t> frontPid{0};
}

void followFront(pid_t pid) { frontPid = pid; }

AtspiAccessibility::Options& backendOptions() {
  static AtspiAccessibility::Options o = [] {
    AtspiAccessibility::Options x;
    x.frontmostPid = [] { return frontPid.load(); };
    return x;
  }();
  return o;
}

AtspiAccessibility& backend() {
  static AtspiAccessibility b(backendOptions());
  return b;
}

App::App(const std::vector<std::string>& argv, const std::vector<std::string>& env) : pid_(spawn(argv, env)) {}

App::~App() { stop(pid_); }

bool App::waitForWindow(const std::string& title, double seconds) {
  if (pid_ <= 0) return false;
  return pollUntil(
      [&] {
        auto& ax = backend();
        AXElement app = ax.application(pid_);
        AXElement win = AX::element(ax, app, "AXMainWindow");
        auto name = AX::string(ax, win, "AXTitle");
        return name && name->find(title) != std::string::npos;
      },
      seconds);
}

std::vector<std::string> gtkApp(const std::vector<std::string>& args) {
  std::vector<std::string> v{kPython, std::string(VESK_SOURCE_DIR) + "/tests/platform/atspi/gtk_app.py"};
  v.insert(v.end(), args.begin(), args.end());
  return v;
}

std::vector<std::string> vanishingApp(const std::string& readyFile, const std::string& title) {
  return {kPython, std::string(VESK_SOURCE_DIR) + "/tests/platform/atspi/vanishing_app.py", readyFile, title};
}

void activate(pid_t pid) {
  // The largest of the process's visible windows: a browser also maps small
  // popups (Firefox's warning under a password field on a plain-http page),
  // which never become active, so waiting on one would stall for 15 s.
  std::istringstream ids(run("xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null"));
  std::string id;
  long largest = -1;
  for (std::string w; ids >> w;) {
    if (w.find_first_not_of("0123456789") != std::string::npos) continue;
    std::istringstream geometry(run("xdotool getwindowgeometry --shell " + w + " 2>/dev/null"));
    long width = 0, height = 0;
    for (std::string line; std::getline(geometry, line);) {
      if (line.rfind("WIDTH=", 0) == 0) width = std::atol(line.c_str() + 6);
      if (line.rfind("HEIGHT=", 0) == 0) height = std::atol(line.c_str() + 7);
    }
    if (width * height > largest) {
      largest = width * height;
      id = w;
    }
  }
  if (id.empty()) return;
  run("xdotool windowactivate --sync " + id + " >/dev/null 2>&1");
}

std::optional<bool> a11yStatus(const std::string& property) {
  std::string out =
      run("dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.freedesktop.DBus.Properties.Get "
          "string:org.a11y.Status string:" +
          property + " 2>/dev/null");
  if (out.find("boolean true") != std::string::npos) return true;
  if (out.find("boolean false") != std::string::npos) return false;
  return std::nullopt;
}

std::optional<RunningApp> TestDesktop::application(int32_t pid) {
  if (pid == 0) return std::nullopt;
  return RunningApp{name, bundle};
}

struct TestPlatform::Rest {
  NullScreenCapture capture;
  NullTextRecognizer recognizer;
  NullImageFiles images;
  SystemClock clock;
  NullLanguageModel model;
  NullNameTagger names;
  SystemProcessFigures process;
  std::unique_ptr<Platform> platform;
};

TestPlatform::TestPlatform() : rest_(new Rest) {
  rest_->platform.reset(new Platform{desktop,
                                     backend(),
                                     rest_->capture,
                                     rest_->recognizer,
                                     rest_->images,
                                     rest_->clock,
                                     rest_->model,
                                     rest_->names,
                                     rest_->process,
                                     {}});
}

TestPlatform::~TestPlatform() { delete rest_; }

Platform& TestPlatform::platform() { return *rest_->platform; }

std::optional<FrontWindow> TestPlatform::front() {
  std::set<int32_t> woken;
  return AX::front(rest_->platform->accessibility, desktop, false, woken);
}

std::optional<FrontWindow> TestPlatform::frontWithin(double seconds) {
  std::optional<FrontWindow> fw;
  pollUntil(
      [&] {
        fw = front();
        return fw && fw->axWindow;
      },
      seconds);
  return fw;
}

void StoppingAccessibility::stop() {
  if (stopped_) return;
  kill(pid_, SIGSTOP);
  stopped_ = true;
}

AXValue StoppingAccessibility::copy(const AXElement& e, const std::string& a) {
  AXValue v = inner_.copy(e, a);
  if (const auto* s = std::get_if<std::string>(&v);
      s && a == "AXValue" && !afterText.empty() && s->find(afterText) != std::string::npos) {
    stop();
  }
  return v;
}

std::optional<std::vector<AXValue>> StoppingAccessibility::copyMultiple(const AXElement& e,
                                                                        const std::vector<std::string>& a) {
  if (++elements_ == beforeElement) stop();
  return inner_.copyMultiple(e, a);
}

char processState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

StoppedWalk walkWhileStopping(const StoppingAccessibility& stopping, const std::function<AXText()>& walk) {
  const pid_t pid = stopping.pid();
  std::atomic<bool> done{false}, rescued{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 600 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!done) {
      rescued = true;
      kill(pid, SIGCONT);
    }
  });
  StoppedWalk out;
  out.text = walk();
  out.state = processState(pid);
  done = true;
  watchdog.join();
  kill(pid, SIGCONT);
  out.rescued = rescued;
  return out;
}

}  // namespace atspitest
