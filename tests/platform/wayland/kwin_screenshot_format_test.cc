// The raw frames KWin's ScreenShot2 writes, in each QImage format it may use,
// turned into RGBA; malformed descriptions give no picture.
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/wayland/dbus/kwin_image.h"

namespace {

using wayland::QImageFormat;
using wayland::RawFrame;

// The bytes of a 32-bit word as Qt stores it: in host order.
std::vector<uint8_t> word(uint32_t v) {
  std::vector<uint8_t> b(4);
  std::memcpy(b.data(), &v, 4);
  return b;
}

std::vector<uint8_t> half(uint16_t v) {
  std::vector<uint8_t> b(2);
  std::memcpy(b.data(), &v, 2);
  return b;
}

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

uint32_t rgbAt(const Image& im, int x, int y) {
  const uint8_t* p = &im.rgba[(static_cast<size_t>(y) * im.width + x) * 4];
  EXPECT_EQ(p[3], 255);
  return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
}

TEST(KWinScreenshotFormat, ReadsEachFormatKWinMaySend) {
  struct Case {
    const char* name;
    QImageFormat format;
    std::vector<uint8_t> pixel;  // one pixel's bytes
    uint32_t want;               // 0xRRGGBB
  };
  const Case cases[] = {
      {"RGB32", QImageFormat::kRGB32, word(0xff123456), 0x123456},
      {"ARGB32 ignores alpha", QImageFormat::kARGB32, word(0x80123456), 0x123456},
      {"ARGB32 premultiplied reads as over black", QImageFormat::kARGB32Premultiplied, word(0x80091a2b), 0x091a2b},
      {"RGBX8888", QImageFormat::kRGBX8888, {0x12, 0x34, 0x56, 0xff}, 0x123456},
      {"RGBA8888", QImageFormat::kRGBA8888, {0x12, 0x34, 0x56, 0x00}, 0x123456},
      {"RGBA8888 premultiplied", QImageFormat::kRGBA8888Premultiplied, {0x12, 0x34, 0x56, 0xff}, 0x123456},
      {"RGB888", QImageFormat::kRGB888, {0x12, 0x34, 0x56}, 0x123456},
      {"BGR888", QImageFormat::kBGR888, {0x56, 0x34, 0x12}, 0x123456},
      {"Grayscale8", QImageFormat::kGrayscale8, {0x7f}, 0x7f7f7f},
      // 10 bits a channel: 1023 is full, 0x200 (512) is 128 of 255.
      {"RGB30", QImageFormat::kRGB30, word((3u << 30) | (1023u << 20) | (512u << 10) | 0u), 0xff8000},
      {"A2RGB30 premultiplied", QImageFormat::kA2RGB30Premultiplied, word((1023u << 20) | 4u), 0xff0001},
      {"BGR30", QImageFormat::kBGR30, word((3u << 30) | (1023u << 20) | (512u << 10) | 0u), 0x0080ff},
      {"A2BGR30 premultiplied", QImageFormat::kA2BGR30Premultiplied, word(1023u), 0xff0000},
      {"RGBA64", QImageFormat::kRGBA64, cat({half(0xffff), half(0x8080), half(0x0000), half(0xffff)}), 0xff8000},
      {"RGBX64", QImageFormat::kRGBX64, cat({half(0x1212), half(0x3434), half(0x5656), half(0xffff)}), 0x123456},
      {"RGBA64 premultiplied", QImageFormat::kRGBA64Premultiplied, cat({half(0), half(0xffff), half(0), half(0xffff)}),
       0x00ff00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int bpp = wayland::bytesPerPixel(static_cast<uint32_t>(c.format));
    ASSERT_EQ(static_cast<size_t>(bpp), c.pixel.size());
    // Two rows of two pixels, each row padded by three bytes: the padding
    // must be skipped, and the last row may come without it.
    const int64_t stride = 2 * bpp + 3;
    std::vector<uint8_t> bytes;
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 2; ++x) bytes.insert(bytes.end(), c.pixel.begin(), c.pixel.end());
      if (y == 0) bytes.insert(bytes.end(), {0xaa, 0xbb, 0xcc});
    }
    RawFrame frame{bytes.data(), bytes.size(), 2, 2, stride, static_cast<uint32_t>(c.format)};
    auto same = wayland::frameToImage(frame, 2, 2);
    ASSERT_TRUE(same.has_value());
    ASSERT_EQ(same->rgba.size(), 16u);
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 2; ++x) EXPECT_EQ(rgbAt(*same, x, y), c.want) << x << "," << y;
    }
    auto one = wayland::frameToImage(frame, 1, 1);
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(rgbAt(*one, 0, 0), c.want);
  }
}

