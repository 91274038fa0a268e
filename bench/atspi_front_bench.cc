// The per-tick cost of the Wayland session's last front-window source: the
// window with AT-SPI's ACTIVE state, its process, title and application name
// (AtspiAccessibility::activeWindow, every frame's state asked of its
// application). Runs on the caller's own accessibility bus, so start it inside
// the desktop to measure (e.g. a headless Mutter with two GTK windows, as
// docs/linux-desktop.md shows); skipped when no accessibility bus answers.
//
//   build/bench/atspi_front_bench
#include <benchmark/benchmark.h>

#include <memory>

#include "platform/linux/atspi/accessibility_atspi.h"

namespace {

AtspiAccessibility& backend() {
  static auto* ax = new AtspiAccessibility();
  return *ax;
}

void BM_ActiveWindow(benchmark::State& state) {
  if (!backend().trusted()) {
    state.SkipWithError("no accessibility bus answers here");
    return;
  }
  bool found = false;
  for (auto _ : state) {
    auto w = backend().activeWindow();
    found = found || w.has_value();
    benchmark::DoNotOptimize(w);
  }
  state.counters["found"] = found ? 1 : 0;
}

// The same question through the engine's path when no compositor names the
// front process: the focused application, found by the same scan.
void BM_FocusedApplication(benchmark::State& state) {
  if (!backend().trusted()) {
    state.SkipWithError("no accessibility bus answers here");
    return;
  }
  AtspiAccessibility& ax = backend();
  for (auto _ : state) {
    AXValue v = ax.copy(ax.systemWide(), "AXFocusedApplication");
    benchmark::DoNotOptimize(v);
  }
}

}  // namespace

BENCHMARK(BM_ActiveWindow)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_FocusedApplication)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK_MAIN();
