// Cropping a window out of a monitor stream's frame: the logical-to-pixel
// scale the frame implies, the stream's own crop, every byte order offered,
// and frames that do not hold what they claim.
#include <spa/param/video/raw.h>

#include <cstring>

#include <gtest/gtest.h>

#include "platform/linux/wayland/portal/portal_frames.h"

namespace {

using pixels::Region;
using pixels::regionFor;
using wayland::portal::pixelCrop;
using wayland::portal::PixelRect;
using wayland::portal::StreamFrame;
using wayland::portal::windowFromFrame;

constexpr uint32_t kRed = 0xff0000, kGreen = 0x00ff00, kBlue = 0x0000ff, kWhite = 0xffffff;

// A BGRx frame of four quadrants with `pad` bytes after each row.
struct Quadrants {
  int32_t width, height;
  int64_t stride;
  std::vector<uint8_t> bytes;
  Quadrants(int32_t w, int32_t h, int pad = 0) : width(w), height(h), stride(int64_t{w} * 4 + pad) {
    bytes.assign(static_cast<size_t>(stride) * h, 0x77);
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        const uint32_t c = y < h / 2 ? (x < w / 2 ? kRed : kGreen) : (x < w / 2 ? kBlue : kWhite);
        uint8_t* p = &bytes[static_cast<size_t>(y * stride + x * 4)];
        p[0] = c & 0xff, p[1] = (c >> 8) & 0xff, p[2] = (c >> 16) & 0xff, p[3] = 0;
      }
    }
  }
  StreamFrame frame() const {
    return StreamFrame{bytes.data(), bytes.size(), width, height, stride, SPA_VIDEO_FORMAT_BGRx, std::nullopt};
  }
};

uint32_t at(const Image& image, int32_t x, int32_t y) {
  const uint8_t* p = &image.rgba[(static_cast<size_t>(y) * image.width + x) * 4];
  return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
}

std::optional<Image> crop(const StreamFrame& f, const Rect& area, const Rect& window, int32_t w, int32_t h) {
  const auto region = regionFor(window, {area});
  if (!region) return std::nullopt;
  return windowFromFrame(f, *region, area, w, h);
}

TEST(PortalCrop, LogicalPixelsBecomeFramePixelsByTheFramesOwnScale) {
  struct Case {
    Region region;
    double areaW, areaH;
    int32_t frameW, frameH;
    std::optional<PixelRect> want;
  } cases[] = {
      {{0, 10, 20, 30, 40}, 100, 100, 100, 100, PixelRect{10, 20, 30, 40}},  // one to one
      {{0, 10, 20, 30, 40}, 100, 100, 200, 200, PixelRect{20, 40, 60, 80}},  // scale 2
      {{0, 10, 20, 30, 40}, 200, 100, 300, 150, PixelRect{15, 30, 45, 60}},  // scale 1.5
      {{0, 1, 1, 1, 1}, 3, 3, 4, 4, PixelRect{1, 1, 2, 2}},                  // 1.33: edges rounded
      {{0, 90, 90, 20, 20}, 100, 100, 100, 100, PixelRect{90, 90, 10, 10}},  // clipped to the frame
      {{0, 10, 10, 10, 10}, 0, 100, 100, 100, std::nullopt},                 // no logical size
      {{0, 10, 10, 10, 10}, 100, 100, 0, 100, std::nullopt},                 // no frame
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pixelCrop(c.region, c.areaW, c.areaH, c.frameW, c.frameH), c.want)
        << c.region.x << "," << c.region.y << " " << c.frameW << "/" << c.areaW;
  }
}

