// The screencopy grabber's arithmetic without a compositor: every byte order
// a compositor may copy in, upside-down frames, copies of turned and flipped
// outputs, the region of the output a window covers, and a window only partly
// on an output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <vector>

#include "platform/linux/pixels/frame_geometry.h"

// Read by gtest's printer, which looks in the type's own namespace.
namespace pixels {
void PrintTo(const Region& r, std::ostream* os) {
  *os << "output " << r.output << " (" << r.x << "," << r.y << " " << r.width << "x" << r.height << ") at ("
      << r.offsetX << "," << r.offsetY << ") of " << r.windowWidth << "x" << r.windowHeight;
}
}  // namespace pixels

namespace {

using pixels::Frame;
using pixels::Placement;
using pixels::Region;

constexpr uint32_t fourcc(char a, char b, char c, char d) {
  return static_cast<uint32_t>(a) | static_cast<uint32_t>(b) << 8 | static_cast<uint32_t>(c) << 16 |
         static_cast<uint32_t>(d) << 24;
}

struct FormatCase {
  const char* name;
  uint32_t format;
  // How the compositor lays out red 0x10, green 0x80, blue 0xf0 (alpha or
  // padding 0x00) in memory.
  uint8_t bytes[4];
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class ScreencopyFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(ScreencopyFormatTest, ReadsEveryByteOrder) {
  const FormatCase& c = GetParam();
  ASSERT_TRUE(pixels::channelsOf(c.format));
  // A 3x2 frame with 4 bytes of row padding; one pixel of the top row
  // differs so the rows cannot be mixed up.
  const int64_t stride = 3 * 4 + 4;
  std::vector<uint8_t> data(static_cast<size_t>(stride) * 2, 0xee);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      for (int i = 0; i < 4; ++i) data[y * stride + x * 4 + i] = c.bytes[i];
    }
  }
  for (int i = 0; i < 4; ++i) data[1 * 4 + i] = 0;  // top row, middle pixel: black

