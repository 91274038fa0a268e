#include "image/enlarge.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace image {

namespace {

// Keys' cubic convolution kernel with a = -0.75 at distance `x`: sharper than
// Catmull-Rom's a = -0.5, and it read more small UI lines exactly.
float cubic(float x) {
  constexpr float a = -0.75f;
  x = std::abs(x);
  if (x < 1) return ((a + 2) * x - (a + 3)) * x * x + 1;
  if (x < 2) return ((a * x - 5 * a) * x + 8 * a) * x - 4 * a;
  return 0;
}

// For each output index along one axis: the four source indices it reads
// (clamped at the edges) and their weights.
struct Taps {
  std::vector<std::array<int32_t, 4>> at;
  std::vector<std::array<float, 4>> weight;
};

Taps taps(int32_t size, int32_t factor) {
  Taps t;
  const int32_t out = size * factor;
  t.at.resize(static_cast<size_t>(out));
  t.weight.resize(static_cast<size_t>(out));
  for (int32_t i = 0; i < out; ++i) {
    const float centre = (static_cast<float>(i) + 0.5f) / static_cast<float>(factor) - 0.5f;
    const auto left = static_cast<int32_t>(std::floor(centre));
    const float offset = centre - static_cast<float>(left);
    for (int32_t k = 0; k < 4; ++k) {
      t.at[i][k] = std::clamp(left - 1 + k, 0, size - 1);
      t.weight[i][k] = cubic(offset - static_cast<float>(k - 1));
    }
  }
  return t;
}

}  // namespace

std::vector<uint8_t> enlargeCubic(const std::vector<uint8_t>& pixels, int32_t width, int32_t height, int32_t factor) {
  if (width <= 0 || height <= 0 || pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height)) {
    return {};
  }
  if (factor <= 1) return pixels;
  const Taps across = taps(width, factor);
  const Taps down = taps(height, factor);
  const auto outWidth = static_cast<size_t>(width) * static_cast<size_t>(factor);
  const auto outHeight = static_cast<size_t>(height) * static_cast<size_t>(factor);
  std::vector<uint8_t> out(outWidth * outHeight);
  // One source-wide row, interpolated down, then across for each output row.
  std::vector<float> row(static_cast<size_t>(width));
  for (size_t y = 0; y < outHeight; ++y) {
    const std::array<int32_t, 4>& rows = down.at[y];
    const std::array<float, 4>& wy = down.weight[y];
    const uint8_t* r0 = pixels.data() + static_cast<size_t>(rows[0]) * static_cast<size_t>(width);
    const uint8_t* r1 = pixels.data() + static_cast<size_t>(rows[1]) * static_cast<size_t>(width);
    const uint8_t* r2 = pixels.data() + static_cast<size_t>(rows[2]) * static_cast<size_t>(width);
    const uint8_t* r3 = pixels.data() + static_cast<size_t>(rows[3]) * static_cast<size_t>(width);
    for (size_t x = 0; x < row.size(); ++x) {
      row[x] = wy[0] * static_cast<float>(r0[x]) + wy[1] * static_cast<float>(r1[x]) +
               wy[2] * static_cast<float>(r2[x]) + wy[3] * static_cast<float>(r3[x]);
    }
    uint8_t* line = out.data() + y * outWidth;
    for (size_t x = 0; x < outWidth; ++x) {
      const std::array<int32_t, 4>& cols = across.at[x];
      const std::array<float, 4>& wx = across.weight[x];
      const float v = wx[0] * row[static_cast<size_t>(cols[0])] + wx[1] * row[static_cast<size_t>(cols[1])] +
                      wx[2] * row[static_cast<size_t>(cols[2])] + wx[3] * row[static_cast<size_t>(cols[3])];
      // The kernel's negative lobes overshoot at sharp edges.
      line[x] = static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
    }
  }
  return out;
}

}  // namespace image
