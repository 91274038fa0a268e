#include "platform/wayland_desktop/wlr_sway_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace wlrtest {

namespace {

constexpr const char* kUser = "vesktest";
constexpr const char* kSway = "/usr/bin/sway";
// The Debian Python, which has python3-gi; a PATH python (pyenv) may not.
constexpr const char* kPython = "/usr/bin/python3";

// Maps the window, then sits in the GTK main loop until killed.
constexpr const char* kWindowScript = R"(import sys
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk
GLib.set_prgname(sys.argv[2])
w = Gtk.Window(title=sys.argv[1])
w.set_default_size(320, 200)
w.add(Gtk.Label(label="A window for the protocol tests"))
w.connect("destroy", Gtk.main_quit)
w.show_all()
Gtk.main()
)";

bool userExists(uid_t* uid, gid_t* gid) {
  passwd* pw = getpwnam(kUser);
  if (pw == nullptr) return false;
  *uid = pw->pw_uid;
  *gid = pw->pw_gid;
  return true;
}

std::string findEntry(const std::string& dir, const std::string& prefix, const std::string& suffix) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return "";
  std::string found;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n.rfind(prefix, 0) == 0 && n.size() >= suffix.size() &&
        n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0 && n.find(".lock") == std::string::npos) {
      found = n;
      break;
    }
  }
  closedir(d);
  return found;
}

}  // namespace

bool waitFor(const std::function<bool()>& done, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (true) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::unique_ptr<Sway> Sway::start(std::string* why) {
  if (access(kSway, X_OK) != 0) {
    *why = "sway is not installed";
    return nullptr;
  }
  std::unique_ptr<Sway> s(new Sway());
  if (geteuid() == 0) {
    // sway will not run as root: it runs as an ordinary user, made when missing.
    if (!userExists(&s->uid_, &s->gid_)) {
      std::system("useradd -m vesktest >/dev/null 2>&1");
      if (!userExists(&s->uid_, &s->gid_)) {
        *why = "no user vesktest to run sway as, and useradd failed";
        return nullptr;
      }
    }
    s->switchUser_ = true;
  } else {
    s->uid_ = geteuid();
    s->gid_ = getegid();
  }
  char tmpl[] = "/tmp/vesk-sway-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    *why = "cannot make a runtime directory";
    return nullptr;
  }
  s->runtimeDir_ = tmpl;
  if (chown(tmpl, s->uid_, s->gid_) != 0 || chmod(tmpl, 0700) != 0) {
    *why = "cannot hand the runtime directory to the session's user";
    return nullptr;
  }
  s->config_ = s->runtimeDir_ + "/sway.conf";
  {
    std::ofstream c(s->config_);
    c << "output HEADLESS-1 resolution 1280x800\n";
  }
  chown(s->config_.c_str(), s->uid_, s->gid_);
  s->sway_ = s->spawn({kSway, "-c", s->config_}, s->runtimeDir_ + "/sway.log");
  bool up = waitFor(
      [&] {
        s->display_ = findEntry(s->runtimeDir_, "wayland-", "");
        s->ipcSocket_ = findEntry(s->runtimeDir_, "sway-ipc.", ".sock");
        return !s->display_.empty() && !s->ipcSocket_.empty();
      },
      30);
  if (!up) {
    *why = "headless sway did not come up";
    return nullptr;
  }
  return s;
}

Sway::~Sway() {
  for (pid_t p : children_) {
    kill(-p, SIGKILL);
    waitpid(p, nullptr, 0);
  }
  stop();
  if (!runtimeDir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(runtimeDir_, ec);
  }
}

void Sway::stop() {
  if (sway_ <= 0) return;
  kill(-sway_, SIGTERM);
  if (!waitFor([&] { return waitpid(sway_, nullptr, WNOHANG) == sway_; }, 10)) {
    kill(-sway_, SIGKILL);
    waitpid(sway_, nullptr, 0);
  }
  sway_ = -1;
}

void Sway::exportEnvironment() const {
  setenv("XDG_RUNTIME_DIR", runtimeDir_.c_str(), 1);
  setenv("WAYLAND_DISPLAY", display_.c_str(), 1);
}

std::vector<std::string> Sway::environment() const {
  std::vector<std::string> env = {
      "PATH=/usr/local/bin:/usr/bin:/bin",
      "XDG_RUNTIME_DIR=" + runtimeDir_,
      "WLR_BACKENDS=headless",
      "WLR_RENDERER=pixman",
      "WLR_LIBINPUT_NO_DEVICES=1",
      "GDK_BACKEND=wayland",
      "NO_AT_BRIDGE=1",
  };
  if (!display_.empty()) env.push_back("WAYLAND_DISPLAY=" + display_);
  if (!ipcSocket_.empty()) env.push_back("SWAYSOCK=" + runtimeDir_ + "/" + ipcSocket_);
  if (passwd* pw = getpwuid(uid_)) env.push_back(std::string("HOME=") + pw->pw_dir);
  return env;
}

pid_t Sway::spawn(const std::vector<std::string>& argv, const std::string& logFile) const {
  std::vector<std::string> env = environment();
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    int out = open(logFile.empty() ? "/dev/null" : logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    int in = open("/dev/null", O_RDONLY);
    if (in >= 0) dup2(in, 0);
    if (switchUser_ && (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0)) _exit(126);
    std::vector<char*> a, e;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
    e.push_back(nullptr);
    execve(a[0], a.data(), e.data());
    _exit(127);
  }
  return pid;
}

pid_t Sway::openWindow(const std::string& title, const std::string& appId) {
  if (access(kPython, X_OK) != 0) return -1;
  pid_t pid = spawn({kPython, "-c", kWindowScript, title, appId}, runtimeDir_ + "/windows.log");
  if (pid > 0) children_.push_back(pid);
  return pid;
}

void Sway::closeWindow(pid_t pid) {
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  std::erase(children_, pid);
}

bool Sway::run(const std::vector<std::string>& argv) const {
  pid_t pid = spawn(argv, "");
  int status = 0;
  if (pid <= 0 || waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

pid_t Sway::launch(const std::vector<std::string>& argv) const {
  pid_t pid = spawn(argv, "");
  if (pid > 0) children_.push_back(pid);
  return pid;
}

bool Sway::finished(pid_t pid) const {
  if (waitpid(pid, nullptr, WNOHANG) != pid) return false;
  std::erase(children_, pid);
  return true;
}

}  // namespace wlrtest
