#include "platform/linux/pixels/area_scale.h"

#include <algorithm>
#include <vector>

#include "image/area_axis.h"

namespace pixels {
Image scaleArea(const PixelView& source, int32_t width, int32_t height) {
  Image out;
  if (source.data == nullptr || source.width <= 0 || source.height <= 0 || width <= 0 || height <= 0) return out;
  if (width == source.width && height == source.height) {  // same size: a plain copy
    out.width = width;
    out.height = height;
    out.rgba.resize(static_cast<size_t>(width) * height * 4);
    uint8_t* o = out.rgba.data();
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t* p = source.data + y * source.stride;
      for (int32_t x = 0; x < width; ++x, p += 4, o += 4) {
        o[0] = p[source.r];
        o[1] = p[source.g];
        o[2] = p[source.b];
        o[3] = 255;
      }
    }
    return out;
  }
  const image::AreaAxis ax = image::areaAxis(source.width, width);
  const image::AreaAxis ay = image::areaAxis(source.height, height);
  out.width = width;
  out.height = height;
  out.rgba.resize(static_cast<size_t>(width) * height * 4);

  // One output pixel's horizontal weights sum to the source width, so a row sum
  // is at most width * 255 (32 bits suffice); the vertical sums need 64 bits and
  // divide by width * height.
  std::vector<uint32_t> row(static_cast<size_t>(width) * 3);
  std::vector<uint64_t> acc(static_cast<size_t>(width) * 3);
  const uint64_t total = uint64_t{static_cast<uint32_t>(source.width)} * static_cast<uint32_t>(source.height);
  const int r = source.r, g = source.g, b = source.b;

  for (int32_t oy = 0; oy < height; ++oy) {
    std::fill(acc.begin(), acc.end(), 0);
    for (int32_t k = 0; k < ay.count[oy]; ++k) {
      const uint64_t wy = ay.weights[ay.offset[oy] + k];
      const uint8_t* src = source.data + (ay.first[oy] + k) * source.stride;
      for (int32_t ox = 0; ox < width; ++ox) {
        uint32_t sr = 0, sg = 0, sb = 0;
        const uint8_t* p = src + static_cast<int64_t>(ax.first[ox]) * 4;
        const uint32_t* w = &ax.weights[ax.offset[ox]];
        for (int32_t j = 0; j < ax.count[ox]; ++j, p += 4) {
          sr += w[j] * p[r];
          sg += w[j] * p[g];
          sb += w[j] * p[b];
        }
        row[ox * 3] = sr;
        row[ox * 3 + 1] = sg;
        row[ox * 3 + 2] = sb;
      }
      for (size_t i = 0; i < acc.size(); ++i) acc[i] += wy * row[i];
    }
    uint8_t* dst = out.rgba.data() + static_cast<size_t>(oy) * width * 4;
    for (int32_t ox = 0; ox < width; ++ox) {
      for (int c = 0; c < 3; ++c) dst[ox * 4 + c] = static_cast<uint8_t>((acc[ox * 3 + c] + total / 2) / total);
      dst[ox * 4 + 3] = 255;
    }
  }
  return out;
}

}  // namespace pixels
