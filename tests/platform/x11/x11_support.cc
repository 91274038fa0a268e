#include "x11_support.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace x11test {
namespace {

constexpr const char* kChildVar = "VESK_X11_TEST_WINDOW";

std::vector<std::string> environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    bool replaced = false;
    for (const std::string& x : extra) {
      const auto eq = x.find('=');
      if (std::strncmp(*e, x.c_str(), eq + 1) == 0) replaced = true;
    }
    if (!replaced) env.emplace_back(*e);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// Starts a program that dies with this process. `out` becomes its standard
// output; `passFd` is handed down as descriptor 9.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv, int out = -1,
            int passFd = -1) {
  std::vector<std::string> env = environment(extraEnv);
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);
  const int null = open("/dev/null", O_RDWR);
  dup2(null, 0);
  dup2(out >= 0 ? out : null, 1);
  dup2(null, 2);
  if (passFd >= 0) {
    dup2(passFd, 9);
    fcntl(9, F_SETFD, 0);
  }
  execvpe(argv[0], argv.data(), envp.data());
  _exit(127);
}

void end(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

// Reads one line from a pipe, waiting at most `seconds`.
bool readLine(int fd, std::string* line, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  line->clear();
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char c = 0;
    const ssize_t n = read(fd, &c, 1);
    if (n <= 0) return false;
    if (c == '\n') return true;
    *line += c;
  }
  return false;
}

bool hasProperty(Display* d, const char* name) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom atom = XInternAtom(d, name, False);
  const int status = XGetWindowProperty(d, DefaultRootWindow(d), atom, 0, 1, False, AnyPropertyType, &type, &format,
                                        &items, &after, &data);
  if (data) XFree(data);
  return status == Success && type != None;
}

bool listedAsClient(Display* d, Window w) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom atom = XInternAtom(d, "_NET_CLIENT_LIST", False);
  const int status = XGetWindowProperty(d, DefaultRootWindow(d), atom, 0, 4096, False, XA_WINDOW, &type, &format,
                                        &items, &after, &data);
  bool found = false;
  if (status == Success && data && format == 32) {
    const auto* ids = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long i = 0; i < items; ++i) found = found || ids[i] == w;
  }
  if (data) XFree(data);
  return found;
}

// The manager is ready once it manages a window of ours; one mapped while it
// was still starting may never be, so each try uses a fresh probe.
bool managerReady(Display* d) {
  return waitFor([&] {
    const Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 50, 50, 0, 0, 0);
    XMapWindow(d, probe);
    XSync(d, False);
    const bool managed = waitFor([&] { return listedAsClient(d, probe); }, 2);
    XDestroyWindow(d, probe);
    XSync(d, False);
    return managed;
  });
}

// ---- The window child: runs before main when the test re-executes itself ----

// Draws `text` in the server's built-in "fixed" font (the one core font every
// server has) blown up `scale` times, so it is big enough to be read back by OCR.
void drawText(Display* d, Window w, GC gc, const std::string& text, int scale) {
  XFontStruct* font = XLoadQueryFont(d, "fixed");
  if (!font) return;
  const int lineHeight = font->ascent + font->descent;
  std::vector<std::string> rows;
  for (size_t start = 0; start <= text.size();) {
    const size_t lf = std::min(text.find('\n', start), text.size());
    rows.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
  int widest = 1;
  for (const std::string& r : rows) widest = std::max(widest, XTextWidth(font, r.c_str(), static_cast<int>(r.size())));
  const int h = lineHeight * static_cast<int>(rows.size());
  const Pixmap pm = XCreatePixmap(d, w, static_cast<unsigned>(widest), static_cast<unsigned>(h),
                                  static_cast<unsigned>(DefaultDepth(d, DefaultScreen(d))));
  const GC pgc = XCreateGC(d, pm, 0, nullptr);
  XSetFont(d, pgc, font->fid);
  XSetForeground(d, pgc, 0xffffff);
  XFillRectangle(d, pm, pgc, 0, 0, static_cast<unsigned>(widest), static_cast<unsigned>(h));
  XSetForeground(d, pgc, 0x000000);
  for (size_t i = 0; i < rows.size(); ++i) {
    XDrawString(d, pm, pgc, 0, static_cast<int>(i) * lineHeight + font->ascent, rows[i].c_str(),
                static_cast<int>(rows[i].size()));
  }
  XImage* im = XGetImage(d, pm, 0, 0, static_cast<unsigned>(widest), static_cast<unsigned>(h), AllPlanes, ZPixmap);
  if (im) {
    XSetForeground(d, gc, 0x000000);
    const int margin = 2 * scale;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < widest; ++x) {
        if ((XGetPixel(im, x, y) & 0xffffff) != 0) continue;
        XFillRectangle(d, w, gc, margin + x * scale, margin + y * scale, static_cast<unsigned>(scale),
                       static_cast<unsigned>(scale));
      }
    }
    XDestroyImage(im);
  }
  XFreeGC(d, pgc);
  XFreePixmap(d, pm);
  XFreeFont(d, font);
}

