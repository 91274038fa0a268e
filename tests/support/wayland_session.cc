#include "support/wayland_session.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

namespace testsupport {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kUser = "vesktest";
constexpr const char* kSocket = "wayland-vesk";
// Set when this test binary is re-run as the KWin keyboard client.
constexpr const char* kFakeKeyboardVar = "VESK_WAYLAND_FAKE_KEYBOARD";

bool executable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

std::string which(const std::string& name) {
  for (const char* dir : {"/usr/bin", "/bin", "/usr/sbin", "/usr/local/bin", "/usr/libexec"}) {
    const std::string p = std::string(dir) + "/" + name;
    if (executable(p)) return p;
  }
  return {};
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Reads what is there on `fd` into `buf` for at most `seconds`; false at end of file.
bool readSome(int fd, std::string& buf, double seconds) {
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(seconds * 1000)) <= 0) return true;
  char chunk[4096];
  const ssize_t n = read(fd, chunk, sizeof chunk);
  if (n > 0) {
    buf.append(chunk, static_cast<size_t>(n));
    return true;
  }
  return n < 0 && errno == EINTR;
}

// Waits for a line equal to `word` on `fd`, dropping others.
bool waitWord(int fd, std::string& buf, const std::string& word, double seconds) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    for (size_t lf; (lf = buf.find('\n')) != std::string::npos;) {
      const std::string line = buf.substr(0, lf);
      buf.erase(0, lf + 1);
      if (line == word) return true;
    }
    if (Clock::now() >= deadline || !readSome(fd, buf, 0.1)) return false;
  }
}

bool writeAll(int fd, const std::string& data) {
  size_t done = 0;
  while (fd >= 0 && done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return fd >= 0;
}

void reap(pid_t pid, double seconds) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  while (waitpid(pid, nullptr, WNOHANG) == 0) {
    if (Clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// ---- The KWin keyboard: this binary re-run as a Wayland client ----
//
// KWin offers no virtual-keyboard protocol to ordinary clients, but its
// fake-input protocol types (with permission checks off in the test's KWin).
// Only its requests are needed, so the interface is described here rather
// than generated.

const wl_interface* const kNoTypes[3] = {nullptr, nullptr, nullptr};
const wl_message kFakeInputRequests[] = {
    {"authenticate", "ss", const_cast<const wl_interface**>(kNoTypes)},
    {"pointer_motion", "ff", const_cast<const wl_interface**>(kNoTypes)},
    {"button", "uu", const_cast<const wl_interface**>(kNoTypes)},
    {"axis", "uf", const_cast<const wl_interface**>(kNoTypes)},
    {"touch_down", "2uff", const_cast<const wl_interface**>(kNoTypes)},
    {"touch_motion", "2uff", const_cast<const wl_interface**>(kNoTypes)},
    {"touch_up", "2u", const_cast<const wl_interface**>(kNoTypes)},
    {"touch_cancel", "2", const_cast<const wl_interface**>(kNoTypes)},
    {"touch_frame", "2", const_cast<const wl_interface**>(kNoTypes)},
    {"pointer_motion_absolute", "3ff", const_cast<const wl_interface**>(kNoTypes)},
    {"keyboard_key", "4uu", const_cast<const wl_interface**>(kNoTypes)},
};
const wl_interface kFakeInputInterface = {"org_kde_kwin_fake_input", 4, 11, kFakeInputRequests, 0, nullptr};
constexpr uint32_t kAuthenticate = 0, kKeyboardKey = 10;

struct FakeInputGlobal {
  uint32_t name = 0, version = 0;
};

void onGlobal(void* data, wl_registry*, uint32_t name, const char* interface, uint32_t version) {
  if (std::strcmp(interface, kFakeInputInterface.name) == 0) *static_cast<FakeInputGlobal*>(data) = {name, version};
}
void onGlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener = {onGlobal, onGlobalRemove};

// Linux input key codes of a US keyboard.
uint32_t keyCode(char c) {
  static const std::string rows[] = {"1234567890", "qwertyuiop", "asdfghjkl", "zxcvbnm"};
  static const uint32_t first[] = {2, 16, 30, 44};
  if (c == ' ') return 57;
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (size_t r = 0; r < 4; ++r) {
    if (const size_t at = rows[r].find(c); at != std::string::npos) return first[r] + static_cast<uint32_t>(at);
  }
  return 0;
}

[[noreturn]] void runFakeKeyboard() {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) _exit(2);
  FakeInputGlobal global;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, &global);
  wl_display_roundtrip(display);
  if (global.version < 4) {
    std::puts("no fake input");
    _exit(3);
  }
  auto* input = static_cast<wl_proxy*>(wl_registry_bind(registry, global.name, &kFakeInputInterface, 4));
  wl_proxy_marshal_flags(input, kAuthenticate, nullptr, 4, 0, "vesk tests", "typing on a test desktop");
  wl_display_roundtrip(display);
  std::printf("ready\n");
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    for (char c : line) {
      const uint32_t code = keyCode(c);
      if (code == 0) continue;
      for (uint32_t state : {1u, 0u}) {
        wl_proxy_marshal_flags(input, kKeyboardKey, nullptr, 4, 0, code, state);
        wl_display_roundtrip(display);
      }
    }
    std::printf("typed\n");
    std::fflush(stdout);
  }
  wl_display_disconnect(display);
  _exit(0);
}

