// AX::read over a simulated window of 2,500 elements: the cost of the walk
// itself (batching, role tables, line splitting), per element.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/basic/basic.h"
#include "platform/sim/scenario.h"
#include "platform/sim/sim.h"
#include "screen/ax.h"

namespace {

using nlohmann::json;

// 50 groups of 49 texts under the window: 2,501 elements, so the node limit ends the walk.
json wideTree() {
  json groups = json::array();
  for (int g = 0; g < 50; ++g) {
    json texts = json::array();
    for (int t = 0; t < 49; ++t) {
      if (t % 7 == 0) {
        texts.push_back({{"role", "AXButton"}, {"title", "Reply " + std::to_string(t)}});
      } else if (t % 5 == 0) {
        texts.push_back({{"role", "AXLink"}, {"title", "Link " + std::to_string(t)}});
      } else {
        texts.push_back(
            {{"role", "AXStaticText"}, {"value", "Message " + std::to_string(g) + " line " + std::to_string(t)}});
      }
    }
    groups.push_back({{"role", "AXGroup"}, {"children", texts}});
  }
  json front = {{"pid", 501}, {"app", "Mail"}, {"bundle", "com.apple.mail"}, {"tree", {{"children", groups}}}};
  return {{"steps", {{{"at", 0}, {"front", front}}}}};
}

void BM_ReadWindow(benchmark::State& state) {
  sim::Sim desktop(sim::scenarioFromJson(wideTree()));
  NullLanguageModel model;
  NullNameTagger names;
  Platform platform = desktop.platform(model, names);
  AXElement window = AX::element(platform.accessibility, platform.accessibility.application(501), "AXFocusedWindow");
  int64_t nodes = 0;
  for (auto _ : state) {
    AXText t = AX::read(platform.accessibility, platform.clock, window, 501, false, 2500, 1000000000, 1e9);
    nodes += t.nodes;
    benchmark::DoNotOptimize(t);
  }
  state.counters["nodes"] = benchmark::Counter(static_cast<double>(nodes) / static_cast<double>(state.iterations()));
  state.counters["per_node"] =
      benchmark::Counter(static_cast<double>(nodes), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReadWindow)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