TEST(PortalCrop, TheWindowsQuadrantsAtAFractionalScaleWithRowPadding) {
  // 200 x 100 logical shown in 300 x 150 pixels, rows padded by 12 bytes.
  const Quadrants q(300, 150, 12);
  const Rect area{1000, 0, 200, 100};
  struct Case {
    Rect window;
    uint32_t topLeft, bottomRight;
  } cases[] = {
      {{1000, 0, 100, 50}, kRed, kRed},      {{1100, 0, 100, 50}, kGreen, kGreen}, {{1000, 50, 100, 50}, kBlue, kBlue},
      {{1100, 50, 100, 50}, kWhite, kWhite}, {{1050, 20, 100, 60}, kRed, kWhite},  // across the middle
  };
  for (const auto& c : cases) {
    auto image = crop(q.frame(), area, c.window, 4, 2);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 4);
    EXPECT_EQ(image->height, 2);
    EXPECT_EQ(at(*image, 0, 0), c.topLeft) << c.window.x << "," << c.window.y;
    EXPECT_EQ(at(*image, 3, 1), c.bottomRight) << c.window.x << "," << c.window.y;
  }
}

TEST(PortalCrop, TheStreamsCropRegionIsTheWholePicture) {
  // The picture is the bottom right 100 x 50 of a 200 x 100 buffer: all white.
  const Quadrants q(200, 100);
  StreamFrame f = q.frame();
  f.crop = PixelRect{100, 50, 100, 50};
  auto image = crop(f, Rect{0, 0, 100, 50}, Rect{0, 0, 100, 50}, 4, 4);
  ASSERT_TRUE(image);
  EXPECT_EQ(at(*image, 0, 0), kWhite);
  // A crop outside the buffer is not believed.
  f.crop = PixelRect{150, 50, 100, 50};
  image = crop(f, Rect{0, 0, 200, 100}, Rect{0, 0, 100, 50}, 4, 4);
  ASSERT_TRUE(image);
  EXPECT_EQ(at(*image, 0, 0), kRed);
}

TEST(PortalCrop, EveryOfferedByteOrderReadsTheSameColour) {
  // One pixel of R=0x11, G=0x22, B=0x33 in each layout.
  struct Case {
    uint32_t format;
    uint8_t bytes[4];
  } cases[] = {
      {SPA_VIDEO_FORMAT_BGRx, {0x33, 0x22, 0x11, 0}}, {SPA_VIDEO_FORMAT_BGRA, {0x33, 0x22, 0x11, 0xff}},
      {SPA_VIDEO_FORMAT_RGBx, {0x11, 0x22, 0x33, 0}}, {SPA_VIDEO_FORMAT_RGBA, {0x11, 0x22, 0x33, 0xff}},
      {SPA_VIDEO_FORMAT_xRGB, {0, 0x11, 0x22, 0x33}}, {SPA_VIDEO_FORMAT_ARGB, {0xff, 0x11, 0x22, 0x33}},
      {SPA_VIDEO_FORMAT_xBGR, {0, 0x33, 0x22, 0x11}}, {SPA_VIDEO_FORMAT_ABGR, {0xff, 0x33, 0x22, 0x11}},
  };
  for (const auto& c : cases) {
    StreamFrame f{c.bytes, 4, 1, 1, 4, c.format, std::nullopt};
    auto image = crop(f, Rect{0, 0, 1, 1}, Rect{0, 0, 1, 1}, 1, 1);
    ASSERT_TRUE(image) << c.format;
    EXPECT_EQ(at(*image, 0, 0), 0x112233u) << c.format;
  }
}

TEST(PortalCrop, FramesThatDoNotHoldWhatTheyClaimGiveNoPicture) {
  const Quadrants q(20, 10);
  const Rect area{0, 0, 20, 10}, window{0, 0, 10, 5};
  StreamFrame shortBuffer = q.frame();
  shortBuffer.size -= 1;
  StreamFrame narrowStride = q.frame();
  narrowStride.stride = 20 * 4 - 1;
  StreamFrame yuv = q.frame();
  yuv.format = SPA_VIDEO_FORMAT_YUY2;
  StreamFrame noData = q.frame();
  noData.data = nullptr;
  for (const StreamFrame& f : {shortBuffer, narrowStride, yuv, noData}) {
    EXPECT_FALSE(crop(f, area, window, 4, 4));
  }
  EXPECT_FALSE(crop(q.frame(), area, window, 0, 4));
  // The window off the stream.
  EXPECT_FALSE(crop(q.frame(), area, Rect{30, 0, 10, 5}, 4, 4));
}

}  // namespace
