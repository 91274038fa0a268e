#include "engine/signature.h"

#include <gtest/gtest.h>

namespace {

Image solid(int32_t w, int32_t h, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  Image img{w, h, {}};
  for (int32_t i = 0; i < w * h; ++i) img.rgba.insert(img.rgba.end(), {r, g, b, a});
  return img;
}

Signature flat(uint8_t v) { return Signature{std::vector<uint8_t>(Signature::kCells, v)}; }

// `n` cells raised by `by`, the rest equal to `base`.
Signature touched(const Signature& base, int n, int by) {
  Signature s = base;
  for (int i = 0; i < n; ++i)
    s.cells[static_cast<size_t>(i)] = static_cast<uint8_t>(s.cells[static_cast<size_t>(i)] + by);
  return s;
}

TEST(Signature, ScalesTheWholeImageIntoGreyCells) {
  // Left half white, right half black, 320 x 200: no aspect ratio kept.
  Image img = solid(320, 200, 0, 0, 0);
  for (int32_t y = 0; y < 200; ++y)
    for (int32_t x = 0; x < 160; ++x)
      for (int c = 0; c < 3; ++c) img.rgba[static_cast<size_t>((y * 320 + x) * 4 + c)] = 255;
  auto sig = makeSignature(img);
  ASSERT_TRUE(sig);
  ASSERT_EQ(sig->cells.size(), 4096u);
  for (int y = 0; y < 64; ++y) {
    EXPECT_EQ(sig->cells[static_cast<size_t>(y * 64 + 0)], 255);
    EXPECT_EQ(sig->cells[static_cast<size_t>(y * 64 + 31)], 255);
    EXPECT_EQ(sig->cells[static_cast<size_t>(y * 64 + 32)], 0);
    EXPECT_EQ(sig->cells[static_cast<size_t>(y * 64 + 63)], 0);
  }
}

TEST(Signature, SmallAndOddImages) {
  struct Case {
    const char* name;
    Image image;
    std::optional<uint8_t> every;  // absent: no signature
  } cases[] = {
      {"one white pixel fills every cell", solid(1, 1, 255, 255, 255), 255},
      {"odd sizes average to the same grey", solid(37, 1000, 128, 128, 128), 128},
      {"transparent drawn over black", solid(100, 100, 255, 255, 255, 0), 0},
      {"green is brighter than blue", solid(10, 10, 0, 255, 0), 150},
      {"empty image", Image{}, std::nullopt},
      {"pixels missing", Image{4, 4, std::vector<uint8_t>(10, 0)}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sig = makeSignature(c.image);
    ASSERT_EQ(sig.has_value(), c.every.has_value());
    if (!sig) continue;
    for (uint8_t v : sig->cells) ASSERT_EQ(v, *c.every);
  }
}

TEST(Signature, DifferenceCountsCellsThatMovedBySevenOrMore) {
  const Signature base = flat(100);
  struct Case {
    const char* name;
    Signature other;
    double want;
  } cases[] = {
      {"identical", base, 0.0},
      {"49 cells by 7", touched(base, 49, 7), 49.0 / 4096},
      {"50 cells by 7", touched(base, 50, 7), 50.0 / 4096},
      {"every cell by 6", touched(base, 4096, 6), 0.0},
      {"every cell by 200", touched(base, 4096, 200), 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(difference(c.other, base), c.want);
  }
  EXPECT_EQ(difference(Signature{}, base), 0.0);
}

TEST(SignatureRing, ThresholdIsAtLeastTheChangeFraction) {
  SignatureRing ring;
  EXPECT_TRUE(ring.observe(flat(100), /*newVisit=*/true, 0.012));
  EXPECT_FALSE(ring.observe(touched(flat(100), 49, 7), false, 0.012));
  EXPECT_EQ(ring.size(), 1u);  // an unchanged signature is discarded
  EXPECT_TRUE(ring.observe(touched(flat(100), 50, 7), false, 0.012));
  EXPECT_EQ(ring.size(), 2u);
}

TEST(SignatureRing, EmptyRingMeansChangedAndANewVisitAlwaysChanges) {
  SignatureRing ring;
  EXPECT_TRUE(ring.observe(flat(1), false, 0.012));
  EXPECT_TRUE(ring.observe(flat(1), true, 0.012));
}

TEST(SignatureRing, AlternatingScreensStopCountingAsChanges) {
  SignatureRing ring;
  const Signature a = flat(10), b = flat(200);
  EXPECT_TRUE(ring.observe(a, true, 0.012));
  EXPECT_TRUE(ring.observe(b, false, 0.012));
  for (int i = 0; i < 5; ++i) {
    EXPECT_FALSE(ring.observe(a, false, 0.012));
    EXPECT_FALSE(ring.observe(b, false, 0.012));
  }
}

TEST(SignatureRing, KeepsTheLastSixAndForgetsTheFirst) {
  SignatureRing ring;
  for (int i = 0; i < 7; ++i) EXPECT_TRUE(ring.observe(flat(static_cast<uint8_t>(i * 30)), i == 0, 0.012));
  EXPECT_EQ(ring.size(), 6u);
  EXPECT_EQ(ring.signatures().front().cells[0], 30);
  EXPECT_FALSE(ring.observe(flat(60), false, 0.012));  // still held
  EXPECT_TRUE(ring.observe(flat(0), false, 0.012));    // the first state was dropped
}

}  // namespace
