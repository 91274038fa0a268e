// The one-shot recogniser's rules over fake services: order, filters, labels,
// title and the result line.
#include "oneshot/oneshot.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using OneShotOCR::Line;

TextObservation observation(std::string text, float confidence, double midY, double minX, double height = 0.02) {
  return {{minX, midY - height / 2, 0.2, height}, {{std::move(text), confidence}}};
}

std::vector<std::string> texts(const std::vector<Line>& lines) {
  std::vector<std::string> out;
  for (const Line& l : lines) out.push_back(l.text);
  return out;
}

TEST(OneShotLines, ReadingOrderFiltersAndTrimming) {
  struct Case {
    const char* name;
    std::vector<TextObservation> observations;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"centres 0.01 apart share a row, read left to right",
       {observation("right", 0.9f, 0.505, 0.5), observation("left", 0.9f, 0.495, 0.1)},
       {"left", "right"}},
      {"centres 0.02 apart are rows, read top down",
       {observation("lower", 0.9f, 0.48, 0.1), observation("upper", 0.9f, 0.5, 0.5)},
       {"upper", "lower"}},
      {"equal lines keep the recogniser's order",
       {observation("first", 0.9f, 0.5, 0.2), observation("second", 0.9f, 0.5, 0.2)},
       {"first", "second"}},
      {"confidence must exceed 0.3",
       {observation("at", 0.3f, 0.9, 0.1), observation("above", 0.31f, 0.8, 0.1)},
       {"above"}},
      {"trimmed of tabs and spaces; blank lines go",
       {observation("\t padded \u3000", 0.9f, 0.9, 0.1), observation(" \t ", 0.9f, 0.8, 0.1),
        observation("", 0.9f, 0.7, 0.1)},
       {"padded"}},
      {"an observation without candidates is skipped",
       {{{0.1, 0.5, 0.2, 0.02}, {}}, observation("kept", 0.5f, 0.2, 0.1)},
       {"kept"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(texts(OneShotOCR::lines(c.observations)), c.expected);
  }
}

TEST(OneShotLines, KeepsGeometry) {
  const std::vector<Line> lines = OneShotOCR::lines({{{0.25, 0.4, 0.3, 0.1}, {{"word", 0.8f}}}});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_DOUBLE_EQ(lines[0].height, 0.1);
  EXPECT_DOUBLE_EQ(lines[0].midY, 0.45);
  EXPECT_DOUBLE_EQ(lines[0].minX, 0.25);
}

TEST(OneShotLabels, ExclusionsUnderscoresAndLimit) {
  struct Case {
    const char* name;
    std::vector<Classification> classes;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"underscore becomes a space", {{"golden_retriever", 0.8f}}, {"golden retriever"}},
      {"excluded even when confident; the next moves up",
       {{"text", 0.9f}, {"document", 0.7f}, {"font", 0.95f}, {"screenshot", 0.6f}},
       {"document", "screenshot"}},
      {"at most three", {{"a", 0.9f}, {"b", 0.9f}, {"c", 0.9f}, {"d", 0.9f}}, {"a", "b", "c"}},
      {"confidence must exceed 0.3", {{"low", 0.3f}, {"high", 0.31f}}, {"high"}},
      {"identifiers compared exactly", {{"Text", 0.9f}, {"numbers", 0.9f}}, {"Text", "numbers"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OneShotOCR::labels(c.classes), c.expected);
  }
}

TEST(OneShotUsable, Table) {
  struct Case {
    const char* text;
    bool usable;
  };
  const Case cases[] = {
      {"Invoice", true},
      {"ab", false},          // two letters
      {"12:45", false},       // clock time
      {"9.30 pm", false},     // clock time, any case
      {"9:30PM", false},      //
      {"12:45 Lunch", true},  // more than a time
      {"https://example.com/path", false},
      {"www.example.com", false},
      {"see https://example.com", true},
      {"HTTPS://EXAMPLE.COM", true},  // the address test is case-sensitive
      {"1234567890", false},
      {"a1 b2 c3 d4", false},  // 4 letters of 11 characters
      {"abc 1", true},         // 3 of 5
      {"ab 12", false},        // 2 letters
      {"\u00e9t\u00e9 \u00e0 Paris", true},
      {"Re\u0301sume\u0301 2024", true},  // combining marks: one character each
      {"\u65e5\u672c\u8a9e", true},       // ideographs are Alphabetic
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(OneShotOCR::usable(c.text), c.usable);
  }
}

TEST(OneShotTitle, Table) {
  struct Case {
    const char* name;
    std::vector<Line> lines;  // in reading order
    std::string expected;
  };
  const std::string sixty(60, 'a');
  const std::vector<Case> cases = {
      {"nothing usable", {{"12:45", 0.05, 0.9, 0.1}, {"42", 0.05, 0.8, 0.1}}, ""},
      {"no lines", {}, ""},
      {"large heading above a smaller name",
       {{"Invoice", 0.08, 0.9, 0.1}, {"Acme Corporation", 0.06, 0.8, 0.1}, {"Total due", 0.03, 0.5, 0.1}},
       "Invoice \u2014 Acme Corporation"},
      {"the smaller line first when it is higher",
       {{"Acme Corporation", 0.06, 0.9, 0.1}, {"Invoice", 0.08, 0.8, 0.1}},
       "Acme Corporation \u2014 Invoice"},
      {"a heading of 22 characters stands alone",
       {{"Quarterly Budget Plans", 0.08, 0.9, 0.1}, {"Acme Corporation", 0.06, 0.8, 0.1}},
       "Quarterly Budget Plans"},
      {"21 characters still take a second line",
       {{"Quarterly Budget Plan", 0.08, 0.9, 0.1}, {"Acme", 0.06, 0.8, 0.1}},
       "Quarterly Budget Plan \u2014 Acme"},
      {"heights within 0.004 count as equal: the higher wins",
       {{"Upper line", 0.050, 0.9, 0.1}, {"Lower line", 0.053, 0.6, 0.1}},
       "Upper line \u2014 Lower line"},
      {"a repeat in another case is passed over",
       {{"Inbox", 0.08, 0.9, 0.1}, {"INBOX", 0.06, 0.8, 0.1}, {"Drafts", 0.05, 0.7, 0.1}},
       "Inbox \u2014 Drafts"},
      {"only a repeat: the main line alone", {{"Inbox", 0.08, 0.9, 0.1}, {"inbox", 0.06, 0.8, 0.1}}, "Inbox"},
      {"clock times, addresses and digit runs are skipped",
       {{"09:41", 0.2, 0.95, 0.1},
        {"https://mail.example.com", 0.15, 0.9, 0.1},
        {"123456", 0.12, 0.85, 0.1},
        {"a1 b2 c3 d4", 0.11, 0.8, 0.1},
        {"Messages", 0.05, 0.7, 0.1}},
       "Messages"},
      {"lines in the lower part only when none is above",
       {{"Footer notes", 0.05, 0.3, 0.1}, {"Small print", 0.03, 0.1, 0.1}},
       "Footer notes \u2014 Small print"},
      {"a line above 0.35 beats a taller one below",
       {{"Header", 0.03, 0.5, 0.1}, {"Giant footer", 0.2, 0.2, 0.1}},
       "Header"},
      {"midY of exactly 0.35 counts as lower", {{"Boundary", 0.05, 0.35, 0.1}, {"Top", 0.01, 0.36, 0.1}}, "Top"},
      {"a title over 60 characters is cut at a word boundary",
       {{"The quick brown fox jumps over the lazy dog and keeps running far", 0.08, 0.9, 0.1}},
       "The quick brown fox jumps over the lazy dog and keeps\u2026"},
      {"60 characters are kept whole", {{sixty, 0.08, 0.9, 0.1}}, sixty},
      {"a long title without spaces is cut at 59 characters",
       {{sixty + "b", 0.08, 0.9, 0.1}},
       std::string(59, 'a') + "\u2026"},
      {"the joined title is cut too",
       {{"Invoice", 0.08, 0.9, 0.1}, {"Acme Corporation International Holdings Limited of Somewhere", 0.06, 0.8, 0.1}},
       "Invoice \u2014 Acme Corporation International Holdings Limited\u2026"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OneShotOCR::title(c.lines), c.expected);
  }
}

// ---- the result line over fake services ------------------------------------

class FakeImages : public ImageFiles {
 public:
  std::optional<Image> file;
  bool scalingFails = false;
  std::vector<std::pair<int32_t, int32_t>> scaledTo;

  std::optional<Image> firstImage(const std::string&) override { return file; }
  std::optional<Image> scaled(const Image&, int32_t width, int32_t height) override {
    scaledTo.emplace_back(width, height);
    if (scalingFails) return std::nullopt;
    return Image{width, height, {}};
  }
};

class FakeRecognizer : public TextRecognizer {
 public:
  Recognition answer;
  std::vector<std::pair<int32_t, int32_t>> seen;
  bool askedToClassify = false;

  Recognition recognize(const Image& image, bool classify) override {
    seen.emplace_back(image.width, image.height);
    askedToClassify = classify;
    return answer;
  }
};

class FakeClock : public Clock {
 public:
  double t = 1000.0;
  double step = 0.0;  // added on every reading
  double now() override {
    const double v = t;
    t += step;
    return v;
  }
  void sleep(double seconds) override { t += seconds; }
};

struct Services {
  FakeImages images;
  FakeRecognizer recognizer;
  FakeClock clock;
  Wire::Message run(int& status) { return OneShotOCR::result("any.png", images, recognizer, clock, status); }
};

TEST(OneShotResult, DownscalesOnlyAboveTheLimit) {
  struct Case {
    int32_t width, height;
    std::pair<int32_t, int32_t> recognised;
  };
  const Case cases[] = {
      {6400, 1000, {3200, 500}},
      {3200, 3200, {3200, 3200}},
      {1000, 6401, {499, 3200}},
      {1, 5000, {1, 3200}},  // never below one pixel
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    Services s;
    s.images.file = Image{c.width, c.height, {}};
    int status = -1;
    EXPECT_EQ(s.run(status)["ok"], true);
    ASSERT_EQ(s.recognizer.seen.size(), 1u);
    EXPECT_EQ(s.recognizer.seen[0], c.recognised);
  }
}

TEST(OneShotResult, FailedDownscaleKeepsTheFullImage) {
  Services s;
  s.images.file = Image{6400, 1000, {}};
  s.images.scalingFails = true;
  int status = -1;
  EXPECT_EQ(s.run(status)["ok"], true);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(s.recognizer.seen.size(), 1u);
  EXPECT_EQ(s.recognizer.seen[0], (std::pair<int32_t, int32_t>{6400, 1000}));
}

TEST(OneShotResult, FullLine) {
  Services s;
  s.images.file = Image{800, 600, {}};
  s.recognizer.answer.text = {observation("Acme Corporation", 0.9f, 0.8, 0.1, 0.06),
                              observation("  Invoice ", 0.9f, 0.9, 0.1, 0.08), observation("noise", 0.2f, 0.5, 0.1)};
  s.recognizer.answer.classes = {{"text", 0.9f}, {"paper_document", 0.5f}};
  s.clock.step = 0.01239;  // two readings: start and "lines ready"
  int status = -1;
  const Wire::Message line = s.run(status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(s.recognizer.askedToClassify);
  const Wire::Message expected = {{"ok", true},
                                  {"text", "Invoice\nAcme Corporation"},
                                  {"lines", {"Invoice", "Acme Corporation"}},
                                  {"title", "Invoice \u2014 Acme Corporation"},
                                  {"labels", {"paper document"}},
                                  {"ms", 12}};
  EXPECT_EQ(line, expected) << line.dump();
}

TEST(OneShotResult, NoTextIsANormalResult) {
  Services s;
  s.images.file = Image{100, 100, {}};
  int status = -1;
  const Wire::Message line = s.run(status);
  EXPECT_EQ(status, 0);
  const Wire::Message expected = {
      {"ok", true}, {"text", ""}, {"lines", Wire::Message::array()}, {"title", ""}, {"labels", Wire::Message::array()},
      {"ms", 0}};
  EXPECT_EQ(line, expected) << line.dump();
}

TEST(OneShotResult, Failures) {
  {
    Services s;  // no image
    int status = -1;
    EXPECT_EQ(s.run(status), (Wire::Message{{"ok", false}, {"why", "could not read image"}}));
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(s.recognizer.seen.empty());
  }
  {
    Services s;
    s.images.file = Image{100, 100, {}};
    s.recognizer.answer.error = "could not load the model";
    s.recognizer.answer.text = {observation("ignored", 0.9f, 0.5, 0.1)};
    int status = -1;
    EXPECT_EQ(s.run(status), (Wire::Message{{"ok", false}, {"why", "vision failed: could not load the model"}}));
    EXPECT_EQ(status, 1);
  }
}

}  // namespace
