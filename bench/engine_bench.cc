// Costs of the capture engine: the steady tick, processing a large window, the
// line memory, the change detector, and memory over a long simulated run.
//
//   engine_bench                          all figures
//   engine_bench --benchmark_filter=Rss   the long resident-memory runs only
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "core/platform.h"
#include "core/wire.h"
#include "engine/engine.h"
#include "engine/line_memory.h"
#include "engine/signature.h"
#include "platform/basic/basic.h"
#include "platform/sim/sim.h"

namespace {

using nlohmann::json;

// Engine lines would flood the report: stdout goes to /dev/null while an engine runs.
class QuietStdout {
 public:
  QuietStdout() : saved_(dup(1)) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  ~QuietStdout() {
    dup2(saved_, 1);
    close(saved_);
  }

 private:
  int saved_;
};

// A clock that forwards to the sim's and notes the resident memory once per virtual hour.
class SamplingClock : public Clock {
 public:
  explicit SamplingClock(Clock& inner) : inner_(inner), next_(inner.now()) {}
  double now() override { return inner_.now(); }
  void sleep(double seconds) override {
    inner_.sleep(seconds);
    if (inner_.now() >= next_) {
      rss.push_back(static_cast<double>(SystemProcessFigures().residentBytes().value_or(0)) / 1048576.0);
      next_ += 3600;
    }
  }
  bool isVirtual() const override { return inner_.isVirtual(); }
  std::vector<double> rss;  // MiB at the start of each virtual hour

