#include "platform/linux/pixels/area_scale.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace {

using pixels::PixelView;
using pixels::scaleArea;

// A source of RGBX pixels from rows of 0xRRGGBB values.
struct Source {
  std::vector<uint8_t> bytes;
  PixelView view;
  Source(int w, int h, const std::vector<uint32_t>& rgb) {
    for (uint32_t p : rgb) {
      bytes.push_back(static_cast<uint8_t>(p >> 16));
      bytes.push_back(static_cast<uint8_t>(p >> 8));
      bytes.push_back(static_cast<uint8_t>(p));
      bytes.push_back(0);
    }
    view = PixelView{bytes.data(), w, h, int64_t{w} * 4, 0, 1, 2};
  }
};

uint32_t at(const Image& im, int x, int y) {
  const uint8_t* p = &im.rgba[(static_cast<size_t>(y) * im.width + x) * 4];
  EXPECT_EQ(p[3], 255);
  return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
}

TEST(AreaScale, AveragesTheCoveredArea) {
  struct Case {
    const char* name;
    int sw, sh;
    std::vector<uint32_t> src;
    int w, h;
    std::vector<uint32_t> want;
  };
  const Case cases[] = {
      {"same size is a copy", 2, 1, {0x102030, 0xa0b0c0}, 2, 1, {0x102030, 0xa0b0c0}},
      {"two to one is the mean", 2, 1, {0x000000, 0xfefefe}, 1, 1, {0x7f7f7f}},
      {"four to one in both axes", 2, 2, {0x400000, 0x000040, 0x004000, 0x000000}, 1, 1, {0x101010}},
      // Three to two: each output takes one whole pixel and half of the middle one.
      {"fractional coverage", 3, 1, {0x000000, 0x60c0f0, 0x000000}, 2, 1, {0x204050, 0x204050}},
      {"enlarging repeats pixels", 2, 1, {0xff0000, 0x0000ff}, 4, 1, {0xff0000, 0xff0000, 0x0000ff, 0x0000ff}},
      {"rounds to nearest", 3, 1, {0x000000, 0x000000, 0x010101}, 1, 1, {0x000000}},
      {"tall to square", 1, 4, {0x080808, 0x080808, 0x000000, 0x000000}, 1, 2, {0x080808, 0x000000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Source s(c.sw, c.sh, c.src);
    const Image im = scaleArea(s.view, c.w, c.h);
    ASSERT_EQ(im.width, c.w);
    ASSERT_EQ(im.height, c.h);
    ASSERT_EQ(im.rgba.size(), static_cast<size_t>(c.w) * c.h * 4);
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; ++x) EXPECT_EQ(at(im, x, y), c.want[static_cast<size_t>(y) * c.w + x]) << x << "," << y;
    }
  }
}

TEST(AreaScale, ReadsChannelOffsetsAndStride) {
  // BGRX pixels (the usual X11 layout) with padding at the end of each row.
  std::vector<uint8_t> bytes = {0x30, 0x20, 0x10, 0, 0x60, 0x50, 0x40, 0, 0xEE, 0xEE,
                                0x90, 0x80, 0x70, 0, 0xc0, 0xb0, 0xa0, 0, 0xEE, 0xEE};
  const PixelView v{bytes.data(), 2, 2, 10, 2, 1, 0};
  const Image im = scaleArea(v, 2, 2);
  EXPECT_EQ(at(im, 0, 0), 0x102030u);
  EXPECT_EQ(at(im, 1, 0), 0x405060u);
  EXPECT_EQ(at(im, 0, 1), 0x708090u);
  EXPECT_EQ(at(im, 1, 1), 0xa0b0c0u);
}

TEST(AreaScale, ThumbnailOfALargeUniformPicture) {
  // 1001 x 333 to 320 x 106: uneven ratios on both axes keep a flat colour flat.
  std::vector<uint32_t> px(1001 * 333, 0x3c78b4);
  Source s(1001, 333, px);
  const Image im = scaleArea(s.view, 320, 106);
  ASSERT_EQ(im.width, 320);
  ASSERT_EQ(im.height, 106);
  for (int y = 0; y < 106; y += 7) {
    for (int x = 0; x < 320; x += 13) ASSERT_EQ(at(im, x, y), 0x3c78b4u);
  }
}

TEST(AreaScale, EmptyInputOrTargetGivesNothing) {
  Source s(2, 2, {0, 0, 0, 0});
  EXPECT_TRUE(scaleArea(s.view, 0, 5).rgba.empty());
  EXPECT_TRUE(scaleArea(s.view, 5, -1).rgba.empty());
  EXPECT_TRUE(scaleArea(PixelView{}, 5, 5).rgba.empty());
}

}  // namespace
