// Per-tick costs of the Wayland protocol sources against a running compositor
// ($WAYLAND_DISPLAY, e.g. a headless sway with a window or two): one idle
// reading and one front-window reading, each a non-blocking read of whatever
// the compositor has sent. Also the one-off cost of making each source.
// Skipped when there is no display or it does not offer the protocol.
#include <benchmark/benchmark.h>

#include <memory>

#include "platform/linux/wayland/factories.h"

namespace {

void BM_IdleSecondsSinceLastInput(benchmark::State& state) {
  auto idle = wayland::makeProtocolIdleSource();
  if (!idle) return state.SkipWithError("no Wayland display with an idle protocol");
  for (auto _ : state) benchmark::DoNotOptimize(idle->secondsSinceLastInput());
  state.SetLabel(idle->name());
}
BENCHMARK(BM_IdleSecondsSinceLastInput);

void BM_ForeignToplevelFront(benchmark::State& state) {
  auto front = wayland::makeForeignToplevelSource();
  if (!front) return state.SkipWithError("no Wayland display with wlr-foreign-toplevel");
  for (auto _ : state) benchmark::DoNotOptimize(front->front());
}
BENCHMARK(BM_ForeignToplevelFront);

void BM_IdleSourceStartup(benchmark::State& state) {
  for (auto _ : state) {
    auto idle = wayland::makeProtocolIdleSource();
    if (!idle) return state.SkipWithError("no Wayland display with an idle protocol");
    benchmark::DoNotOptimize(idle.get());
  }
}
BENCHMARK(BM_IdleSourceStartup)->Unit(benchmark::kMicrosecond);

void BM_ForeignToplevelStartup(benchmark::State& state) {
  for (auto _ : state) {
    auto front = wayland::makeForeignToplevelSource();
    if (!front) return state.SkipWithError("no Wayland display with wlr-foreign-toplevel");
    benchmark::DoNotOptimize(front.get());
  }
}
BENCHMARK(BM_ForeignToplevelStartup)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