const bool fakeKeyboardChecked = [] {
  if (std::getenv(kFakeKeyboardVar)) runFakeKeyboard();
  return true;
}();

// A KWin script that activates the window with the given caption, for KWin 5
// (clientList / activeClient) and 6 (windowList / activeWindow).
std::string kwinActivateScript(const std::string& title) {
  std::string quoted;
  for (char c : title) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return "const wanted = \"" + quoted +
         "\";\n"
         "const list = workspace.windowList ? workspace.windowList() : workspace.clientList();\n"
         "for (let i = 0; i < list.length; ++i) {\n"
         "  if (list[i].caption !== wanted) continue;\n"
         "  if (workspace.windowList) workspace.activeWindow = list[i]; else workspace.activeClient = list[i];\n"
         "}\n";
}

// sway's criteria take a regular expression.
std::string regexLiteral(const std::string& s) {
  std::string out = "^";
  for (char c : s) {
    if (std::strchr("\\^$.|?*+()[]{}\"", c)) out += '\\';
    out += c;
  }
  return out + "$";
}

}  // namespace

std::string compositorName(Compositor c) {
  switch (c) {
    case Compositor::kSway:
      return "sway";
    case Compositor::kKWin:
      return "kwin";
    case Compositor::kMutter:
      return "mutter";
    case Compositor::kWeston:
      return "weston";
  }
  return "?";
}

// ---- WaylandWindow ----

WaylandWindow::~WaylandWindow() { close(); }

void WaylandWindow::drain(double seconds) {
  readSome(out_, buf_, seconds);
  for (size_t lf; (lf = buf_.find('\n')) != std::string::npos;) {
    const std::string line = buf_.substr(0, lf);
    buf_.erase(0, lf + 1);
    if (line == "ready") ready_ = true;
    if (line == "active") active_ = true;
    if (line == "inactive") active_ = false;
  }
}

bool WaylandWindow::active() {
  drain(0);
  return active_;
}

bool WaylandWindow::waitActive(bool wanted, double seconds) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    drain(0.1);
    if (active_ == wanted) return true;
    if (Clock::now() >= deadline) return false;
  }
}

bool WaylandWindow::command(const std::string& word) { return writeAll(in_, word + "\n"); }

void WaylandWindow::close() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
  if (pid_ > 0) {
    reap(pid_, 2);
    pid_ = -1;
  }
  if (out_ >= 0) ::close(out_);
  out_ = -1;
}

// ---- WaylandSession ----

std::unique_ptr<WaylandSession> WaylandSession::start(Compositor c, std::string* whyNot,
                                                      const WaylandOptions& options) {
  std::unique_ptr<WaylandSession> s(new WaylandSession());
  s->compositor_ = c;
  if (!s->launch(options, whyNot)) return nullptr;
  return s;
}

pid_t WaylandSession::spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int in, int out,
                            const std::string& errFile) const {
  std::vector<char*> a, e;
  for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  for (const std::string& s : env) e.push_back(const_cast<char*>(s.c_str()));
  e.push_back(nullptr);
  const char* err = errFile.empty() ? "/dev/null" : errFile.c_str();
  const char* dir = runtimeDir_.c_str();
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid > 0) {
    setpgid(pid, group_);
    return pid;
  }
  setpgid(0, group_);
  if (switchUser_ && (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0)) _exit(126);
  // After the change of user, which clears it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);
  const int null = open("/dev/null", O_RDWR);
  const int errFd = open(err, O_WRONLY | O_APPEND | O_CREAT, 0644);
  dup2(in >= 0 ? in : null, 0);
  dup2(out >= 0 ? out : null, 1);
  dup2(errFd >= 0 ? errFd : null, 2);
  if (chdir(dir) != 0) _exit(126);
  execve(a[0], a.data(), e.data());
  _exit(127);
}