void fill(Display* d, Window w, GC gc, const nlohmann::json& spec) {
  const int width = spec["width"], height = spec["height"];
  XSetForeground(d, gc, spec["left"].get<uint32_t>());
  XFillRectangle(d, w, gc, 0, 0, static_cast<unsigned>(width / 2), static_cast<unsigned>(height));
  XSetForeground(d, gc, spec["right"].get<uint32_t>());
  XFillRectangle(d, w, gc, width / 2, 0, static_cast<unsigned>(width - width / 2), static_cast<unsigned>(height));
  const std::string text = spec["text"];
  if (!text.empty()) drawText(d, w, gc, text, 4);
  XFlush(d);
}

[[noreturn]] void runWindowChild(const char* specText) {
  const nlohmann::json spec = nlohmann::json::parse(specText, nullptr, false);
  Display* d = XOpenDisplay(nullptr);
  if (!d || spec.is_discarded()) _exit(2);
  const int width = spec["width"], height = spec["height"];
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, static_cast<unsigned>(width),
                                       static_cast<unsigned>(height), 0, 0, 0);
  const std::string instance = spec["instance"], cls = spec["cls"], title = spec["title"], type = spec["type"];
  XClassHint hint{const_cast<char*>(instance.c_str()), const_cast<char*>(cls.c_str())};
  XSetClassHint(d, w, &hint);
  XSizeHints size{};
  size.flags = PSize | PMinSize;
  size.width = size.min_width = width;
  size.height = size.min_height = height;
  XSetWMNormalHints(d, w, &size);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  const auto* titleBytes = reinterpret_cast<const unsigned char*>(title.data());
  if (spec["netName"].get<bool>()) {
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), utf8, 8, PropModeReplace, titleBytes,
                    static_cast<int>(title.size()));
  } else {
    // Only the old WM_NAME, in Latin-1.
    std::string latin1;
    for (size_t i = 0; i < title.size(); ++i) {
      const auto c = static_cast<unsigned char>(title[i]);
      if (c < 0x80) {
        latin1 += static_cast<char>(c);
      } else if ((c & 0xE0) == 0xC0 && i + 1 < title.size()) {
        latin1 += static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(title[++i]) & 0x3F));
      }
    }
    XChangeProperty(d, w, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(latin1.data()), static_cast<int>(latin1.size()));
  }
  if (spec["setPid"].get<bool>()) {
    const long pid = getpid();
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
  }
  if (!type.empty()) {
    const Atom t = XInternAtom(d, ("_NET_WM_WINDOW_TYPE_" + type).c_str(), False);
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&t), 1);
  }
  XSelectInput(d, w, ExposureMask | StructureNotifyMask);
  XMapWindow(d, w);
  const GC gc = XCreateGC(d, w, 0, nullptr);
  bool announced = false;
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == Expose || e.type == MapNotify) fill(d, w, gc, spec);
    if (e.type == Expose && !announced) {
      XSync(d, False);
      std::printf("%lu\n", static_cast<unsigned long>(w));
      std::fflush(stdout);
      announced = true;
    }
  }
}

const bool childChecked = [] {
  if (const char* spec = std::getenv(kChildVar)) runWindowChild(spec);
  return true;
}();

}  // namespace

std::unique_ptr<XServer> XServer::start(bool windowManager, std::string* why) { return launch(-1, windowManager, why); }

std::unique_ptr<XServer> XServer::startOn(int number, bool windowManager, std::string* why) {
  return launch(number, windowManager, why);
}

int XServer::freeNumber() {
  std::random_device random;
  const int first = 300 + static_cast<int>(random() % 600);
  for (int i = 0; i < 600; ++i) {
    const int n = 300 + (first - 300 + i) % 600;
    const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
    if (access(lock.c_str(), F_OK) != 0 && access(socket.c_str(), F_OK) != 0) return n;
  }
  return -1;
}

