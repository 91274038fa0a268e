// What one picture from the portal's screen cast costs once the cast runs:
// the stand-in portal of the tests hands the grabber a private PipeWire whose
// one monitor, 1280x800 logical at a scale of 2 (2560x1600 BGRx pixels), the
// bench plays. A grab crops the held frame to a 1200x760 window and scales it;
// no frame is copied as it arrives.
//   portal_grab_thumbnail    scaled to 320 pixels wide (change detection)
//   portal_grab_full         at the window's logical size (1200x760)
//   portal_grab_native       at the window's pixels (2400x1520, text recognition)
//
//   build/bench/portal_bench
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "platform/linux/wayland/grabbers.h"
#include "platform/wayland_desktop/dbus_desktop_support.h"
#include "platform/wayland_desktop/portal_support.h"

namespace {

struct Setup {
  std::unique_ptr<dbustest::Desktop> desktop;
  std::unique_ptr<portaltest::Producer> producer;
  std::unique_ptr<portaltest::Portal> portal;
  std::unique_ptr<wayland::PortalGrabber> grabber;
  wayland::Toplevel window;
  std::string whyNot;
};

Setup& setup() {
  static Setup s = [] {
    Setup s;
    s.desktop = dbustest::Desktop::start(dbustest::Shell::kNone, &s.whyNot);
    pid_t pipewire = -1;
    if (!s.desktop || !portaltest::startPipeWire(*s.desktop, &pipewire, &s.whyNot)) return s;
    const portaltest::Monitor monitor{2560, 1600, Rect{0, 0, 1280, 800},
                                      portaltest::quadrants(2560, 1600, 0x2080c0, 0xe04010, 0xf0f0f0, 0x101010)};
    s.producer = portaltest::Producer::start({monitor}, &s.whyNot);
    if (!s.producer) return s;
    s.portal = std::make_unique<portaltest::Portal>();
    if (!s.portal->start({{s.producer->node(0), monitor.area}})) {
      s.whyNot = "the stand-in portal cannot take its name";
      return s;
    }
    s.grabber = wayland::makePortalGrabber();
    if (!s.grabber) {
      s.whyNot = "no portal grabber";
      return s;
    }
    std::mutex m;
    std::condition_variable cv;
    std::optional<ScreenCastAnswer> answer;
    s.grabber->open("", [&](const ScreenCastAnswer& a) {
      std::lock_guard lock(m);
      answer = a;
      cv.notify_all();
    });
    {
      std::unique_lock lock(m);
      cv.wait_for(lock, std::chrono::seconds(30), [&] { return answer.has_value(); });
    }
    s.window.pid = 1;
    s.window.rect = Rect{40, 20, 1200, 760};
    if (!answer || !answer->ok ||
        !dbustest::waitUntil([&] { return s.grabber->grab(s.window, 8, 8).has_value(); }, 20)) {
      s.whyNot = "the cast gives no picture";
    }
    return s;
  }();
  return s;
}

void grab(benchmark::State& state, int32_t width, int32_t height) {
  Setup& s = setup();
  if (!s.whyNot.empty()) {
    state.SkipWithError(s.whyNot.c_str());
    return;
  }
  int64_t failed = 0;
  for (auto _ : state) {
    auto im = s.grabber->grab(s.window, width, height);
    if (!im) ++failed;
    benchmark::DoNotOptimize(im);
  }
  state.counters["failed"] = static_cast<double>(failed);
  state.SetLabel("1200x760 logical (2400x1520 px) -> " + std::to_string(width) + "x" + std::to_string(height));
}

void BM_PortalGrabThumbnail(benchmark::State& state) { grab(state, 320, 202); }
void BM_PortalGrabFull(benchmark::State& state) { grab(state, 1200, 760); }
void BM_PortalGrabNative(benchmark::State& state) { grab(state, 2400, 1520); }
BENCHMARK(BM_PortalGrabThumbnail)->Name("portal_grab_thumbnail")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PortalGrabFull)->Name("portal_grab_full")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PortalGrabNative)->Name("portal_grab_native")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