std::optional<std::string> WaylandSession::run(const std::vector<std::string>& argv, double seconds) const {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t pid = spawn(argv, environment(), -1, fds[1]);
  ::close(fds[1]);
  std::string out;
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < deadline && readSome(fds[0], out, 0.1)) {
  }
  ::close(fds[0]);
  if (pid <= 0) return std::nullopt;
  int status = 0;
  bool exited = false;
  while (!(exited = waitpid(pid, &status, WNOHANG) == pid) && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!exited) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return std::nullopt;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

std::vector<std::string> WaylandSession::environment() const {
  const std::string desktop = compositor_ == Compositor::kSway     ? "sway"
                              : compositor_ == Compositor::kKWin   ? "KDE"
                              : compositor_ == Compositor::kMutter ? "GNOME"
                                                                   : "weston";
  std::vector<std::string> env = {
      "PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin",
      "HOME=" + runtimeDir_ + "/home",
      "LANG=C.UTF-8",
      "XDG_RUNTIME_DIR=" + runtimeDir_,
      "XDG_DATA_HOME=" + runtimeDir_ + "/share",
      "XDG_CONFIG_HOME=" + runtimeDir_ + "/config",
      "XDG_CACHE_HOME=" + runtimeDir_ + "/cache",
      "XDG_SESSION_TYPE=wayland",
      "XDG_CURRENT_DESKTOP=" + desktop,
      "DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtimeDir_ + "/bus",
      "GDK_BACKEND=wayland",
      "GTK_THEME=Adwaita",
      "GSETTINGS_BACKEND=memory",
  };
  if (!waylandDisplay_.empty()) env.push_back("WAYLAND_DISPLAY=" + waylandDisplay_);
  if (!swaySocket_.empty()) env.push_back("SWAYSOCK=" + swaySocket_);
  // Sanitizer builds keep their settings in the processes they start.
  for (const char* var : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* v = std::getenv(var)) env.push_back(std::string(var) + "=" + v);
  }
  return env;
}

std::vector<std::string> WaylandSession::asUser(const std::vector<std::string>& argv) const {
  if (!switchUser_ || argv.empty()) return argv;
  std::vector<std::string> out = {
      "/usr/bin/setpriv", "--reuid=" + std::to_string(uid_), "--regid=" + std::to_string(gid_), "--clear-groups", "--",
      reachable(argv[0])};
  out.insert(out.end(), argv.begin() + 1, argv.end());
  return out;
}

std::string WaylandSession::reachable(const std::string& path) const {
  if (!switchUser_) return path;
  if (auto known = reachable_.find(path); known != reachable_.end()) return known->second;
  std::string usable = path;
  if (!run({"/usr/bin/test", "-r", path})) {
    // A build or checkout under a private home: the user gets a copy.
    usable = runtimeDir_ + "/bin/" + std::to_string(reachable_.size()) + "-" + fs::path(path).filename().string();
    std::error_code ec;
    fs::create_directories(runtimeDir_ + "/bin", ec);
    chmod((runtimeDir_ + "/bin").c_str(), 0755);
    fs::copy_file(path, usable, fs::copy_options::overwrite_existing, ec);
    chmod(usable.c_str(), 0755);
  }
  reachable_[path] = usable;
  return usable;
}

std::string WaylandSession::selfPath() {
  std::array<char, 4096> self{};
  const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
  return n > 0 ? std::string(self.data(), static_cast<size_t>(n)) : std::string();
}

void WaylandSession::addDesktopEntry(const std::string& id, const std::string& name) const {
  const std::string path = runtimeDir_ + "/share/applications/" + id + ".desktop";
  std::ofstream(path) << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=/bin/true\n";
  chmod(path.c_str(), 0644);
  if (switchUser_ && chown(path.c_str(), uid_, gid_) != 0) return;
}