TEST(KWinScreenshotFormat, ScalesToExactlyTheAskedSizeByAreaAveraging) {
  // Black and white halves of a 4x2 RGBA8888 frame.
  std::vector<uint8_t> bytes;
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) {
      const uint8_t v = x < 2 ? 0 : 254;
      bytes.insert(bytes.end(), {v, v, v, 255});
    }
  }
  RawFrame frame{bytes.data(), bytes.size(), 4, 2, 16, static_cast<uint32_t>(QImageFormat::kRGBA8888)};
  auto half = wayland::frameToImage(frame, 2, 1);
  ASSERT_TRUE(half.has_value());
  EXPECT_EQ(half->width, 2);
  EXPECT_EQ(half->height, 1);
  EXPECT_EQ(rgbAt(*half, 0, 0), 0x000000u);
  EXPECT_EQ(rgbAt(*half, 1, 0), 0xfefefeu);
  auto mean = wayland::frameToImage(frame, 1, 1);
  ASSERT_TRUE(mean.has_value());
  EXPECT_EQ(rgbAt(*mean, 0, 0), 0x7f7f7fu);
  auto larger = wayland::frameToImage(frame, 8, 3);
  ASSERT_TRUE(larger.has_value());
  EXPECT_EQ(larger->rgba.size(), 8u * 3 * 4);
}

TEST(KWinScreenshotFormat, MalformedFramesGiveNoPicture) {
  std::vector<uint8_t> bytes(64, 0x40);
  const auto rgb32 = static_cast<uint32_t>(QImageFormat::kRGB32);
  struct Case {
    const char* name;
    RawFrame frame;
    int32_t width, height;
  };
  const Case cases[] = {
      {"unknown format", {bytes.data(), bytes.size(), 2, 2, 8, 7}, 2, 2},  // RGB16
      {"invalid format", {bytes.data(), bytes.size(), 2, 2, 8, 0}, 2, 2},
      {"format past the table", {bytes.data(), bytes.size(), 2, 2, 8, 1000}, 2, 2},
      {"stride shorter than a row", {bytes.data(), bytes.size(), 2, 2, 7, rgb32}, 2, 2},
      {"fewer bytes than announced", {bytes.data(), 15, 2, 2, 8, rgb32}, 2, 2},
      {"rows past the bytes", {bytes.data(), bytes.size(), 2, 9, 8, rgb32}, 2, 2},
      {"no pixels", {nullptr, 0, 2, 2, 8, rgb32}, 2, 2},
      {"zero width", {bytes.data(), bytes.size(), 0, 2, 8, rgb32}, 2, 2},
      {"negative height", {bytes.data(), bytes.size(), 2, -1, 8, rgb32}, 2, 2},
      {"a size that would overflow", {bytes.data(), bytes.size(), int64_t{1} << 40, int64_t{1} << 40, 8, rgb32}, 2, 2},
      {"empty target", {bytes.data(), bytes.size(), 2, 2, 8, rgb32}, 0, 2},
      {"negative target", {bytes.data(), bytes.size(), 2, 2, 8, rgb32}, 2, -3},
      {"huge target", {bytes.data(), bytes.size(), 2, 2, 8, rgb32}, 1 << 20, 1 << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(wayland::frameToImage(c.frame, c.width, c.height).has_value());
  }
  // The exact number of bytes is enough.
  EXPECT_TRUE(wayland::frameToImage(RawFrame{bytes.data(), 16, 2, 2, 8, rgb32}, 2, 2).has_value());
}

}  // namespace
