// The screencopy grabber's arithmetic without a compositor: every byte order
// a compositor may copy in, upside-down frames, the region of the output a
// window covers, and a window only partly on an output.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <vector>

#include "platform/linux/wayland/wlr/screencopy_pixels.h"

// Read by gtest's printer, which looks in the type's own namespace.
namespace wayland::screencopy {
void PrintTo(const Region& r, std::ostream* os) {
  *os << "output " << r.output << " (" << r.x << "," << r.y << " " << r.width << "x" << r.height << ") at ("
      << r.offsetX << "," << r.offsetY << ") of " << r.windowWidth << "x" << r.windowHeight;
}
}  // namespace wayland::screencopy

namespace {

using wayland::screencopy::Frame;
using wayland::screencopy::Placement;
using wayland::screencopy::Region;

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
  ASSERT_TRUE(wayland::screencopy::channelsOf(c.format));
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
    const auto image = wayland::screencopy::windowImage(frame, Placement{3, 2, 0, 0}, 3, 2);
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

TEST(ScreencopyFormat, RefusesWhatItCannotRead) {
  std::vector<uint8_t> data(64, 0x80);
  const Frame good{data.data(), 2, 2, 8, 1, false};
  const Placement whole{2, 2, 0, 0};
  ASSERT_TRUE(wayland::screencopy::windowImage(good, whole, 2, 2));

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
      {"frame outside its canvas", good, Placement{3, 3, 2, 0}, 2, 2},
      {"negative offset", good, Placement{3, 3, -1, 0}, 2, 2},
      {"empty target", good, whole, 0, 2},
      {"huge target", good, whole, 1 << 20, 1 << 20},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(wayland::screencopy::windowImage(c.frame, c.where, c.width, c.height)) << c.what;
  }
}

// A window partly on its output: the part copied lands at its place, the
// rest is black, and the whole is scaled to the size asked.
TEST(ScreencopyFormat, PlacesAPartialFrameInTheWindow) {
  // A 2x2 white frame on the right half of a 4x2 window.
  std::vector<uint8_t> data(16, 0xff);
  const Frame frame{data.data(), 2, 2, 8, 1, false};
  const auto full = wayland::screencopy::windowImage(frame, Placement{4, 2, 2, 0}, 4, 2);
  ASSERT_TRUE(full);
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(full->rgba[x * 4], x < 2 ? 0 : 255) << x;
    EXPECT_EQ(full->rgba[(4 + x) * 4 + 2], x < 2 ? 0 : 255) << x;
  }
  // Averaged down to 2x1: one black pixel, one white.
  const auto half = wayland::screencopy::windowImage(frame, Placement{4, 2, 2, 0}, 2, 1);
  ASSERT_TRUE(half);
  EXPECT_EQ(half->rgba, (std::vector<uint8_t>{0, 0, 0, 255, 255, 255, 255, 255}));
  // And to 1x1: the mean grey.
  const auto one = wayland::screencopy::windowImage(frame, Placement{4, 2, 2, 0}, 1, 1);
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
    EXPECT_EQ(wayland::screencopy::regionFor(c.window, outputs), c.want);
  }
  EXPECT_FALSE(wayland::screencopy::regionFor(Rect{0, 0, 10, 10}, {})) << "no outputs at all";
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
    EXPECT_EQ(wayland::screencopy::placementFor(c.region, c.frameWidth, c.frameHeight), c.want);
  }
}

}  // namespace