  for (const bool yInvert : {false, true}) {
    SCOPED_TRACE(yInvert ? "y-inverted" : "top down");
    const Frame frame{data.data(), 3, 2, stride, c.format, yInvert};
    const auto image = pixels::windowImage(frame, Placement{3, 2, 0, 0}, 3, 2);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->rgba.size(), 3u * 2 * 4);
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 3; ++x) {
        const uint8_t* p = &image->rgba[(y * 3 + x) * 4];
        const bool black = x == 1 && y == (yInvert ? 1 : 0);
        EXPECT_EQ(p[0], black ? 0 : 0x10) << x << "," << y;
        EXPECT_EQ(p[1], black ? 0 : 0x80) << x << "," << y;
        EXPECT_EQ(p[2], black ? 0 : 0xf0) << x << "," << y;
        EXPECT_EQ(p[3], 255) << "opaque whatever the alpha byte says";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, ScreencopyFormatTest,
                         ::testing::Values(FormatCase{"argb8888", 0, {0xf0, 0x80, 0x10, 0x00}},
                                           FormatCase{"xrgb8888", 1, {0xf0, 0x80, 0x10, 0x00}},
                                           FormatCase{"abgr8888", fourcc('A', 'B', '2', '4'), {0x10, 0x80, 0xf0, 0x00}},
                                           FormatCase{"xbgr8888", fourcc('X', 'B', '2', '4'), {0x10, 0x80, 0xf0, 0x00}},
                                           FormatCase{"bgra8888", fourcc('B', 'A', '2', '4'), {0x00, 0x10, 0x80, 0xf0}},
                                           FormatCase{"bgrx8888", fourcc('B', 'X', '2', '4'), {0x00, 0x10, 0x80, 0xf0}},
                                           FormatCase{"rgba8888", fourcc('R', 'A', '2', '4'), {0x00, 0xf0, 0x80, 0x10}},
                                           FormatCase{
                                               "rgbx8888", fourcc('R', 'X', '2', '4'), {0x00, 0xf0, 0x80, 0x10}}),
                         [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// An output turned by its transform gives copies in its buffer's
// orientation: the desktop turned counter-clockwise, flipped about the
// vertical axis first. The upright picture is
//   A B C
//   D E F
// and each row gives the copy as the compositor lays it out, row by row.
struct TurnCase {
  const char* name;
  int32_t transform;  // wl_output's
  int32_t width, height;
  const char* copy;
};

void PrintTo(const TurnCase& c, std::ostream* os) { *os << c.name; }

class ScreencopyTurnTest : public ::testing::TestWithParam<TurnCase> {};

TEST_P(ScreencopyTurnTest, TurnsTheCopyUpright) {
  const TurnCase& c = GetParam();
  auto colour = [](char letter) {
    const auto i = static_cast<uint8_t>(letter - 'A');
    return std::vector<uint8_t>{static_cast<uint8_t>(0x10 + i * 0x20), static_cast<uint8_t>(0xf0 - i * 0x20),
                                static_cast<uint8_t>(0x40 + i * 0x10)};
  };
  for (const bool yInvert : {false, true}) {
    SCOPED_TRACE(yInvert ? "y-inverted" : "top down");
    // xbgr8888 (red first in memory), rows padded by 4 bytes, stored bottom
    // row first when y-inverted.
    const int64_t stride = c.width * 4 + 4;
    std::vector<uint8_t> data(static_cast<size_t>(stride) * c.height, 0xee);
    for (int32_t y = 0; y < c.height; ++y) {
      const int32_t stored = yInvert ? c.height - 1 - y : y;
      for (int32_t x = 0; x < c.width; ++x) {
        const std::vector<uint8_t> rgb = colour(c.copy[y * c.width + x]);
        std::copy(rgb.begin(), rgb.end(), data.begin() + stored * stride + x * 4);
      }
    }
    const Frame frame{data.data(), c.width, c.height, stride, fourcc('X', 'B', '2', '4'), yInvert, c.transform};
    EXPECT_EQ(pixels::uprightSize(frame), (pixels::Size{3, 2}));
    const auto image = pixels::windowImage(frame, Placement{3, 2, 0, 0}, 3, 2);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->rgba.size(), 3u * 2 * 4);
    const char* upright = "ABCDEF";
    for (int i = 0; i < 6; ++i) {
      const std::vector<uint8_t> got(image->rgba.begin() + i * 4, image->rgba.begin() + i * 4 + 3);
      EXPECT_EQ(got, colour(upright[i])) << "pixel " << i % 3 << "," << i / 3 << " should be " << upright[i];
    }

    // The copy as a whole output of 3 x 2 logical pixels, and a window on
    // its right two columns cut out of it.
    const Region right{0, 1, 0, 2, 2, 0, 0, 2, 2};
    const auto part = pixels::regionOfOutput(frame, right, 3, 2);
    ASSERT_TRUE(part);
    EXPECT_EQ(pixels::uprightSize(*part), (pixels::Size{2, 2}));
    const auto cut = pixels::windowImage(*part, Placement{2, 2, 0, 0}, 2, 2);
    ASSERT_TRUE(cut);
    const char* wanted = "BCEF";
    for (int i = 0; i < 4; ++i) {
      const std::vector<uint8_t> got(cut->rgba.begin() + i * 4, cut->rgba.begin() + i * 4 + 3);
      EXPECT_EQ(got, colour(wanted[i])) << "cut pixel " << i % 2 << "," << i / 2 << " should be " << wanted[i];
    }
  }
}

// A window cut out of a whole output's copy: the output's scale comes from
// the copy's size, a window hanging over the edge keeps what is on it, and a
// window off the output or an output of no size gives nothing.
TEST(ScreencopyRegion, CutsTheWindowOutOfAWholeOutput) {
  // An output of 4 x 2 logical pixels at scale 2, turned 270 degrees: a
  // 4 x 8 copy (buffer width is the upright height).
  std::vector<uint8_t> data(4 * 8 * 4, 0);
  const Frame output{data.data(), 4, 8, 16, 1, false, 3};
  struct Case {
    const char* what;
    Region region;
    double outputWidth, outputHeight;
    std::optional<pixels::Size> want;  // upright size of the part
    int32_t left = 0, top = 0;         // the part's place in the copy
  };
  const Case cases[] = {
      {"whole output", Region{0, 0, 0, 4, 2, 0, 0, 4, 2}, 4, 2, pixels::Size{8, 4}, 0, 0},
      // Upright x 2..6 and y 0..2 (scale 2) lie in the copy at x 2..4, y 2..6.
      {"top middle", Region{0, 1, 0, 2, 1, 0, 0, 2, 1}, 4, 2, pixels::Size{4, 2}, 2, 2},
      {"over the right edge", Region{0, 3, 1, 5, 5, 0, 0, 5, 5}, 4, 2, pixels::Size{2, 2}, 0, 6},
      {"off the output", Region{0, 4, 0, 2, 2, 0, 0, 2, 2}, 4, 2, std::nullopt},
      {"empty region", Region{0, 1, 1, 0, 1, 0, 0, 0, 1}, 4, 2, std::nullopt},
      {"output of no size", Region{0, 0, 0, 4, 2, 0, 0, 4, 2}, 0, 2, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto part = pixels::regionOfOutput(output, c.region, c.outputWidth, c.outputHeight);
    ASSERT_EQ(part.has_value(), c.want.has_value());
    if (!part) continue;
    EXPECT_EQ(pixels::uprightSize(*part), *c.want);
    EXPECT_EQ(part->data, data.data() + c.top * 16 + c.left * 4);
    EXPECT_EQ(part->stride, 16);
    EXPECT_EQ(part->transform, 3);
  }
}

INSTANTIATE_TEST_SUITE_P(Transforms, ScreencopyTurnTest,
                         ::testing::Values(TurnCase{"normal", 0, 3, 2,
                                                    "ABC"
                                                    "DEF"},
                                           TurnCase{"rotated90", 1, 2, 3,
                                                    "CF"
                                                    "BE"
                                                    "AD"},
                                           TurnCase{"rotated180", 2, 3, 2,
                                                    "FED"
                                                    "CBA"},
                                           TurnCase{"rotated270", 3, 2, 3,
                                                    "DA"
                                                    "EB"
                                                    "FC"},
                                           TurnCase{"flipped", 4, 3, 2,
                                                    "CBA"
                                                    "FED"},
                                           TurnCase{"flipped90", 5, 2, 3,
                                                    "AD"
                                                    "BE"
                                                    "CF"},
                                           TurnCase{"flipped180", 6, 3, 2,
                                                    "DEF"
                                                    "ABC"},
                                           TurnCase{"flipped270", 7, 2, 3,
                                                    "FC"
                                                    "EB"
                                                    "DA"}),
                         [](const ::testing::TestParamInfo<TurnCase>& info) { return std::string(info.param.name); });

// A turned copy of part of a window lands upright at its place in the window.
TEST(ScreencopyFormat, PlacesATurnedPartialFrame) {
  // The right half of a 4x2 window, white over black, on an output turned 90
  // degrees: the copy is 2 wide and 2 tall with the white row on its left.
  std::vector<uint8_t> data(16, 0);
  for (int y = 0; y < 2; ++y) std::fill_n(data.begin() + y * 8, 4, 0xff);
  const Frame frame{data.data(), 2, 2, 8, 1, false, 1};
  const auto image = pixels::windowImage(frame, Placement{4, 2, 2, 0}, 4, 2);
  ASSERT_TRUE(image);
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(image->rgba[x * 4], x < 2 ? 0 : 255) << "top row, " << x;
    EXPECT_EQ(image->rgba[(4 + x) * 4], 0) << "bottom row, " << x;
  }
}

TEST(ScreencopyFormat, RefusesWhatItCannotRead) {
  std::vector<uint8_t> data(64, 0x80);
  const Frame good{data.data(), 2, 2, 8, 1, false};
  const Placement whole{2, 2, 0, 0};
  ASSERT_TRUE(pixels::windowImage(good, whole, 2, 2));

  struct Case {
    const char* what;
    Frame frame;
    Placement where;
    int32_t width, height;
  };
  const Case cases[] = {
      {"rgb565", Frame{data.data(), 2, 2, 8, fourcc('R', 'G', '1', '6'), false}, whole, 2, 2},
      {"xrgb2101010", Frame{data.data(), 2, 2, 8, fourcc('X', 'R', '3', '0'), false}, whole, 2, 2},
      {"no data", Frame{nullptr, 2, 2, 8, 1, false}, whole, 2, 2},
      {"stride shorter than a row", Frame{data.data(), 2, 2, 4, 1, false}, whole, 2, 2},
      {"empty frame", Frame{data.data(), 0, 2, 8, 1, false}, whole, 2, 2},
      {"unknown transform", Frame{data.data(), 2, 2, 8, 1, false, 8}, whole, 2, 2},
      {"negative transform", Frame{data.data(), 2, 2, 8, 1, false, -1}, whole, 2, 2},
      {"frame outside its canvas", good, Placement{3, 3, 2, 0}, 2, 2},
      {"negative offset", good, Placement{3, 3, -1, 0}, 2, 2},
      {"empty target", good, whole, 0, 2},
      {"huge target", good, whole, 1 << 20, 1 << 20},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(pixels::windowImage(c.frame, c.where, c.width, c.height)) << c.what;
  }
}

// A window partly on its output: the part copied lands at its place, the
// rest is black, and the whole is scaled to the size asked.
TEST(ScreencopyFormat, PlacesAPartialFrameInTheWindow) {
  // A 2x2 white frame on the right half of a 4x2 window.
  std::vector<uint8_t> data(16, 0xff);
  const Frame frame{data.data(), 2, 2, 8, 1, false};
  const auto full = pixels::windowImage(frame, Placement{4, 2, 2, 0}, 4, 2);
  ASSERT_TRUE(full);
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(full->rgba[x * 4], x < 2 ? 0 : 255) << x;
    EXPECT_EQ(full->rgba[(4 + x) * 4 + 2], x < 2 ? 0 : 255) << x;
  }
  // Averaged down to 2x1: one black pixel, one white.
  const auto half = pixels::windowImage(frame, Placement{4, 2, 2, 0}, 2, 1);
  ASSERT_TRUE(half);
  EXPECT_EQ(half->rgba, (std::vector<uint8_t>{0, 0, 0, 255, 255, 255, 255, 255}));
  // And to 1x1: the mean grey.
  const auto one = pixels::windowImage(frame, Placement{4, 2, 2, 0}, 1, 1);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->rgba[0], 128);
}

