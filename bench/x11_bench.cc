// Per-tick costs of the X11 backend on a 1920x1080 window under Xvfb with
// openbox: the front-window query, the 320-pixel thumbnail, a full-size capture
// (shared memory against plain XGetImage), and the scaler alone.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/pixels/area_scale.h"
#include "platform/linux/x11/x11_capture.h"
#include "platform/linux/x11/x11_desktop.h"

namespace {

pid_t spawn(std::vector<std::string> args, int passFd) {
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);
  const int null = open("/dev/null", O_RDWR);
  dup2(null, 0);
  dup2(null, 1);
  dup2(null, 2);
  if (passFd >= 0) {
    dup2(passFd, 9);
    fcntl(9, F_SETFD, 0);
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(127);
}

bool waitFor(const auto& done) {
  for (int i = 0; i < 1500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Xvfb + openbox + one 1920x1080 window of this process, for the whole run.
struct Desk {
  std::string display;
  pid_t server = -1, manager = -1;
  Display* own = nullptr;
  Window window = 0;
  std::vector<Window> others;
  std::string error;

  Desk() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      error = "no pipe";
      return;
    }
    server = spawn({"Xvfb", "-displayfd", "9", "-screen", "0", "2560x1440x24", "-nolisten", "tcp"}, fds[1]);
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    while (poll(&p, 1, 30000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) {
      error = "Xvfb did not start (apt-get install xvfb)";
      return;
    }
    display = ":" + number;
    setenv("DISPLAY", display.c_str(), 1);
    waitFor([&] { return (own = XOpenDisplay(display.c_str())) != nullptr; });
    if (!own) {
      error = "Xvfb does not answer";
      return;
    }
    manager = spawn({"openbox", "--sm-disable"}, -1);
    const Atom check = XInternAtom(own, "_NET_SUPPORTING_WM_CHECK", False);
    waitFor([&] {
      Atom type = None;
      int format = 0;
      unsigned long n = 0, after = 0;
      unsigned char* data = nullptr;
      XGetWindowProperty(own, DefaultRootWindow(own), check, 0, 1, False, AnyPropertyType, &type, &format, &n, &after,
                         &data);
      if (data) XFree(data);
      return type != None;
    });
    std::this_thread::sleep_for(std::chrono::seconds(1));  // openbox settles before it manages windows
    for (int i = 0; i < 5; ++i) others.push_back(makeWindow(400 + 20 * i, 300, 0x204080 + i));
    window = makeWindow(1920, 1080, 0x3c78b4);
    const Atom active = XInternAtom(own, "_NET_ACTIVE_WINDOW", False);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = active;
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2;
    XSendEvent(own, DefaultRootWindow(own), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XSync(own, False);
    x11::X11Desktop probe(display);
    if (!waitFor([&] { return probe.activeWindow() == window; })) error = "the window never became active";
  }

  Window makeWindow(int w, int h, unsigned long colour) {
    const Window win = XCreateSimpleWindow(own, DefaultRootWindow(own), 0, 0, static_cast<unsigned>(w),
                                           static_cast<unsigned>(h), 0, 0, colour);
    XClassHint hint{const_cast<char*>("bench"), const_cast<char*>("Bench")};
    XSetClassHint(own, win, &hint);
    XStoreName(own, win, "Benchmark window");
    const long pid = getpid();
    XChangeProperty(own, win, XInternAtom(own, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XMapWindow(own, win);
    XSync(own, False);
    return win;
  }

  ~Desk() {
    if (own) XCloseDisplay(own);
    for (pid_t p : {manager, server}) {
      if (p > 0) {
        kill(p, SIGKILL);
        waitpid(p, nullptr, 0);
      }
    }
  }
};

Desk& desk() {
  static Desk d;
  return d;
}

void BM_FrontWindowQuery(benchmark::State& state) {
  Desk& d = desk();
  if (!d.error.empty()) return state.SkipWithError(d.error.c_str());
  x11::X11Desktop desktop(d.display);
  for (auto _ : state) {
    const int32_t pid = desktop.frontmostPid();
    benchmark::DoNotOptimize(desktop.application(pid));
    benchmark::DoNotOptimize(desktop.windowList());
    benchmark::DoNotOptimize(desktop.secondsSinceLastInput());
  }
}
BENCHMARK(BM_FrontWindowQuery)->Unit(benchmark::kMicrosecond);

void capture(benchmark::State& state, int width, int height) {
  Desk& d = desk();
  if (!d.error.empty()) return state.SkipWithError(d.error.c_str());
  x11::X11Capture cap(d.display);
  cap.setSharedMemory(state.range(0) != 0);
  auto filter = cap.filter({static_cast<uint32_t>(d.window), {}});
  if (!filter) return state.SkipWithError("no filter");
  for (auto _ : state) {
    auto im = cap.screenshot(*filter, width, height);
    if (!im) return state.SkipWithError("no image");
    benchmark::DoNotOptimize(im->rgba.data());
  }
  state.SetLabel(state.range(0) ? "MIT-SHM" : "XGetImage");
}

void BM_Thumbnail320(benchmark::State& state) { capture(state, 320, 180); }
BENCHMARK(BM_Thumbnail320)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_FullCapture(benchmark::State& state) { capture(state, 1920, 1080); }
BENCHMARK(BM_FullCapture)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_ScaleOnly1920To320(benchmark::State& state) {
  std::vector<uint8_t> px(1920 * 1080 * 4, 0x5a);
  const pixels::PixelView v{px.data(), 1920, 1080, 1920 * 4, 2, 1, 0};
  for (auto _ : state) benchmark::DoNotOptimize(pixels::scaleArea(v, 320, 180).rgba.data());
}
BENCHMARK(BM_ScaleOnly1920To320)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