 private:
  Clock& inner_;
  double next_;
};

// Runs one engine over a scenario until its end; returns the ticks it made (one
// per virtual second). With `rss`, resident memory is noted once per virtual hour.
double runEngine(const sim::Scenario& scenario, Config cfg, std::vector<double>* rss = nullptr) {
  sim::Sim desktop(scenario);  // trees are shared, so the copy is cheap
  NullLanguageModel model{"none"};
  NullNameTagger names;
  Platform base = desktop.platform(model, names);
  SamplingClock sampling(base.clock);
  Platform platform{base.desktop,    base.accessibility, base.capture,
                    base.recognizer, base.images,        rss != nullptr ? static_cast<Clock&>(sampling) : base.clock,
                    base.model,      base.names,         base.process,
                    base.onRunning};
  {
    QuietStdout quiet;
    Engine engine(cfg, platform, Wire::emit);
    platform.onRunning([&engine] { engine.requestStop(); });
    std::promise<void> finished;
    engine.start([&finished] { finished.set_value(); });
    finished.get_future().wait();
  }
  if (rss != nullptr) *rss = sampling.rss;
  return scenario.end;
}

json textWindow(const std::string& title, int nodes, const std::string& picture) {
  json groups = json::array();
  for (int g = 0; g * 10 < nodes; ++g) {
    json kids = json::array();
    for (int i = 0; i < 9; ++i) kids.push_back({{"role", "AXStaticText"}, {"value", "w" + std::to_string(g * 9 + i)}});
    groups.push_back({{"role", "AXGroup"}, {"children", kids}});
  }
  return {{"pid", 700},         {"bundle", "org.example.Big"},   {"app", "Big"}, {"title", title}, {"window", 5},
          {"picture", picture}, {"tree", {{"children", groups}}}};
}

// Same window, unchanged picture, the user active: every tick takes and compares a thumbnail.
void BM_SteadyTickOnSim(benchmark::State& state) {
  sim::Scenario scenario = sim::scenarioFromJson(
      {{"steps", {{{"at", 0}, {"input", true}, {"front", textWindow("Doc", 50, "still")}}}}, {"end", 3600}});
  double ticks = 0;
  for (auto _ : state) ticks += runEngine(scenario, Config{});
  state.counters["tick"] = benchmark::Counter(ticks, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SteadyTickOnSim)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The engine's own share of a steady tick: a 320 x 200 thumbnail to a signature, compared with a full ring.
void BM_SteadyTickEngineWork(benchmark::State& state) {
  Image thumb = sim::Sim::picture("still", 320, 200);
  SignatureRing ring;
  for (int i = 0; i < 6; ++i)
    ring.observe(*makeSignature(sim::Sim::picture("r" + std::to_string(i), 320, 200)), i == 0, 0.012);
  ring.observe(*makeSignature(thumb), false, 0.012);  // now held: later ones compare unchanged
  for (auto _ : state) {
    auto sig = makeSignature(thumb);
    benchmark::DoNotOptimize(ring.observe(std::move(*sig), false, 0.012));
  }
}
BENCHMARK(BM_SteadyTickEngineWork)->Unit(benchmark::kMicrosecond);

void BM_SignatureVersusFullRing(benchmark::State& state) {
  SignatureRing ring;
  for (int i = 0; i < 6; ++i)
    ring.observe(*makeSignature(sim::Sim::picture("r" + std::to_string(i), 320, 200)), i == 0, 0.012);
  Signature probe = *makeSignature(sim::Sim::picture("r5", 320, 200));
  for (auto _ : state) benchmark::DoNotOptimize(ring.observe(probe, false, 0.012));
}
BENCHMARK(BM_SignatureVersusFullRing)->Unit(benchmark::kMicrosecond);

// A new 2,500-node window on every tick: each tick closes a visit, opens one and processes it.
void BM_ProcessLargeWindowOnSim(benchmark::State& state) {
  json steps = json::array();
  for (int t = 0; t < 60; ++t)
    steps.push_back({{"at", t}, {"front", textWindow("Page " + std::to_string(t), 2500, "p")}});
  sim::Scenario scenario = sim::scenarioFromJson({{"steps", steps}, {"end", 60}});
  Config cfg;
  cfg.noOCR = true;
  double ticks = 0;
  for (auto _ : state) ticks += runEngine(scenario, cfg);
  state.counters["tick"] = benchmark::Counter(ticks, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ProcessLargeWindowOnSim)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// 12,000 characters in 200 lines of 60, against a memory that already knows half of them.
void BM_Dedupe12000(benchmark::State& state) {
  std::vector<std::string> lines;
  for (int i = 0; i < 200; ++i) {
    std::string l = "Line " + std::to_string(i) + " of the page, with some ordinary words  in it";
    l.resize(60, '.');
    lines.push_back(l);
  }
  LineMemory memory;
  for (int i = 0; i < 200; i += 2) memory.remember(lines[static_cast<size_t>(i)], "app");
  for (auto _ : state) benchmark::DoNotOptimize(memory.dedupe(lines, "app"));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 12000);
}
BENCHMARK(BM_Dedupe12000)->Unit(benchmark::kMicrosecond);

// Eight virtual hours of the workday example, each hour with its own text so that
// the line memory keeps filling; resident memory is noted at every hour.
void BM_RssEightHours(benchmark::State& state) {
  std::ifstream f(std::string(VESK_SOURCE_DIR) + "/examples/workday.json");
  std::stringstream s;
  s << f.rdbuf();
  json day = json::parse(s.str(), nullptr, false, true);
  json steps = json::array();
  for (int h = 0; h < 8; ++h) {
    for (json step : day["steps"]) {
      step["at"] = step["at"].get<double>() + 3600.0 * h;
      std::string hour = " (" + std::to_string(h) + ")";
      std::function<void(json&)> mark = [&](json& n) {
        if (n.is_object()) {
          if (n.contains("value") && n["value"].is_string()) n["value"] = n["value"].get<std::string>() + hour;
          for (auto& [k, v] : n.items()) mark(v);
        } else if (n.is_array()) {
          for (auto& v : n) mark(v);
        }
      };
      mark(step);
      steps.push_back(step);
    }
  }
  sim::Scenario scenario = sim::scenarioFromJson({{"start", day["start"]}, {"steps", steps}, {"end", 8 * 3600}});
  for (auto _ : state) {
    std::vector<double> rss;
    runEngine(scenario, Config{}, &rss);
    for (size_t h = 0; h < rss.size(); ++h) state.counters["rss_mb_h" + std::to_string(h)] = rss[h];
  }
}
BENCHMARK(BM_RssEightHours)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Two virtual days with a new window title every three minutes, spread over a
// hundred applications, each window recognised: every per-window memory of the
// engine meets far more keys than it keeps. Resident memory is noted every six
// virtual hours and should stay flat once the bounds are reached.
void BM_RssTwoDaysOfNewTitles(benchmark::State& state) {
  constexpr int kHours = 48;
  constexpr double kEvery = 180;
  json steps = json::array();
  for (int i = 0; i * kEvery < kHours * 3600; ++i) {
    const std::string n = std::to_string(i);
    json ocr = json::array();
    for (int l = 0; l < 8; ++l) {
      ocr.push_back({{"text", "Report " + n + " line " + std::to_string(l) + " with some words of its own"},
                     {"box", {0.1, 0.9 - 0.1 * l, 0.8, 0.05}}});
    }
    steps.push_back({{"at", i * kEvery},
                     {"input", true},
                     {"front",
                      {{"pid", 1000 + i % 100},
                       {"bundle", "org.example.App" + std::to_string(i % 100)},
                       {"app", "App " + std::to_string(i % 100)},
                       {"title", "Report " + n},
                       {"window", 5000 + i},
                       {"picture", "doc-" + std::to_string(i % 7)},
                       {"ocr", ocr}}}});
  }
  sim::Scenario scenario = sim::scenarioFromJson({{"steps", steps}, {"end", kHours * 3600}});
  for (auto _ : state) {
    std::vector<double> rss;
    runEngine(scenario, Config{}, &rss);
    for (size_t h = 0; h < rss.size(); h += 6) state.counters["rss_mb_h" + std::to_string(h)] = rss[h];
    if (!rss.empty()) state.counters["rss_mb_end"] = rss.back();
  }
}
BENCHMARK(BM_RssTwoDaysOfNewTitles)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
