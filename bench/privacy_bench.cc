// Cost of the secret scrubbers on a 1,200-character excerpt, with the four
// original scrubbers alone ("FirstLayer") and with `scrub` ("Scrub"),
// and, with --corpus, the share of each secret format caught and the share of
// ordinary lines changed in tests/fixtures/privacy.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "privacy/corpus.h"
#include "privacy/privacy.h"

namespace {

std::string excerpt(bool withSecrets) {
  const std::string prose =
      "Quick update on the venue: the Lisbon hotel confirmed the conference room for 14-16 October and is holding "
      "22 rooms until Friday. Could you also check whether the team dinner still works for the Berlin folks? ";
  const char* secrets[] = {"Card 4242 4242 4242 4242 on file. ",
                           "export KEY=sk_live_51HxYzAbCdEfGhIjKlMnOpQr ",
                           "Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.dozjgNryP4J3jVmNHl0w5N ",
                           "password: hunter2! ",
                           "Your verification code is 482913. ",
                           "X-API-Key: 3f2b8c1e-9d4a-4f6b-8e2c-7a1d5b9c0e3f "};
  std::string s;
  size_t i = 0;
  while (s.size() < 1200) {
    s += prose;
    if (withSecrets) s += secrets[i++ % std::size(secrets)];
  }
  return s.substr(0, 1200);
}

void BM_FirstLayerPlain(benchmark::State& state) {
  const std::string s = excerpt(false);
  for (auto _ : state) benchmark::DoNotOptimize(Privacy::scrubFirstLayer(s));
}
BENCHMARK(BM_FirstLayerPlain)->Unit(benchmark::kMicrosecond);

void BM_FirstLayerSecrets(benchmark::State& state) {
  const std::string s = excerpt(true);
  for (auto _ : state) benchmark::DoNotOptimize(Privacy::scrubFirstLayer(s));
}
BENCHMARK(BM_FirstLayerSecrets)->Unit(benchmark::kMicrosecond);

void BM_ScrubPlain(benchmark::State& state) {
  const std::string s = excerpt(false);
  for (auto _ : state) benchmark::DoNotOptimize(Privacy::scrub(s));
}
BENCHMARK(BM_ScrubPlain)->Unit(benchmark::kMicrosecond);

void BM_ScrubSecrets(benchmark::State& state) {
  const std::string s = excerpt(true);
  for (auto _ : state) benchmark::DoNotOptimize(Privacy::scrub(s));
}
BENCHMARK(BM_ScrubSecrets)->Unit(benchmark::kMicrosecond);

// A window's 12,000 characters of lines, scrubbed as one text.
void BM_ScrubLinesWindow(benchmark::State& state) {
  std::vector<std::string> lines;
  const std::string s = excerpt(true);
  for (int i = 0; i < 10; ++i) lines.push_back(s);
  for (auto _ : state) benchmark::DoNotOptimize(Privacy::scrubLines(lines));
}
BENCHMARK(BM_ScrubLinesWindow)->Unit(benchmark::kMicrosecond);

int corpusReport() {
  struct Share {
    int total = 0, before = 0, after = 0;
  };
  std::map<std::string, Share> formats;
  Share all;
  for (const auto& line : corpus::load(corpus::dir() + "secrets.tsv")) {
    Share& f = formats[line.kind];
    const bool before = corpus::caught(line, Privacy::scrubFirstLayer(line.text));
    const bool after = corpus::caught(line, Privacy::scrub(line.text));
    for (Share* s : {&f, &all}) {
      ++s->total;
      s->before += before;
      s->after += after;
    }
  }
  std::printf("%-18s %6s %14s %14s\n", "format", "cases", "caught before", "caught after");
  for (const auto& [name, s] : formats) std::printf("%-18s %6d %14d %14d\n", name.c_str(), s.total, s.before, s.after);
  std::printf("%-18s %6d %13.0f%% %13.0f%%\n", "all", all.total, 100.0 * all.before / all.total,
              100.0 * all.after / all.total);

  int lines = 0, firstChanged = 0, bothChanged = 0, secondChanged = 0;
  for (const auto& line : corpus::load(corpus::dir() + "ordinary.tsv")) {
    ++lines;
    const std::string first = Privacy::scrubFirstLayer(line.text);
    const std::string both = Privacy::scrub(line.text);
    firstChanged += first != line.text;
    bothChanged += both != line.text;
    secondChanged += both != first;
    if (both != line.text) std::printf("  changed (%s): %s\n", line.kind.c_str(), both.c_str());
  }
  std::printf(
      "ordinary lines %d: changed by the four scrubbers %d (%.1f%%), by scrub %d (%.1f%%), "
      "left differently by scrub than by the four scrubbers %d (%.1f%%)\n",
      lines, firstChanged, 100.0 * firstChanged / lines, bothChanged, 100.0 * bothChanged / lines, secondChanged,
      100.0 * secondChanged / lines);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--corpus") == 0) return corpusReport();
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
