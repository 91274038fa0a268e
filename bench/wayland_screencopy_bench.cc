// Per-tick cost of a window picture over wlr-screencopy against a running
// wlroots compositor ($WAYLAND_DISPLAY, e.g. `bench/headless_sway.sh`): one
// grab of a 960x1080 window (half of a 1920x1080 output) as the 320-px
// thumbnail change detection compares and at full size for recognition.
// Skipped when there is no display or it offers no screencopy.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "platform/linux/wayland/grabbers.h"

namespace {

constexpr int32_t kWidth = 960, kHeight = 1080;

void grabAt(benchmark::State& state, int32_t width, int32_t height) {
  if (std::getenv("WAYLAND_DISPLAY") == nullptr) return state.SkipWithError("no WAYLAND_DISPLAY");
  auto grabber = wayland::makeScreencopyGrabber();
  if (!grabber) return state.SkipWithError("no Wayland display with wlr-screencopy");
  wayland::Toplevel window;
  window.rect = Rect{0, 0, kWidth, kHeight};
  if (!grabber->grab(window, width, height)) return state.SkipWithError("the grab gave no picture");
  for (auto _ : state) benchmark::DoNotOptimize(grabber->grab(window, width, height));
}

void BM_ScreencopyThumbnail(benchmark::State& state) { grabAt(state, 320, 320 * kHeight / kWidth); }
BENCHMARK(BM_ScreencopyThumbnail)->Unit(benchmark::kMillisecond);

void BM_ScreencopyFull(benchmark::State& state) { grabAt(state, kWidth, kHeight); }
BENCHMARK(BM_ScreencopyFull)->Unit(benchmark::kMillisecond);

void BM_ScreencopyStartup(benchmark::State& state) {
  if (std::getenv("WAYLAND_DISPLAY") == nullptr) return state.SkipWithError("no WAYLAND_DISPLAY");
  for (auto _ : state) {
    auto grabber = wayland::makeScreencopyGrabber();
    if (!grabber) return state.SkipWithError("no Wayland display with wlr-screencopy");
    benchmark::DoNotOptimize(grabber.get());
  }
}
BENCHMARK(BM_ScreencopyStartup)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
