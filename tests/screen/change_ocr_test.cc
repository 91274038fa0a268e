#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "screen/change_ocr.h"

namespace {

using OCR::Band;

constexpr int32_t kWidth = 200;

// A white picture with "lines of text": runs of rows holding a pattern of dark
// strokes that depends on the line's word, 10 rows high with 4 blank rows between.
struct Page {
  std::vector<std::string> words;
  int32_t height = 0;
};

Image draw(const Page& page) {
  Image image{kWidth, page.height, std::vector<uint8_t>(static_cast<size_t>(kWidth) * page.height * 4, 255)};
  for (size_t i = 0; i < page.words.size(); ++i) {
    const std::string& word = page.words[i];
    if (word.empty()) continue;
    const uint64_t seed = std::hash<std::string>{}(word);
    const int32_t top = 4 + static_cast<int32_t>(i) * 14;
    for (int32_t y = top; y < top + 10 && y < page.height; ++y) {
      for (int32_t x = 10; x < kWidth - 10; ++x) {
        if (((seed >> ((x + y) % 61)) & 1u) == 0) continue;
        uint8_t* p = &image.rgba[(static_cast<size_t>(y) * kWidth + x) * 4];
        p[0] = p[1] = p[2] = 0;
      }
    }
  }
  return image;
}

Page page(std::vector<std::string> words) {
  const int32_t height = 8 + static_cast<int32_t>(words.size()) * 14;
  return {std::move(words), height};
}

// Reads any picture the way a recogniser would read `draw`'s: one observation
// per run of rows with ink, named by a fingerprint of its inked pixels (so a
// piece with more or less blank around it reads the same).
class RowReader : public TextRecognizer {
 public:
  Recognition recognize(const Image& image, bool) override {
    ++calls;
    rows += image.height;
    Recognition r;
    const size_t stride = static_cast<size_t>(image.width) * 4;
    auto inked = [&](int32_t y) {
      for (size_t i = 0; i < stride; ++i) {
        if (image.rgba[y * stride + i] != 255) return true;
      }
      return false;
    };
    for (int32_t y = 0; y < image.height;) {
      if (!inked(y)) {
        ++y;
        continue;
      }
      int32_t end = y;
      while (end < image.height && inked(end)) ++end;
      size_t left = stride, right = 0;
      for (int32_t row = y; row < end; ++row) {
        for (size_t i = 0; i < stride; ++i) {
          if (image.rgba[row * stride + i] == 255) continue;
          left = std::min(left, i / 4 * 4);
          right = std::max(right, i / 4 * 4 + 4);
        }
      }
      std::string pixels;
      for (int32_t row = y; row < end; ++row) {
        pixels.append(reinterpret_cast<const char*>(image.rgba.data()) + row * stride + left, right - left);
      }
      const double h = image.height, w = image.width;
      r.text.push_back({{left / 4 / w, 1.0 - end / h, (right - left) / 4 / w, (end - y) / h},
                        {{std::to_string(std::hash<std::string>{}(pixels)), 0.9f}}});
      y = end;
    }
    return r;
  }
  int calls = 0;
  int64_t rows = 0;
};

class StillClock : public Clock {
 public:
  double now() override { return 100; }
  void sleep(double) override {}
};

TEST(ChangeBands, GrowToBlankRowsAndOverKnownLines) {
  struct Case {
    const char* name;
    std::vector<std::string> before, after;
    std::vector<Band> known;
    std::optional<std::vector<std::pair<int32_t, int32_t>>> rows;  // of each band
  };
  // Line i covers rows 4 + 14i .. 14 + 14i; the blank rows between are 14 + 14i .. 18 + 14i.
  const Case cases[] = {
      {"nothing changed", {"a", "b", "c"}, {"a", "b", "c"}, {}, std::vector<std::pair<int32_t, int32_t>>{}},
      {"one line: the line and its blank rows",
       {"a", "b", "c"},
       {"a", "x", "c"},
       {},
       std::vector<std::pair<int32_t, int32_t>>{{14, 32}}},
      {"two lines apart: two bands",
       {"a", "b", "c", "d", "e"},
       {"x", "b", "c", "d", "y"},
       {},
       std::vector<std::pair<int32_t, int32_t>>{{0, 18}, {56, 74}}},
      {"neighbours: one band",
       {"a", "b", "c", "d"},
       {"a", "x", "y", "d"},
       {},
       std::vector<std::pair<int32_t, int32_t>>{{14, 46}}},
      {"a known line reaching into the change is read again",
       {"a", "b", "c", "d"},
       {"a", "x", "c", "d"},
       {{15, 40, 0, kWidth}},
       std::vector<std::pair<int32_t, int32_t>>{{14, 46}}},
      {"a line that appears", {"a", "", "c"}, {"a", "b", "c"}, {}, std::vector<std::pair<int32_t, int32_t>>{{14, 32}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Image before = draw(page(c.before)), after = draw(page(c.after));
    const auto bands = OCR::changedBands(after, OCR::rowHashes(before), OCR::rowHashes(after), c.known, 4);
    ASSERT_EQ(bands.has_value(), c.rows.has_value());
    if (!bands) continue;
    std::vector<std::pair<int32_t, int32_t>> rows;
    for (const Band& b : *bands) {
      rows.emplace_back(b.top, b.bottom);
      EXPECT_LE(b.left, 10);  // the whole line, which starts 10 pixels in
      EXPECT_GE(b.right, kWidth - 10);
    }
    EXPECT_EQ(rows, *c.rows);
  }
}

TEST(ChangeBands, NoBlankRowNearAChangeMeansReadingEverything) {
  Image noisy{kWidth, 300, std::vector<uint8_t>(static_cast<size_t>(kWidth) * 300 * 4)};
  for (size_t i = 0; i < noisy.rgba.size(); ++i) noisy.rgba[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
  Image changed = noisy;
  changed.rgba[150 * kWidth * 4 + 40] ^= 0xff;
  EXPECT_FALSE(OCR::changedBands(changed, OCR::rowHashes(noisy), OCR::rowHashes(changed), {}));
  // Pictures of another height cannot be compared row by row.
  EXPECT_FALSE(OCR::changedBands(changed, OCR::rowHashes(draw(page({"a"}))), OCR::rowHashes(changed), {}));
}

TEST(ChangeReader, ReadsOnlyChangesAndGivesWhatAFullReadingGives) {
  struct Case {
    const char* name;
    std::vector<std::string> before, after;
    bool partial;
  };
  const std::vector<std::string> base = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"};
  auto with = [&](size_t at, const std::string& word) {
    std::vector<std::string> w = base;
    w[at] = word;
    return w;
  };
  const Case cases[] = {
      {"same picture", base, base, true},
      {"first line", base, with(0, "ALPHA"), true},
      {"a middle line", base, with(4, "12:00:01"), true},
      {"last line", base, with(7, "omega"), true},
      {"a line cleared", base, with(3, ""), true},
      {"most lines", base, {"1", "2", "3", "4", "5", "6", "eta", "theta"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RowReader reader;
    StillClock clock;
    OCR::ChangeReader changes;
    const Image before = draw(page(c.before)), after = draw(page(c.after));
    changes.recognise(reader, clock, "w", before);
    EXPECT_FALSE(changes.lastPartial());
    reader.rows = 0;
    const OCR::Result read = changes.recognise(reader, clock, "w", after);
    EXPECT_EQ(changes.lastPartial(), c.partial);
    if (c.partial) {
      EXPECT_LT(reader.rows, after.height / 2);
    }

    RowReader full;
    EXPECT_EQ(read.lines, OCR::recognise(full, clock, after).lines);
  }
}

TEST(ChangeReader, KeepsTheLastFewWindowsAndComparesOnlyEqualSizes) {
  RowReader reader;
  StillClock clock;
  OCR::ChangeReader changes(2);
  const Image a = draw(page({"a", "b", "c"})), b = draw(page({"d", "e", "f"})), c = draw(page({"g", "h", "i"}));
  changes.recognise(reader, clock, "A", a);
  changes.recognise(reader, clock, "B", b);
  changes.recognise(reader, clock, "A", a);
  EXPECT_TRUE(changes.lastPartial());
  changes.recognise(reader, clock, "C", c);  // B is the least recently read: it goes
  changes.recognise(reader, clock, "B", b);
  EXPECT_FALSE(changes.lastPartial());
  changes.recognise(reader, clock, "B", draw(page({"d", "e", "f", "g"})));  // taller
  EXPECT_FALSE(changes.lastPartial());
}

// A recogniser that fails on pictures of some sizes.
class Failing : public RowReader {
 public:
  Recognition recognize(const Image& image, bool classify) override {
    if (image.height < failBelow) return {{}, {}, std::string("failed")};
    return RowReader::recognize(image, classify);
  }
  int32_t failBelow = 0;
};

TEST(ChangeReader, AFailedBandFallsBackToTheWholePicture) {
  Failing reader;
  StillClock clock;
  OCR::ChangeReader changes;
  const Image before = draw(page({"a", "b", "c", "d", "e"})), after = draw(page({"a", "b", "x", "d", "e"}));
  changes.recognise(reader, clock, "w", before);
  reader.failBelow = 40;  // every band
  const OCR::Result read = changes.recognise(reader, clock, "w", after);
  EXPECT_FALSE(changes.lastPartial());
  RowReader full;
  EXPECT_EQ(read.lines, OCR::recognise(full, clock, after).lines);
}

// Lines of two columns, as a terminal's `ls -l` or a two-pane window shows them:
// the left field 10..80 and the right one 120..190 pixels across, with a blank
// gutter between wider than a space between words.
Image twoColumns(const std::vector<std::pair<std::string, std::string>>& rows) {
  std::vector<std::string> left, right;
  for (const auto& [l, r] : rows) {
    left.push_back(l);
    right.push_back(r);
  }
  Image image = draw(page(left));
  const Image other = draw(page(right));
  for (int32_t y = 0; y < image.height; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      const size_t at = (static_cast<size_t>(y) * kWidth + x) * 4;
      const bool leftField = x >= 10 && x < 80, rightField = x >= 120 && x < 190;
      for (size_t k = 0; k < 4; ++k) {
        image.rgba[at + k] = leftField ? image.rgba[at + k] : rightField ? other.rgba[at + k] : 255;
      }
    }
  }
  return image;
}

// Notes the hints of every picture it is given and how wide each was.
class HintReader : public RowReader {
 public:
  using RowReader::recognize;
  Recognition recognize(const Image& image, bool classify, const RecognitionHints& hints) override {
    singleColumn.push_back(hints.singleColumn);
    widths.push_back(image.width);
    return RowReader::recognize(image, classify);
  }
  std::vector<bool> singleColumn;
  std::vector<int32_t> widths;
};

TEST(ChangeReader, ATerminalsChangedRowsAreReadWholeWithItsHints) {
  const Image before = twoColumns({{"a", "b"}, {"c", "d"}, {"e", "f"}, {"g", "h"}});
  const Image after = twoColumns({{"a", "b"}, {"c", "d"}, {"e", "changed"}, {"g", "h"}});
  // Without the hint a change in the right field is read in the right field alone.
  const auto columns = OCR::changedBands(after, OCR::rowHashes(before), OCR::rowHashes(after), {});
  ASSERT_TRUE(columns);
  ASSERT_EQ(columns->size(), 1u);
  EXPECT_GE(columns->front().left, 100);
  // With it, across the whole width, gutters and all.
  const auto rows = OCR::changedBands(after, OCR::rowHashes(before), OCR::rowHashes(after), {}, OCR::kBandMargin, true);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().left, 0);
  EXPECT_EQ(rows->front().right, kWidth);
  EXPECT_EQ(rows->front().top, columns->front().top);

  struct Case {
    const char* name;
    bool terminal;
  } cases[] = {{"terminal", true}, {"other window", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HintReader reader;
    StillClock clock;
    OCR::ChangeReader changes;
    RecognitionHints hints;
    hints.singleColumn = c.terminal;
    changes.recognise(reader, clock, "w", before, hints);
    const OCR::Result read = changes.recognise(reader, clock, "w", after, hints);
    EXPECT_TRUE(changes.lastPartial());
    EXPECT_EQ(reader.singleColumn, std::vector<bool>(2, c.terminal));  // the whole picture, then one band
    ASSERT_EQ(reader.widths.size(), 2u);
    if (c.terminal) {
      EXPECT_EQ(reader.widths[1], kWidth);
    }
    HintReader full;
    EXPECT_EQ(read.lines, OCR::recognise(full, clock, after, hints).lines);
    EXPECT_EQ(full.singleColumn, std::vector<bool>{c.terminal});
  }
}

// Two panes parted by a thin rule down the middle, as tmux draws them.
Image besideARule(const std::vector<std::pair<std::string, std::string>>& rows) {
  Image image = twoColumns(rows);
  for (int32_t y = 0; y < image.height; ++y) {
    uint8_t* p = &image.rgba[(static_cast<size_t>(y) * kWidth + 100) * 4];
    p[0] = p[1] = p[2] = 0;
  }
  return image;
}

// A terminal's panes are read one by one, so that a row of one never joins the
// row beside it; a change in one pane reads the changed rows again pane by pane,
// with the lines a whole read gives.
TEST(ChangeReader, ATerminalsPanesAreReadApart) {
  const Image before = besideARule({{"a", "b"}, {"c", "d"}, {"e", "f"}, {"g", "h"}, {"i", "j"}});
  const Image after = besideARule({{"a", "b"}, {"c", "d"}, {"e", "changed"}, {"g", "h"}, {"i", "j"}});
  StillClock clock;
  RecognitionHints terminal;
  terminal.singleColumn = true;

  HintReader reader;
  OCR::ChangeReader changes;
  const OCR::Result first = changes.recognise(reader, clock, "w", before, terminal);
  EXPECT_EQ(reader.widths, (std::vector<int32_t>{100, 99}));
  // Five rows in each pane, the left pane's first, as each pane alone reads.
  const auto alone = [&](const std::vector<std::pair<std::string, std::string>>& rows) {
    HintReader one;
    OCR::ChangeReader reader;
    return reader.recognise(one, clock, "w", besideARule(rows), terminal).lines;
  };
  std::vector<std::string> panes = alone({{"a", ""}, {"c", ""}, {"e", ""}, {"g", ""}, {"i", ""}});
  for (const std::string& line : alone({{"", "b"}, {"", "d"}, {"", "f"}, {"", "h"}, {"", "j"}})) panes.push_back(line);
  EXPECT_EQ(first.lines, panes);
  reader.widths.clear();
  const OCR::Result second = changes.recognise(reader, clock, "w", after, terminal);
  EXPECT_TRUE(changes.lastPartial());
  EXPECT_EQ(reader.widths, (std::vector<int32_t>{100, 99}));  // the changed rows' piece of each pane
  EXPECT_LT(changes.lastRows(), before.height / 2);
  HintReader full;
  OCR::ChangeReader fresh;
  EXPECT_EQ(second.lines, fresh.recognise(full, clock, "w", after, terminal).lines);

  // Any other window's picture is read whole, the rule's rows as one.
  HintReader plain;
  OCR::ChangeReader other;
  EXPECT_EQ(other.recognise(plain, clock, "w", before, {}).lines.size(), 1u);
  EXPECT_EQ(plain.widths, std::vector<int32_t>{kWidth});
}

}  // namespace
