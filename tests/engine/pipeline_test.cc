#include "engine/pipeline.h"

#include <gtest/gtest.h>

#include "text/text.h"

namespace {

TEST(Pipeline, SourceLabels) {
  struct Case {
    int64_t axChars;
    bool recognised;
    const char* want;
  } cases[] = {
      {0, false, "title"}, {1, false, "ax"}, {0, true, "ocr"}, {39, true, "ocr"}, {40, true, "ax+ocr"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(Pipeline::sourceLabel(c.axChars, c.recognised), c.want);
  }
}

TEST(Pipeline, RecognitionBacksOffWhileItFindsLittle) {
  Pipeline::OcrGate gate;
  EXPECT_TRUE(gate.due(0));  // a key without an entry is always due
  double t = 1000;
  std::vector<double> gaps;
  for (int i = 0; i < 5; ++i) {
    gate.recognised(t, 10);
    gaps.push_back(gate.backoff);
    EXPECT_FALSE(gate.due(t + gate.backoff - 0.5));
    EXPECT_TRUE(gate.due(t + gate.backoff));
    t += gate.backoff;
  }
  EXPECT_EQ(gaps, (std::vector<double>{8, 16, 32, 60, 60}));
  gate.recognised(t, 40);
  EXPECT_EQ(gate.backoff, 4);
}

// A line of exactly `n` characters, distinct per `tag`.
std::string line(int n, char tag) { return std::string(1, tag) + std::string(static_cast<size_t>(n - 1), 'x'); }

TEST(Pipeline, ExcerptTakesLongLinesFirstWithinTheBudget) {
  LineMemory memory;
  Visit v = Visit::open("App", "com.app", "Doc", 0);
  const std::vector<std::string> fresh = {line(421, 'a'), line(421, 'b'), line(400, 'c'), line(300, 'd'),
                                          line(20, 'e'),  line(27, 'f'),  line(15, 'g')};
  Pipeline::takeExcerpt(v, fresh, 1200, memory);
  std::vector<int64_t> lengths;
  for (const auto& l : v.lines) lengths.push_back(text::length(l));
  EXPECT_EQ(lengths, (std::vector<int64_t>{421, 421, 300, 20, 27}));
  EXPECT_EQ(v.chars, 1189);
  EXPECT_EQ(memory.dedupe({fresh[2]}, "com.app").size(), 1u);  // the long misfit stays new
  EXPECT_TRUE(memory.dedupe({fresh[6]}, "com.app").empty());   // the short misfit counts as taken
  EXPECT_TRUE(memory.dedupe({fresh[0]}, "com.app").empty());
}

TEST(Pipeline, ExcerptStopsAtTheBudgetAcrossProcessings) {
  LineMemory memory;
  Visit v = Visit::open("App", "com.app", "Doc", 0);
  v.chars = 1190;
  Pipeline::takeExcerpt(v, {line(10, 'a'), line(11, 'b')}, 1200, memory);
  ASSERT_EQ(v.lines.size(), 1u);
  EXPECT_EQ(v.chars, 1200);
}

}  // namespace