std::unique_ptr<XServer> XServer::launch(int number, bool windowManager, std::string* why) {
  if (system("command -v Xvfb >/dev/null 2>&1") != 0) {
    *why = "Xvfb is not installed (scripts/setup installs it)";
    return nullptr;
  }
  std::unique_ptr<XServer> s(new XServer());
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    *why = "no pipe";
    return nullptr;
  }
  if (number >= 0) {
    s->server_ = spawn({"Xvfb", ":" + std::to_string(number), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, {});
    close(fds[1]);
    close(fds[0]);
    s->display_ = ":" + std::to_string(number);
  } else {
    s->server_ = spawn({"Xvfb", "-displayfd", "9", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, {}, -1, fds[1]);
    close(fds[1]);
    std::string chosen;
    const bool ok = readLine(fds[0], &chosen, 60);
    close(fds[0]);
    if (!ok || chosen.empty()) {
      *why = "Xvfb did not start";
      return nullptr;
    }
    s->display_ = ":" + chosen;
  }
  Display* d = nullptr;
  waitFor([&] { return (d = XOpenDisplay(s->display_.c_str())) != nullptr; });
  if (!d) {
    *why = "Xvfb on " + s->display_ + " does not answer";
    return nullptr;
  }
  // Xvfb ends at once when the number is taken; what answered is someone else's.
  if (waitpid(s->server_, nullptr, WNOHANG) == s->server_) {
    s->server_ = -1;
    XCloseDisplay(d);
    *why = "display " + s->display_ + " is held by another server";
    return nullptr;
  }
  if (windowManager) {
    if (system("command -v openbox >/dev/null 2>&1") != 0) {
      XCloseDisplay(d);
      *why = "openbox is not installed (scripts/setup installs it)";
      return nullptr;
    }
    s->manager_ = spawn({"openbox", "--sm-disable"}, {"DISPLAY=" + s->display_});
    if (!waitFor([&] { return hasProperty(d, "_NET_SUPPORTING_WM_CHECK"); }) || !managerReady(d)) {
      XCloseDisplay(d);
      *why = "openbox did not come up on " + s->display_;
      return nullptr;
    }
  }
  XCloseDisplay(d);
  return s;
}

void XServer::stop() {
  end(manager_);
  end(server_);
}

XServer::~XServer() { stop(); }

std::unique_ptr<TestWindow> TestWindow::open(const std::string& display, const WindowSpec& spec) {
  const nlohmann::json j = {{"title", spec.title},     {"instance", spec.instance}, {"cls", spec.cls},
                            {"type", spec.type},       {"width", spec.width},       {"height", spec.height},
                            {"left", spec.left},       {"right", spec.right},       {"setPid", spec.setPid},
                            {"netName", spec.netName}, {"text", spec.text}};
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return nullptr;
  std::unique_ptr<TestWindow> w(new TestWindow());
  w->display_ = display;
  w->pid_ = spawn({"/proc/self/exe"}, {"DISPLAY=" + display, std::string(kChildVar) + "=" + j.dump()}, fds[1]);
  ::close(fds[1]);
  std::string line;
  const bool ok = readLine(fds[0], &line, 60);
  ::close(fds[0]);
  if (!ok) return nullptr;
  w->id_ = static_cast<uint32_t>(std::strtoul(line.c_str(), nullptr, 10));
  return w;
}

void TestWindow::close() { end(pid_); }

TestWindow::~TestWindow() { close(); }

std::unique_ptr<Compositor> Compositor::start(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return nullptr;
  int event = 0, error = 0;
  if (!XCompositeQueryExtension(d, &event, &error)) {
    XCloseDisplay(d);
    return nullptr;
  }
  XCompositeRedirectSubwindows(d, DefaultRootWindow(d), CompositeRedirectAutomatic);
  XSync(d, False);
  std::unique_ptr<Compositor> c(new Compositor());
  c->display_ = d;
  return c;
}

// Closing the connection ends the redirection.
Compositor::~Compositor() { XCloseDisplay(static_cast<Display*>(display_)); }

void activate(const std::string& display, uint32_t window) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = 2;  // from a pager: honoured without focus-stealing checks
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XSync(d, False);
  XCloseDisplay(d);
}

bool waitFor(const std::function<bool()>& done, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace x11test