void WaylandSession::installToolEntry(const std::string& program) const {
  // KWin compares Exec= with the caller's /proc/PID/exe: the path the
  // session's user runs, with every link resolved.
  std::error_code ec;
  const fs::path exe = fs::canonical(reachable(program), ec);
  std::string entry = readFile(std::string(VESK_SOURCE_DIR) + "/data/kwin/vesk-capture.desktop.in");
  const std::string placeholder = "@VESK_INSTALLED_BINARY@";
  if (const size_t at = entry.find(placeholder); at != std::string::npos) entry.replace(at, placeholder.size(), exe);
  const std::string path = runtimeDir_ + "/share/applications/vesk-capture.desktop";
  std::ofstream(path) << entry;
  chmod(path.c_str(), 0644);
  if (switchUser_ && chown(path.c_str(), uid_, gid_) != 0) return;
}

bool WaylandSession::launch(const WaylandOptions& options, std::string* whyNot) {
  auto fail = [&](std::string why) {
    *whyNot = std::move(why);
    return false;
  };
  const std::string name = compositorName(compositor_);
  const std::string binary = which(compositor_ == Compositor::kKWin ? "kwin_wayland" : name);
  if (binary.empty()) return fail(name + " is not installed (scripts/setup installs it)");
  for (const char* tool : {"dbus-daemon", "dbus-send", "python3"}) {
    if (which(tool).empty()) return fail(std::string(tool) + " is not installed (scripts/setup installs it)");
  }
  if (options.accessibility && which("at-spi-bus-launcher").empty() &&
      !executable("/usr/lib/at-spi2-core/at-spi-bus-launcher")) {
    return fail("at-spi-bus-launcher is not installed (scripts/setup installs it)");
  }
  if (std::system("/usr/bin/python3 -c 'import gi; gi.require_version(\"Gtk\", \"3.0\"); "
                  "from gi.repository import Gtk' >/dev/null 2>&1") != 0) {
    return fail("python3-gi with GTK 3 is not installed (scripts/setup installs it)");
  }

  // Who runs the desktop: sway refuses root, and a desktop of root's is no
  // desktop anyone has anyway.
  uid_ = getuid();
  gid_ = getgid();
  if (geteuid() == 0) {
    passwd* pw = getpwnam(kUser);
    if (!pw && std::system((std::string("useradd -m ") + kUser + " >/dev/null 2>&1").c_str()) == 0) {
      pw = getpwnam(kUser);
    }
    if (!pw) return fail(std::string("no user ") + kUser + " to run the desktop as, and useradd failed");
    uid_ = pw->pw_uid;
    gid_ = pw->pw_gid;
    switchUser_ = true;
  }

  char dir[] = "/tmp/vesk-wl-XXXXXX";
  if (!mkdtemp(dir)) return fail("no temporary directory");
  runtimeDir_ = dir;
  for (const char* sub : {"", "/home", "/share", "/share/applications", "/config", "/cache"}) {
    const std::string p = runtimeDir_ + sub;
    mkdir(p.c_str(), 0700);
    chmod(p.c_str(), 0700);
    if (switchUser_ && chown(p.c_str(), uid_, gid_) != 0) return fail("cannot give " + p + " to " + kUser);
  }

  // The group leader: an idle child that only holds the group together, so
  // one kill reaches everything the desktop started.
  const pid_t parent = getpid();
  group_ = fork();
  if (group_ < 0) return fail("fork failed");
  if (group_ == 0) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(0);
    for (;;) pause();
  }
  setpgid(group_, group_);

  std::vector<std::string> env = environment();
  std::string why;
  if (!startPrivateBus(
          runtimeDir_ + "/bus",
          [&](const std::vector<std::string>& argv) {
            children_.push_back(spawn(argv, env, -1, -1, runtimeDir_ + "/dbus.log"));
          },
          [&](const std::vector<std::string>& argv) { return run(argv, 5).has_value(); }, &why)) {
    return fail("the session bus did not come up");
  }
  if (options.accessibility) {
    // The accessibility bus is started on demand; asking for its address starts it.
    const bool up = waitUntil(
        [&] {
          return run({which("dbus-send"), "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                      "org.a11y.Bus.GetAddress"},
                     10)
              .has_value();
        },
        30);
    if (!up) return fail("the accessibility bus did not come up");
  }

  // Before the compositor starts, so that KWin's first look at its desktop
  // entries already finds it.
  if (!options.tool.empty()) installToolEntry(options.tool);

  const std::string logFile = runtimeDir_ + "/compositor.log";
  std::vector<std::string> argv;
  std::vector<std::string> extra;
  switch (compositor_) {
    case Compositor::kSway: {
      const std::string config = runtimeDir_ + "/sway.conf";
      std::ofstream(config) << "xwayland disable\n"
                               "output HEADLESS-1 resolution 1280x800\n"
                               "focus_follows_mouse no\n";
      chmod(config.c_str(), 0644);
      argv = {binary, "-c", config};
      extra = {"WLR_BACKENDS=headless", "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1"};
      break;
    }
    case Compositor::kKWin: {
      // The packaged binary carries a file capability that an unprivileged
      // user (or a container) may not be allowed to take up; a copy has none.
      std::string kwin = binary;
      if (!run({binary, "--version"}, 20)) {
        kwin = runtimeDir_ + "/kwin_wayland";
        std::error_code ec;
        fs::copy_file(binary, kwin, ec);
        chmod(kwin.c_str(), 0755);
        if (ec) return fail("cannot copy kwin_wayland: " + ec.message());
      }
      argv = {kwin, "--virtual", "--socket", kSocket, "--width", "1280", "--height", "800"};
      // OpenGL (llvmpipe here), as Plasma composites: KWin offers window
      // pictures (org.kde.KWin.ScreenShot2) only then, not with its software
      // painter (KWIN_COMPOSE=Q).
      extra = {"KWIN_WAYLAND_NO_PERMISSION_CHECKS=1"};
      break;
    }
    case Compositor::kMutter:
      argv = {binary,     "--headless",        "--wayland", "--no-x11", "--virtual-monitor",
              "1280x800", "--wayland-display", kSocket};
      break;
    case Compositor::kWeston:
      argv = {binary,
              "--backend=headless-backend.so",
              std::string("--socket=") + kSocket,
              "--width=1280",
              "--height=800",
              "--idle-time=0"};
      break;
  }
  std::vector<std::string> compositorEnv = env;
  compositorEnv.insert(compositorEnv.end(), extra.begin(), extra.end());
  const pid_t server = spawn(argv, compositorEnv, -1, -1, logFile);
  children_.push_back(server);

  auto serverDied = [&] { return waitpid(server, nullptr, WNOHANG) == server; };
  bool dead = false;
  const bool up = waitUntil(
      [&] {
        if ((dead = dead || serverDied())) return true;
        if (compositor_ != Compositor::kSway) {
          if (fs::exists(runtimeDir_ + "/" + kSocket)) waylandDisplay_ = kSocket;
          return !waylandDisplay_.empty();
        }
        // sway picks its own names: wayland-N and sway-ipc.UID.PID.sock.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(runtimeDir_, ec)) {
          const std::string f = e.path().filename();
          if (f.rfind("wayland-", 0) == 0 && f.find('.') == std::string::npos) waylandDisplay_ = f;
          if (f.rfind("sway-ipc.", 0) == 0) swaySocket_ = e.path();
        }
        return !waylandDisplay_.empty() && !swaySocket_.empty();
      },
      60);
  if (dead || !up) return fail(name + " did not come up: " + log());

  if (options.keyboard && compositor_ != Compositor::kWeston && !startKeyboard(whyNot)) return false;
  return true;
}

