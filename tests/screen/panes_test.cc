#include "screen/panes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

namespace OCR {
void PrintTo(const Band& b, std::ostream* os) {
  *os << "rows " << b.top << "-" << b.bottom << " columns " << b.left << "-" << b.right;
}
}  // namespace OCR

namespace {

using OCR::Band;

constexpr int32_t kW = 400, kH = 200;

// A terminal-like picture: rows of short strokes (glyphs) every 16 pixels,
// 10 high, so that no column of text runs far down the picture.
Image terminal(uint8_t background, uint8_t ink) {
  Image image{kW, kH, std::vector<uint8_t>(static_cast<size_t>(kW) * kH * 4, background)};
  for (int32_t top = 2; top + 10 < kH; top += 16) {
    for (int32_t y = top; y < top + 10; ++y) {
      for (int32_t x = 4; x < kW - 4; x += 3) {
        uint8_t* p = &image.rgba[(static_cast<size_t>(y) * kW + x) * 4];
        p[0] = p[1] = p[2] = ink;
      }
    }
  }
  return image;
}

struct Line {
  int32_t left, right;  // columns [left, right)
  int32_t top, bottom;  // rows [top, bottom)
  uint8_t grey;
  int32_t gapEvery = 0;  // with a background row every so many rows (0: none)
  int32_t gapRows = 1;
};

void draw(Image& image, const Line& l, uint8_t background) {
  for (int32_t y = l.top; y < l.bottom; ++y) {
    const bool gap = l.gapEvery > 0 && (y % l.gapEvery) < l.gapRows;
    for (int32_t x = l.left; x < l.right; ++x) {
      uint8_t* p = &image.rgba[(static_cast<size_t>(y) * kW + x) * 4];
      p[0] = p[1] = p[2] = gap ? background : l.grey;
    }
  }
}

TEST(Panes, ThinRulesPartPanesAndNothingElseDoes) {
  struct Case {
    const char* name;
    uint8_t background, ink;
    std::vector<Line> lines;
    std::vector<Band> regions;  // {top, bottom, left, right}
  };
  const Case cases[] = {
      {"text alone", 255, 0, {}, {}},
      {"a rule through the whole height", 255, 0, {{200, 201, 0, kH, 0}}, {{0, kH, 0, 200}, {0, kH, 201, kW}}},
      {"a rule above a status row: the row is read whole",
       255,
       0,
       {{200, 201, 0, 170, 90}},
       {{0, 170, 0, 200}, {0, 170, 201, kW}, {170, kH, 0, kW}}},
      {"under a title row and over a status row",
       255,
       0,
       {{200, 201, 20, 180, 0}},
       {{0, 20, 0, kW}, {20, 180, 0, 200}, {20, 180, 201, kW}, {180, kH, 0, kW}}},
      {"a pixel left between rows", 255, 0, {{200, 201, 0, kH, 0, 16, 1}}, {{0, kH, 0, 200}, {0, kH, 201, kW}}},
      {"two pixels wide, light on dark", 20, 230, {{150, 152, 0, kH, 200}}, {{0, kH, 0, 150}, {0, kH, 152, kW}}},
      {"two rules, three panes",
       255,
       0,
       {{130, 131, 0, kH, 0}, {260, 261, 0, kH, 0}},
       {{0, kH, 0, 130}, {0, kH, 131, 260}, {0, kH, 261, kW}}},
      {"bars drawn row by row with gaps, as '|' characters", 255, 0, {{200, 201, 0, kH, 0, 16, 5}}, {}},
      {"a highlighted column a cell wide", 255, 0, {{200, 208, 0, kH, 200}}, {}},
      {"a rule under half the height", 255, 0, {{200, 201, 0, 90, 0}}, {}},
      {"a scroll bar's edge near the side", 255, 0, {{kW - 10, kW - 9, 0, kH, 0}}, {}},
      {"faint against the background", 255, 0, {{200, 201, 0, kH, 240}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image image = terminal(c.background, c.ink);
    for (const Line& l : c.lines) draw(image, l, c.background);
    EXPECT_EQ(OCR::paneRegions(image), c.regions);
  }
}

TEST(Panes, PicturesTooSmallOrMalformedHaveNone) {
  Image tiny = terminal(255, 0);
  tiny.width = 40;
  tiny.height = 40;
  tiny.rgba.resize(40 * 40 * 4);
  EXPECT_TRUE(OCR::paneRegions(tiny).empty());
  Image shortBuffer = terminal(255, 0);
  shortBuffer.rgba.resize(100);
  EXPECT_TRUE(OCR::paneRegions(shortBuffer).empty());
  EXPECT_TRUE(OCR::paneRegions(Image{}).empty());
}

}  // namespace
