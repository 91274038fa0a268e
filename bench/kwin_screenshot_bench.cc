// What one KWin window picture costs, on a private headless KWin (skipped
// when it is not installed): the ScreenShot2 call, the pixels through the
// pipe, the conversion and the area scaling, for a 1200x760 window.
//   kwin_grab_thumbnail   scaled to 320 pixels wide (change detection)
//   kwin_grab_full        at the window's own size (text recognition)
//
//   build/bench/kwin_screenshot_bench
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/linux/wayland/factories.h"
#include "platform/linux/wayland/grabbers.h"
#include "platform/wayland_desktop/dbus_desktop_support.h"

namespace {

namespace fs = std::filesystem;
using dbustest::Desktop;

struct Setup {
  std::unique_ptr<Desktop> desktop;
  std::unique_ptr<wayland::WindowGrabber> grabber;
  wayland::Toplevel window;
  std::string whyNot;
};

// One KWin for both benchmarks, this binary allowed by a desktop file in its
// data directory, and one window in front.
Setup& setup() {
  static Setup s = [] {
    Setup s;
    s.desktop = Desktop::start(dbustest::Shell::kKWin, &s.whyNot);
    if (!s.desktop) return s;
    fs::path dir = fs::path(s.desktop->dir()) / "home/.local/share/applications";
    fs::create_directories(dir);
    std::ofstream(dir / "vesk-bench.desktop")
        << "[Desktop Entry]\nType=Application\nName=bench\nNoDisplay=true\nExec="
        << fs::canonical("/proc/self/exe").string() << "\nX-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2\n";
    s.desktop->spawn(
        {"/usr/bin/python3", std::string(VESK_SOURCE_DIR) + "/tests/platform/wayland_desktop/colour_window.py",
         "Bench window", "vesk-bench", "2080c0", "e04010", "1200x760"},
        "window");
    auto source = wayland::makeKWinSource();
    std::optional<wayland::Toplevel> front;
    if (source) {
      dbustest::waitUntil(
          [&] {
            front = source->front();
            return front && front->title == "Bench window" && front->rect;
          },
          30);
    }
    if (!front || front->title != "Bench window") {
      s.whyNot = "the bench window never came to front";
      return s;
    }
    s.window = *front;
    dbustest::waitUntil(
        [&] {
          s.grabber = wayland::makeKWinScreenshotGrabber();
          return s.grabber && s.grabber->available();
        },
        30);
    if (!s.grabber || !s.grabber->available()) s.whyNot = "KWin refuses ScreenShot2 to the bench";
    return s;
  }();
  return s;
}

void grab(benchmark::State& state, bool thumbnail) {
  Setup& s = setup();
  if (!s.grabber || !s.grabber->available()) {
    state.SkipWithError(s.whyNot.c_str());
    return;
  }
  const auto w = static_cast<int32_t>(s.window.rect->width);
  const auto h = static_cast<int32_t>(s.window.rect->height);
  const int32_t tw = thumbnail ? 320 : w;
  const int32_t th = thumbnail ? std::max(1, h * 320 / w) : h;
  int64_t failed = 0;
  for (auto _ : state) {
    auto im = s.grabber->grab(s.window, tw, th);
    if (!im) ++failed;
    benchmark::DoNotOptimize(im);
  }
  state.counters["failed"] = static_cast<double>(failed);
  state.SetLabel(std::to_string(w) + "x" + std::to_string(h) + " -> " + std::to_string(tw) + "x" + std::to_string(th));
}

void BM_KWinGrabThumbnail(benchmark::State& state) { grab(state, true); }
void BM_KWinGrabFull(benchmark::State& state) { grab(state, false); }
BENCHMARK(BM_KWinGrabThumbnail)->Name("kwin_grab_thumbnail")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KWinGrabFull)->Name("kwin_grab_full")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
