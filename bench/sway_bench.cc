// The sway source's costs against a running sway ($SWAYSOCK; skipped without
// one): making the source (connect and one request), one tick's tree, and one
// tick of the Wayland desktop over it (front process, its name, the window list).
//
//   SWAYSOCK=... build/bench/sway_bench
// Run it as the user who owns the socket; the figures depend on how many
// windows sway holds, so say how many when quoting them.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "platform/linux/wayland/factories.h"
#include "platform/linux/wayland/sway_ipc.h"
#include "platform/linux/wayland/wayland_desktop.h"

namespace {

bool haveSway(benchmark::State& state) {
  const char* sock = std::getenv("SWAYSOCK");
  if (!sock || !*sock) {
    state.SkipWithError("no $SWAYSOCK: start sway and run as its user");
    return false;
  }
  return true;
}

void BM_SwayStartup(benchmark::State& state) {
  if (!haveSway(state)) return;
  for (auto _ : state) {
    auto source = wayland::makeSwaySource();
    if (!source) {
      state.SkipWithError("sway does not answer on $SWAYSOCK");
      return;
    }
    benchmark::DoNotOptimize(source.get());
  }
}
BENCHMARK(BM_SwayStartup)->Unit(benchmark::kMicrosecond);

void BM_SwayTree(benchmark::State& state) {
  if (!haveSway(state)) return;
  auto source = wayland::makeSwaySource();
  if (!source) {
    state.SkipWithError("sway does not answer on $SWAYSOCK");
    return;
  }
  size_t windows = 0;
  for (auto _ : state) {
    auto list = source->toplevels();
    windows = list ? list->size() : 0;
    benchmark::DoNotOptimize(list);
  }
  state.counters["windows"] = static_cast<double>(windows);
}
BENCHMARK(BM_SwayTree)->Unit(benchmark::kMicrosecond);

// What the engine asks of the desktop once per tick.
void BM_WaylandDesktopTick(benchmark::State& state) {
  if (!haveSway(state)) return;
  std::shared_ptr<wayland::FrontSource> source = wayland::makeSwaySource();
  if (!source) {
    state.SkipWithError("sway does not answer on $SWAYSOCK");
    return;
  }
  wayland::WaylandDesktop::Options o;
  o.front.push_back({"sway", [source] { return source; }, {}});
  wayland::WaylandDesktop desktop(std::move(o));
  for (auto _ : state) {
    const int32_t pid = desktop.frontmostPid();
    benchmark::DoNotOptimize(desktop.application(pid));
    benchmark::DoNotOptimize(desktop.windowList());
  }
}
BENCHMARK(BM_WaylandDesktopTick)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
