#include "engine/counters.h"

#include <gtest/gtest.h>

namespace {

TEST(Counters, StatsLineRounding) {
  struct Case {
    double cpu, mb;
    double wantCpu, wantMb;
  } cases[] = {
      {12.34, 38.4, 12.3, 38}, {12.25, 38.5, 12.3, 39}, {0.04, 0, 0.0, 0}, {0.05, 0.49, 0.1, 0}, {250.0, 1.5, 250, 2},
  };
  Counters c(0);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.cpu);
    nlohmann::json s = c.stats({k.cpu, k.mb});
    EXPECT_DOUBLE_EQ(s["cpu"].get<double>(), k.wantCpu);
    EXPECT_TRUE(s["rss_mb"].is_number_float());
    EXPECT_DOUBLE_EQ(s["rss_mb"].get<double>(), k.wantMb);
  }
}

TEST(Counters, StatsCarriesEveryCount) {
  Counters c(0);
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
  Counters c(100);
  auto first = c.sample(100);  // no wall time passed: taken as a millisecond
  EXPECT_TRUE(std::isfinite(first.cpu));
  EXPECT_GE(first.cpu, 0);
  EXPECT_GT(first.mb, 0);    // a running test process has resident pages
  auto back = c.sample(50);  // a clock that went back
  EXPECT_TRUE(std::isfinite(back.cpu));
  EXPECT_GT(Counters::cpuSeconds(), 0);
}

}  // namespace
