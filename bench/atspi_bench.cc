// Elements read per walk over a large window through the AT-SPI backend, on a
// private X desktop with a GTK application of 5,000 labels. The walk is the real
// one (AX::read) with the caller's limits: 2,500 elements, 12,000 characters,
// 0.3 seconds; nodes/walk is the figure to compare.
//
//   build/bench/atspi_bench              libatspi's cache on (the default)
//   build/bench/atspi_bench --uncached   every attribute a D-Bus round trip
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <set>

#include "platform/atspi/desktop_support.h"
#include "screen/ax.h"

namespace {

bool gUncached = false;

struct Fixture {
  std::unique_ptr<atspitest::App> app;
  std::unique_ptr<atspitest::TestPlatform> tp;
  AXElement window;
  std::string why;

  Fixture() {
    atspitest::backendOptions().cache = !gUncached;
    if (!atspitest::ensureDesktop(why)) return;
    app = std::make_unique<atspitest::App>(atspitest::gtkApp({"Bench Page", "--paragraphs", "5000"}));
    if (!app->waitForWindow("Bench Page", 60)) {
      why = "the GTK application did not start";
      return;
    }
    atspitest::activate(app->pid());
    tp = std::make_unique<atspitest::TestPlatform>();
    tp->desktop.front = app->pid();
    std::set<int32_t> woken;
    auto fw = AX::front(tp->platform(), false, woken);
    if (!fw || !fw->axWindow) {
      why = "no front window";
      return;
    }
    window = fw->axWindow;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ReadLargeWindow(benchmark::State& state, double budget, int64_t maxNodes, int64_t maxChars) {
  Fixture& f = fixture();
  if (!f.window) {
    state.SkipWithError(f.why.c_str());
    return;
  }
  int64_t nodes = 0, walks = 0;
  for (auto _ : state) {
    AXText t = AX::read(f.tp->platform(), f.window, f.app->pid(), false, maxNodes, maxChars, budget);
    nodes += t.nodes;
    ++walks;
    benchmark::DoNotOptimize(t.lines.data());
  }
  state.counters["nodes/walk"] = double(nodes) / double(walks);
  state.counters["nodes/s"] = benchmark::Counter(double(nodes), benchmark::Counter::kIsRate);
}

// The caller's limits: how far one tick's walk gets.
BENCHMARK_CAPTURE(BM_ReadLargeWindow, caller_limits, 0.3, 2500, 12000)->Unit(benchmark::kMillisecond);
// Only the 0.3 s budget binds: the raw reading rate.
BENCHMARK_CAPTURE(BM_ReadLargeWindow, budget_only, 0.3, 1000000, 100000000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--uncached") == 0) gUncached = true;
  }
  // Strip our own flag before Google Benchmark sees the arguments.
  int n = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--uncached") != 0) argv[n++] = argv[i];
  }
  argc = n;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
