#include "engine/counters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "platform/basic/basic.h"

namespace {

// Figures set by the test.
struct FixedFigures : ProcessFigures {
  double cpu = 0;
  std::optional<int64_t> rss;
  double cpuSeconds() override { return cpu; }
  std::optional<int64_t> residentBytes() override { return rss; }
};

TEST(Counters, StatsLineRounding) {
  struct Case {
    double cpu, mb;
    double wantCpu, wantMb;
  } cases[] = {
      {12.34, 38.4, 12.3, 38}, {12.25, 38.5, 12.3, 39}, {0.04, 0, 0.0, 0}, {0.05, 0.49, 0.1, 0}, {250.0, 1.5, 250, 2},
  };
  FixedFigures figures;
  Counters c(figures, 0);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.cpu);
    nlohmann::json s = c.stats({k.cpu, k.mb});
    EXPECT_DOUBLE_EQ(s["cpu"].get<double>(), k.wantCpu);
    EXPECT_TRUE(s["rss_mb"].is_number_float());
    EXPECT_DOUBLE_EQ(s["rss_mb"].get<double>(), k.wantMb);
  }
}

TEST(Counters, StatsCarriesEveryCount) {
  FixedFigures figures;
  Counters c(figures, 0);
  c.seen = 1;
  c.processed = 2;
  c.axReads = 3;
  c.ocrRuns = 4;
  c.entries = 5;
  c.skippedPrivate = 6;
  c.skippedNeverLog = 7;
  c.skippedSecure = 8;
  nlohmann::json s = c.stats({});
  EXPECT_EQ(s.size(), 11u);
  EXPECT_EQ(s["t"], "stats");
  EXPECT_EQ(s["seen"], 1);
  EXPECT_EQ(s["processed"], 2);
  EXPECT_EQ(s["ax"], 3);
  EXPECT_EQ(s["ocr"], 4);
  EXPECT_EQ(s["entries"], 5);
  EXPECT_EQ(s["skipped_private"], 6);
  EXPECT_EQ(s["skipped_never_log"], 7);
  EXPECT_EQ(s["skipped_secure"], 8);
}

TEST(Counters, SampleIsFiniteAndMeasuresThisProcess) {
  SystemProcessFigures process;
  Counters c(process, 100);
  auto first = c.sample(100);  // no wall time passed: taken as a millisecond
  EXPECT_TRUE(std::isfinite(first.cpu));
  EXPECT_GE(first.cpu, 0);
  EXPECT_GT(first.mb, 0);    // a running test process has resident pages
  auto back = c.sample(50);  // a clock that went back
  EXPECT_TRUE(std::isfinite(back.cpu));
  EXPECT_GT(process.cpuSeconds(), 0);
}

// Each sample averages the CPU time used since the previous one over the wall
// time between them; memory is the current figure, 0 when it cannot be read.
TEST(Counters, SampleFromTheProcessFigures) {
  struct Step {
    double wall, cpu;
    std::optional<int64_t> rss;
    double wantCpu, wantMb;
  } steps[] = {
      {10, 1, 1048576, 10, 1},             // 1 s of CPU over 10 s
      {12, 3, 3 * 1048576 / 2, 100, 1.5},  // 2 s over 2 s: one whole core
      {12, 3, std::nullopt, 0, 0},         // no wall time passed: taken as a millisecond
      {11, 3.001, 0, 100, 0},              // a clock that went back: still finite
      {21, 3.001, 1048576, 0, 1},          // idle
  };
  FixedFigures figures;
  Counters c(figures, 0);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.wall);
    figures.cpu = s.cpu;
    figures.rss = s.rss;
    Counters::Sample got = c.sample(s.wall);
    EXPECT_NEAR(got.cpu, s.wantCpu, 1e-6);
    EXPECT_DOUBLE_EQ(got.mb, s.wantMb);
  }
}

}  // namespace