bool WaylandSession::startKeyboard(std::string* whyNot) {
  auto fail = [&](std::string why) {
    *whyNot = std::move(why);
    return false;
  };
  if (compositor_ == Compositor::kSway) {
    const std::string wtype = which("wtype");
    if (wtype.empty()) return fail("wtype is not installed (scripts/setup installs it)");
    // wtype's virtual keyboard lives as long as it does: a long sleep before
    // its one key holds it.
    keyboard_ = spawn({wtype, "-s", "600000", "x"}, environment());
    children_.push_back(keyboard_);
    const bool seen = waitUntil([&] {
      const auto out = run({which("swaymsg"), "-s", swaySocket_, "-t", "get_inputs", "-r"}, 10);
      return out && out->find("\"keyboard\"") != std::string::npos;
    });
    return seen || fail("wtype's virtual keyboard never appeared on sway");
  }
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return fail("no pipe");
  std::vector<std::string> argv;
  std::vector<std::string> env = environment();
  if (compositor_ == Compositor::kKWin) {
    argv = {reachable(selfPath())};
    env.push_back(std::string(kFakeKeyboardVar) + "=1");
  } else {
    argv = {"/usr/bin/python3", reachable(std::string(VESK_SOURCE_DIR) + "/tests/support/mutter_keyboard.py")};
  }
  keyboard_ = spawn(argv, env, in[0], out[1], runtimeDir_ + "/keyboard.log");
  children_.push_back(keyboard_);
  ::close(in[0]);
  ::close(out[1]);
  keyboardIn_ = in[1];
  keyboardOut_ = out[0];
  std::string buf;
  if (!waitWord(keyboardOut_, buf, "ready", 60)) {
    keyboard_ = -1;
    return fail("no keyboard on " + compositorName(compositor_) + ": " + readFile(runtimeDir_ + "/keyboard.log"));
  }
  return true;
}

