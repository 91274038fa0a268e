#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "image/enlarge.h"

namespace {

TEST(EnlargeCubic, KeepsSourcePixelsAndSmoothRamps) {
  // 5 x 3, brighter to the right and down.
  const int32_t width = 5, height = 3;
  std::vector<uint8_t> pixels;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) pixels.push_back(static_cast<uint8_t>(40 + 20 * x + 50 * y));
  }
  const std::vector<uint8_t> three = image::enlargeCubic(pixels, width, height, 3);
  ASSERT_EQ(three.size(), pixels.size() * 9);
  // Every third output pixel, offset by one, sits on a source pixel's centre.
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      EXPECT_EQ(three[(3 * y + 1) * 3 * width + 3 * x + 1], pixels[y * width + x]) << x << "," << y;
    }
  }
  // Twice as large, each output pixel lies a quarter of a pixel from a source
  // centre: a ramp across keeps rising and stays between the two source pixels
  // it falls between.
  const std::vector<uint8_t> ramp = {40, 60, 80, 100, 120, 40, 60, 80, 100, 120};
  const std::vector<uint8_t> two = image::enlargeCubic(ramp, width, 2, 2);
  ASSERT_EQ(two.size(), ramp.size() * 4);
  for (int32_t y = 0; y < 4; ++y) {
    const uint8_t* row = two.data() + y * 2 * width;
    for (int32_t x = 1; x < 2 * width; ++x) EXPECT_GT(row[x], row[x - 1]) << x << "," << y;
    for (int32_t x = 1; x + 1 < 2 * width; ++x) {
      const int32_t near = x / 2, other = x % 2 == 0 ? near - 1 : near + 1;
      EXPECT_LE(row[x], std::max(ramp[near], ramp[other])) << x << "," << y;
      EXPECT_GE(row[x], std::min(ramp[near], ramp[other])) << x << "," << y;
    }
  }
}

TEST(EnlargeCubic, EdgesStayInRangeAndFlatAreasStayFlat) {
  // Black on white, a sharp step whose overshoot must be clipped, not wrapped.
  const int32_t width = 6, height = 2;
  const std::vector<uint8_t> pixels = {255, 255, 255, 0, 0, 0, 255, 255, 255, 0, 0, 0};
  const std::vector<uint8_t> out = image::enlargeCubic(pixels, width, height, 2);
  ASSERT_EQ(out.size(), 48u);
  for (int32_t y = 0; y < 4; ++y) {
    EXPECT_EQ(out[y * 12 + 0], 255);
    EXPECT_EQ(out[y * 12 + 11], 0);
    for (int32_t x = 1; x < 12; ++x) EXPECT_LE(out[y * 12 + x], out[y * 12 + x - 1]) << x;  // no ringing back up
  }
}

TEST(EnlargeCubic, FactorOneCopiesAndBadSizesGiveNothing) {
  const std::vector<uint8_t> pixels = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(image::enlargeCubic(pixels, 3, 2, 1), pixels);
  EXPECT_EQ(image::enlargeCubic(pixels, 3, 2, 0), pixels);
  EXPECT_TRUE(image::enlargeCubic(pixels, 4, 2, 2).empty());
  EXPECT_TRUE(image::enlargeCubic(pixels, 0, 0, 2).empty());
  EXPECT_TRUE(image::enlargeCubic({}, 3, 2, 2).empty());
}

}  // namespace