TEST(ScreencopyRegion, FindsTheOutputUnderTheWindow) {
  // Two outputs side by side in logical pixels: a 1280x800 one at the origin
  // and a scaled 1920x1080 one to its right.
  const std::vector<Rect> outputs = {Rect{0, 0, 1280, 800}, Rect{1280, 0, 1920, 1080}};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    Rect window;
    std::optional<Region> want;
  };
  const Case cases[] = {
      {"inside the first", Rect{100, 50, 640, 480}, Region{0, 100, 50, 640, 480, 0, 0, 640, 480}},
      {"inside the second", Rect{1400, 50, 960, 1000}, Region{1, 120, 50, 960, 1000, 0, 0, 960, 1000}},
      {"across both, mostly the second", Rect{1180, 10, 500, 300}, Region{1, 0, 10, 400, 300, 100, 0, 500, 300}},
      {"across both, mostly the first", Rect{1000, 10, 500, 300}, Region{0, 1000, 10, 280, 300, 0, 0, 500, 300}},
      {"hanging off the top left", Rect{-100, -50, 300, 200}, Region{0, 0, 0, 200, 150, 100, 50, 300, 200}},
      {"below the first, beside the second", Rect{100, 900, 300, 100}, std::nullopt},
      {"far away", Rect{5000, 5000, 100, 100}, std::nullopt},
      {"fractional edges rounded", Rect{10.4, 20.6, 99.2, 50.0}, Region{0, 10, 21, 100, 50, 0, 0, 100, 50}},
      {"empty", Rect{10, 10, 0, 40}, std::nullopt},
      {"negative size", Rect{10, 10, -40, 40}, std::nullopt},
      {"not a number", Rect{nan, 10, 40, 40}, std::nullopt},
      {"enormous", Rect{0, 0, 1e12, 1e12}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(pixels::regionFor(c.window, outputs), c.want);
  }
  EXPECT_FALSE(pixels::regionFor(Rect{0, 0, 10, 10}, {})) << "no outputs at all";
}

