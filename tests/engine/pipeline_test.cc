#include "engine/pipeline.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>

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

TEST(Pipeline, GatesStayBoundedDroppingTheLeastRecentlyRecognised) {
  std::unordered_map<std::string, Pipeline::OcrGate> gates;
  // A new title every three minutes for two days; every tenth key comes back at once.
  for (int i = 0; i < 960; ++i) {
    const std::string key = "app|title " + std::to_string(i);
    const double now = 180.0 * i;
    if (!gates.contains(key)) Pipeline::makeRoomForGate(gates);
    gates[key].recognised(now, 0);
    if (i % 10 == 0) gates[key].recognised(now + 1, 100);
    EXPECT_LE(gates.size(), Pipeline::kMaxGates);
  }
  EXPECT_EQ(gates.size(), Pipeline::kMaxGates);
  EXPECT_TRUE(gates.contains("app|title 959"));
  EXPECT_TRUE(gates.contains("app|title 448"));  // the 512 most recent survive
  EXPECT_FALSE(gates.contains("app|title 447"));
  EXPECT_EQ(gates["app|title 950"].backoff, Pipeline::kBackoff);

  // Room for a key already present is never asked for; a small bound drops the oldest.
  std::unordered_map<std::string, Pipeline::OcrGate> few{{"a", {5, 4}}, {"b", {1, 4}}, {"c", {3, 4}}};
  Pipeline::makeRoomForGate(few, 2);
  EXPECT_EQ(few.size(), 1u);
  EXPECT_TRUE(few.contains("a"));
}

TEST(Pipeline, PrivateWindowsForgetTheOldestBeyondTheBound) {
  Pipeline::PrivateWindows windows(3);
  for (uint32_t w : {10u, 11u, 10u, 12u}) windows.insert(w);
  EXPECT_EQ(windows.size(), 3u);
  windows.insert(13);
  EXPECT_EQ(windows.size(), 3u);
  EXPECT_FALSE(windows.contains(10));
  for (uint32_t w : {11u, 12u, 13u}) EXPECT_TRUE(windows.contains(w)) << w;

  Pipeline::PrivateWindows many;
  for (uint32_t w = 0; w < 100000; ++w) many.insert(w);
  EXPECT_EQ(many.size(), Pipeline::PrivateWindows::kMax);
  EXPECT_TRUE(many.contains(99999));
}

TEST(Pipeline, TerminalsAreRecognisedAsOneColumn) {
  struct Case {
    const char* bundle;
    const char* app;
    bool terminal;
  } cases[] = {
      {"xterm", "XTerm", true},                        // WM_CLASS, lower-cased by the identity layer
      {"org.gnome.Terminal", "Terminal", true},        // desktop id
      {"org.kde.konsole", "Konsole", true},            // desktop id
      {"org.wezfurlong.wezterm", "WezTerm", true},     // desktop id
      {"com.apple.Terminal", "Terminal", true},        // macOS bundle
      {"", "URxvt", true},                             // a name alone
      {"KITTY", "", true},                             // any case
      {"st-256color", "st-256color", true},            // executable
      {"foot", "foot", true},                          // Wayland app id
      {"org.example.Unknown", "Alacritty", true},      // the name knows it when the id does not
      {"org.mozilla.firefox", "Firefox", false},       // a browser
      {"org.gnome.TextEditor", "Text Editor", false},  // an editor
      {"terminal-notes", "Terminal Notes", false},     // a longer name is another application
      {"", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.bundle) + " / " + c.app);
    EXPECT_EQ(Pipeline::isTerminal(c.bundle, c.app), c.terminal);
    EXPECT_EQ(Pipeline::recognitionHints(c.bundle, c.app).singleColumn, c.terminal);
  }
}

}  // namespace
