// Per-tick cost of a window picture over wlr-screencopy against a running
// wlroots compositor ($WAYLAND_DISPLAY, e.g. `bench/headless_sway.sh`): one
// grab of a 960x1080 window (half of a 1920x1080 output) as the 320-px
// thumbnail change detection compares and at full size for recognition.
// Skipped when there is no display or it offers no screencopy.
// BM_TurnedCopy* need no compositor: the memory side of a window on an output
// turned 90 degrees (a 1920x1080 mode, upright 1080x1920), its whole copy cut
// to the window's 540x1920 and turned upright, against the same window on an
// output that is not turned.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "platform/linux/pixels/frame_geometry.h"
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

// The left half of the output as the window; `turned` picks the 90-degree
// output copied whole over the region copied from a normal one.
void convert(benchmark::State& state, bool turned, int32_t width, int32_t height) {
  namespace sc = pixels;
  constexpr int32_t kModeW = 1920, kModeH = 1080;
  std::vector<uint8_t> pixels(static_cast<size_t>(kModeW) * kModeH * 4, 0x80);
  for (size_t i = 0; i < pixels.size(); i += 7) pixels[i] = static_cast<uint8_t>(i);
  const sc::Region region{0, 0, 0, kModeH / 2, kModeW, 0, 0, kModeH / 2, kModeW};
  for (auto _ : state) {
    std::optional<Image> image;
    if (turned) {
      const sc::Frame whole{pixels.data(), kModeW, kModeH, int64_t{kModeW} * 4, 1, false, 1};
      const auto part = sc::regionOfOutput(whole, region, kModeH, kModeW);
      const sc::Size up = sc::uprightSize(*part);
      image = sc::windowImage(*part, sc::placementFor(region, up.width, up.height), width, height);
    } else {
      const sc::Frame frame{pixels.data(), kModeH / 2, kModeW, int64_t{kModeH / 2} * 4, 1, false, 0};
      image = sc::windowImage(frame, sc::placementFor(region, frame.width, frame.height), width, height);
    }
    benchmark::DoNotOptimize(image);
  }
}

void BM_TurnedCopyThumbnail(benchmark::State& state) { convert(state, true, 90, 320); }
BENCHMARK(BM_TurnedCopyThumbnail)->Unit(benchmark::kMillisecond);
void BM_TurnedCopyFull(benchmark::State& state) { convert(state, true, 540, 1920); }
BENCHMARK(BM_TurnedCopyFull)->Unit(benchmark::kMillisecond);
void BM_NormalCopyThumbnail(benchmark::State& state) { convert(state, false, 90, 320); }
BENCHMARK(BM_NormalCopyThumbnail)->Unit(benchmark::kMillisecond);
void BM_NormalCopyFull(benchmark::State& state) { convert(state, false, 540, 1920); }
BENCHMARK(BM_NormalCopyFull)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