TEST(ScreencopyRegion, PlacesTheFrameInBufferPixels) {
  struct Case {
    const char* what;
    Region region;
    int32_t frameWidth, frameHeight;
    Placement want;
  };
  const Case cases[] = {
      {"whole window, scale 1", Region{0, 0, 0, 640, 480, 0, 0, 640, 480}, 640, 480, Placement{640, 480, 0, 0}},
      {"whole window, scale 2", Region{0, 0, 0, 640, 480, 0, 0, 640, 480}, 1280, 960, Placement{1280, 960, 0, 0}},
      {"right part, scale 2", Region{0, 0, 0, 200, 150, 100, 50, 300, 200}, 400, 300, Placement{600, 400, 200, 100}},
      {"right part, scale 1.5", Region{0, 0, 0, 200, 100, 100, 0, 300, 100}, 300, 150, Placement{450, 150, 150, 0}},
      // A compositor rounding the frame up must not push it out of the canvas.
      {"rounded up", Region{0, 0, 0, 3, 3, 1, 0, 4, 3}, 5, 5, Placement{7, 5, 2, 0}},
      {"empty frame", Region{0, 0, 0, 200, 100, 0, 0, 200, 100}, 0, 100, Placement{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(pixels::placementFor(c.region, c.frameWidth, c.frameHeight), c.want);
  }
}

}  // namespace