bool WaylandSession::type(const std::string& text) {
  if (keyboard_ <= 0) return false;
  if (compositor_ == Compositor::kSway) return run({which("wtype"), text}).has_value();
  std::string buf;
  return writeAll(keyboardIn_, text + "\n") && waitWord(keyboardOut_, buf, "typed", 30);
}

std::unique_ptr<WaylandWindow> WaylandSession::openWindow(const std::string& title, const std::string& appId,
                                                          const std::string& text) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return nullptr;
  if (pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return nullptr;
  }
  std::unique_ptr<WaylandWindow> w(new WaylandWindow());
  w->title_ = title;
  w->appId_ = appId;
  w->pid_ = spawn({"/usr/bin/python3", reachable(std::string(VESK_SOURCE_DIR) + "/tests/support/wayland_window.py"),
                   title, appId, text},
                  environment(), in[0], out[1], runtimeDir_ + "/windows.log");
  ::close(in[0]);
  ::close(out[1]);
  w->in_ = in[1];
  w->out_ = out[0];
  if (w->pid_ <= 0) return nullptr;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (!w->ready_ && Clock::now() < deadline) w->drain(0.1);
  if (!w->ready_) return nullptr;
  return w;
}

bool WaylandSession::bringToFront(WaylandWindow& window) {
  // A window that says it is active may not have heard yet that it lost the
  // focus (a window mapped just after it takes the focus a moment later on
  // Mutter): it is believed once it stays active for a moment.
  if (window.active() && !window.waitActive(false, 0.5)) return true;
  switch (compositor_) {
    case Compositor::kSway:
      if (!run({which("swaymsg"), "-s", swaySocket_, "[title=\"" + regexLiteral(window.title()) + "\"] focus"})) {
        return false;
      }
      break;
    case Compositor::kKWin: {
      const std::string script = runtimeDir_ + "/activate.js";
      std::ofstream(script) << kwinActivateScript(window.title());
      chmod(script.c_str(), 0644);
      const std::string dbusSend = which("dbus-send");
      const std::string plugin = "vesk-activate";
      run({dbusSend, "--session", "--print-reply", "--dest=org.kde.KWin", "/Scripting",
           "org.kde.kwin.Scripting.unloadScript", "string:" + plugin});
      if (!run({dbusSend, "--session", "--print-reply", "--dest=org.kde.KWin", "/Scripting",
                "org.kde.kwin.Scripting.loadScript", "string:" + script, "string:" + plugin}) ||
          !run({dbusSend, "--session", "--print-reply", "--dest=org.kde.KWin", "/Scripting",
                "org.kde.kwin.Scripting.start"})) {
        return false;
      }
      break;
    }
    case Compositor::kMutter:
    case Compositor::kWeston: {
      // Mutter may pass over a window mapped in its first moments; a later
      // mapping is focused.
      const auto deadline = Clock::now() + std::chrono::seconds(60);
      while (Clock::now() < deadline) {
        if (!window.command("remap")) return false;
        if (window.waitActive(true, 5)) return true;
      }
      return false;
    }
  }
  return window.waitActive(true);
}

bool WaylandSession::waitForBusName(const std::string& name, double seconds) const {
  return waitUntil(
      [&] {
        const auto out = run({which("dbus-send"), "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                              "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + name},
                             5);
        return out && out->find("boolean true") != std::string::npos;
      },
      seconds);
}

std::string WaylandSession::log() const { return readFile(runtimeDir_ + "/compositor.log"); }

WaylandSession::~WaylandSession() {
  if (keyboardIn_ >= 0) ::close(keyboardIn_);
  if (keyboardOut_ >= 0) ::close(keyboardOut_);
  if (group_ > 0) {
    kill(-group_, SIGTERM);
    for (pid_t pid : children_) {
      if (pid > 0) reap(pid, 3);
    }
    kill(-group_, SIGKILL);
    waitpid(group_, nullptr, 0);
  }
  if (!runtimeDir_.empty()) {
    std::error_code ec;
    fs::remove_all(runtimeDir_, ec);
  }
}

}  // namespace testsupport
