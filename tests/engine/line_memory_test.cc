#include "engine/line_memory.h"

#include <gtest/gtest.h>

#include "text/text.h"

namespace {

using Lines = std::vector<std::string>;

TEST(LineMemory, DedupeTable) {
  const std::string long500(500, 'x');
  struct Case {
    const char* name;
    Lines in;
    Lines want;
    std::vector<size_t> from;  // where each wanted line came from in `in`
  } cases[] = {
      {"spaces collapse and case is ignored; short lines go",
       {"  Hello   world  ", "hello world", "Hi"},
       {"Hello world"},
       {0}},
      {"no letter or digit", {"----", "…", "a1b"}, {"a1b"}, {2}},
      {"a tab stays where it is", {"one\ttwo  three"}, {"one\ttwo three"}, {0}},
      {"long lines are cut to 420 characters and an ellipsis", {long500}, {std::string(420, 'x') + "…"}, {0}},
      {"canonically equivalent lines are one line",
       {"Caf\u00e9 menu", "Cafe\u0301 menu", "Tea menu"},
       {"Caf\u00e9 menu", "Tea menu"},
       {0, 2}},
      {"characters, not bytes, count towards three",
       {"\u00e9\u00e9", "\u00e9\u00e9\u00e9"},
       {"\u00e9\u00e9\u00e9"},
       {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LineMemory m;
    EXPECT_EQ(m.dedupe(c.in, "com.example"), c.want);
    std::vector<size_t> from = {99};
    EXPECT_EQ(m.dedupe(c.in, "com.example", &from), c.want);
    EXPECT_EQ(from, c.from);
  }
}

TEST(LineMemory, DedupeChangesNothing) {
  LineMemory m;
  Lines in = {"first line", "second line"};
  EXPECT_EQ(m.dedupe(in, "app"), in);
  EXPECT_EQ(m.dedupe(in, "app"), in);
  EXPECT_EQ(m.size("app"), 0u);
}

TEST(LineMemory, RememberedLinesAreDroppedPerApplication) {
  LineMemory m;
  m.remember("Quarterly report", "com.a");
  EXPECT_TRUE(m.dedupe({"quarterly   REPORT"}, "com.a").empty());
  EXPECT_EQ(m.dedupe({"Quarterly report"}, "com.b").size(), 1u);
  // Bundle identifiers are keys under canonical equivalence, but not case-folded.
  m.remember("R\u00e9sum\u00e9", "org.caf\u00e9");
  EXPECT_TRUE(m.dedupe({"R\u00e9sum\u00e9"}, "org.cafe\u0301").empty());
  EXPECT_EQ(m.dedupe({"R\u00e9sum\u00e9"}, "ORG.CAF\u00c9").size(), 1u);
}

TEST(LineMemory, ACutLineHasTheFingerprintOfTheWholeLine) {
  LineMemory m;
  const std::string line(500, 'q');
  Lines cut = m.dedupe({line}, "app");
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(text::length(cut[0]), 421);
  m.remember(cut[0], "app");
  EXPECT_TRUE(m.dedupe({line}, "app").empty());
}

TEST(LineMemory, ForgetGivesLinesBack) {
  LineMemory m;
  m.remember("a line to forget", "app");
  m.forget({"a line to forget"}, "app");
  EXPECT_EQ(m.dedupe({"a line to forget"}, "app").size(), 1u);
  m.forget({"anything"}, "unknown.app");  // no memory: nothing happens
  EXPECT_EQ(m.size("unknown.app"), 0u);
}

TEST(LineMemory, EvictsTheOldestTwoThousandPastSixThousand) {
  LineMemory m;
  auto line = [](int i) { return "line number " + std::to_string(i); };
  for (int i = 1; i <= 6001; ++i) m.remember(line(i), "app");
  EXPECT_EQ(m.size("app"), 4001u);
  for (int i : {1, 1000, 2000}) EXPECT_EQ(m.dedupe({line(i)}, "app").size(), 1u) << i;
  for (int i : {2001, 4000, 6001}) EXPECT_TRUE(m.dedupe({line(i)}, "app").empty()) << i;
}

TEST(LineMemory, AForgottenLineRememberedAgainIsQueuedTwice) {
  LineMemory m;
  m.remember("line zero", "app");
  m.forget({"line zero"}, "app");
  for (int i = 1; i <= 1999; ++i) m.remember("filler " + std::to_string(i), "app");
  m.remember("line zero", "app");  // queued again, behind the fillers
  for (int i = 2000; i <= 6000; ++i) m.remember("filler " + std::to_string(i), "app");
  // The first eviction removes its older queue position, and with it the print.
  EXPECT_EQ(m.dedupe({"line zero"}, "app").size(), 1u);
}

TEST(LineMemory, KeepsABoundedNumberOfApplicationsDroppingTheLeastRecent) {
  LineMemory memory;
  memory.remember("kept all along", "com.example.Mail");
  for (size_t i = 0; i < 3 * LineMemory::kMaxApplications; ++i) {
    memory.remember("a line of app " + std::to_string(i), "org.example.App" + std::to_string(i));
    memory.remember("another line", "com.example.Mail");  // in use the whole time
    EXPECT_LE(memory.applications(), LineMemory::kMaxApplications);
  }
  EXPECT_EQ(memory.applications(), LineMemory::kMaxApplications);
  EXPECT_EQ(memory.size("com.example.Mail"), 2u);
  EXPECT_EQ(memory.size("org.example.App0"), 0u);
  const std::string last = "org.example.App" + std::to_string(3 * LineMemory::kMaxApplications - 1);
  EXPECT_EQ(memory.size(last), 1u);
  // A dropped application starts again with nothing taken.
  EXPECT_EQ(memory.dedupe({"a line of app 0"}, "org.example.App0"), std::vector<std::string>{"a line of app 0"});
}

}  // namespace
