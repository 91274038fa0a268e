// The journal's store over a year of synthetic entries (300,000: about 820 a
// day): entries stored per second, one transaction each as the journal does;
// search latency p50/p95; database size per month of use.
//   build/journal_bench     (insert database in $VESK_BENCH_DIR, else $TMPDIR, else /tmp;
//                            the year for searching in /dev/shm; both removed at the end)
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "journal/store.h"

using nlohmann::json;

namespace {

constexpr int kYear = 300'000;
constexpr int64_t kStart = 1'735'689'600'000;  // 2025-01-01
constexpr int64_t kStep = 365LL * 86'400'000 / kYear;

std::string benchDir() {
  const char* d = std::getenv("VESK_BENCH_DIR");
  if (!d) d = std::getenv("TMPDIR");
  std::string base = d ? d : "/tmp";
  std::string dir = base + "/vesk-journal-bench-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  return dir;
}

// Words drawn with a Zipf-like skew from a vocabulary of 20,000 made-up words,
// so a few are in most entries and most are rare, as in real text.
class Words {
 public:
  explicit Words(unsigned seed) : rng_(seed) {
    const char* syl[] = {"ka", "lo",  "mi",  "ren", "to", "sa",  "vel", "dor",
                         "ni", "quo", "bra", "zet", "fu", "hal", "pi"};
    for (int i = 0; i < 20'000; ++i) {
      std::string w;
      int n = i;
      do {
        w += syl[n % 15];
        n /= 15;
      } while (n > 0);
      vocab_.push_back(w);
    }
  }
  const std::string& word() {
    double u = std::uniform_real_distribution<double>(0, 1)(rng_);
    size_t i = static_cast<size_t>(std::pow(static_cast<double>(vocab_.size()), u)) - 1;
    return vocab_[std::min(i, vocab_.size() - 1)];
  }
  std::string text(int words) {
    std::string s;
    for (int i = 0; i < words; ++i) {
      if (i) s += (i % 12 == 0) ? '\n' : ' ';
      s += word();
    }
    return s;
  }
  std::mt19937& rng() { return rng_; }

 private:
  std::mt19937 rng_;
  std::vector<std::string> vocab_;
};

json entry(Words& w, int i) {
  static const char* apps[] = {"Google Chrome", "Firefox", "Slack", "Thunderbird", "Terminal", "Code", "Granola"};
  int64_t start = kStart + i * kStep;
  json e{{"t", "entry"},  {"start_ms", start},  {"end_ms", start + kStep}, {"app", apps[i % 7]},
         {"bundle", "b"}, {"title", w.text(5)}, {"dwell_s", 60},           {"linger_s", 20},
         {"changes", 2},  {"source", "ax"},     {"cont", false},           {"excerpt", w.text(70)}};
  if (i % 5 == 0) {
    e["items"] = json::array(
        {{{"kind", "email"}, {"from", w.text(2)}, {"subject", w.text(6)}, {"snippet", w.text(40)}, {"at", "Mon"}}});
  }
  return e;
}

// One year, built once for the search benchmarks, in memory-backed /dev/shm
// so that building it does not wait for 300,000 disk flushes. VESK_BENCH_YEAR
// names a year built before (kept, not rebuilt).
std::string yearPath() {
  if (const char* kept = std::getenv("VESK_BENCH_YEAR")) return kept;
  std::string dir = "/dev/shm/vesk-journal-bench-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  return dir + "/year.db";
}

journal::Store& year(std::string* path = nullptr) {
  static std::string p = yearPath();
  static journal::Store* store = [] {
    auto* s = new journal::Store(p);
    if (s->count() < kYear) {
      Words w(1);
      for (int i = 0; i < kYear; ++i) s->addEntry(entry(w, i));
    }
    return s;
  }();
  if (path) *path = p;
  return *store;
}

void BM_StoreEntry(benchmark::State& state) {
  std::string dir = benchDir();
  journal::Store store(dir + "/insert.db");
  Words w(2);
  int i = 0;
  std::vector<json> batch;
  for (int k = 0; k < 4096; ++k) batch.push_back(entry(w, k));
  for (auto _ : state) {
    json e = batch[static_cast<size_t>(i) % batch.size()];
    e["start_ms"] = kStart + i * kStep;  // each one new
    benchmark::DoNotOptimize(store.addEntry(e));
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StoreEntry)->Unit(benchmark::kMicrosecond)->MinTime(3)->UseRealTime();

// Search for one, two or three words as a user types them, over the year.
void BM_SearchYear(benchmark::State& state) {
  std::string path;
  journal::Store& store = year(&path);
  Words w(3);
  // Wall time, and the thread's own CPU time, which a loaded machine does not inflate.
  std::vector<double> ms, cpu;
  auto cpuMs = [] {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
  };
  int terms = static_cast<int>(state.range(0));
  for (auto _ : state) {
    journal::SearchQuery q;
    q.text = w.text(terms);
    auto t0 = std::chrono::steady_clock::now();
    double c0 = cpuMs();
    benchmark::DoNotOptimize(store.search(q));
    cpu.push_back(cpuMs() - c0);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p95_ms"] = ms[ms.size() * 95 / 100];
  std::sort(cpu.begin(), cpu.end());
  state.counters["cpu_p50_ms"] = cpu[cpu.size() / 2];
  state.counters["cpu_p95_ms"] = cpu[cpu.size() * 95 / 100];
  struct stat st {};
  ::stat(path.c_str(), &st);
  state.counters["entries"] = static_cast<double>(store.count());
  state.counters["db_mb_per_month"] = static_cast<double>(st.st_size) / 12 / (1 << 20);
}
BENCHMARK(BM_SearchYear)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(100);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(benchDir());
  std::filesystem::remove_all("/dev/shm/vesk-journal-bench-" + std::to_string(::getpid()));
  return 0;
}
