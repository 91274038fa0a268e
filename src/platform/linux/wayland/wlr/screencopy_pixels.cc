#include "platform/linux/wayland/wlr/screencopy_pixels.h"

#include <algorithm>
#include <cmath>

#include "image/area_axis.h"

namespace wayland::screencopy {

namespace {

constexpr uint32_t fourcc(char a, char b, char c, char d) {
  return static_cast<uint32_t>(a) | static_cast<uint32_t>(b) << 8 | static_cast<uint32_t>(c) << 16 |
         static_cast<uint32_t>(d) << 24;
}

// Pictures larger than this are refused rather than allocated.
constexpr int64_t kMaxPixels = int64_t{1} << 28;

// Rows of 4-byte pixels; a negative stride walks a bottom-up frame top down.
struct View {
  const uint8_t* data = nullptr;
  int32_t width = 0, height = 0;
  int64_t stride = 0;
  Channels c;
  const uint8_t* row(int32_t y) const { return data + y * stride; }
};

Image scale(const View& v, int32_t width, int32_t height) {
  Image out;
  out.width = width;
  out.height = height;
  out.rgba.resize(static_cast<size_t>(width) * height * 4);
  const int r = v.c.r, g = v.c.g, b = v.c.b;
  if (width == v.width && height == v.height) {
    uint8_t* o = out.rgba.data();
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t* p = v.row(y);
      for (int32_t x = 0; x < width; ++x, p += 4, o += 4) {
        o[0] = p[r];
        o[1] = p[g];
        o[2] = p[b];
        o[3] = 255;
      }
    }
    return out;
  }
  const image::AreaAxis ax = image::areaAxis(v.width, width);
  const image::AreaAxis ay = image::areaAxis(v.height, height);
  // A row sum is at most src width * 255 (32 bits); the vertical sums need 64.
  std::vector<uint32_t> row(static_cast<size_t>(width) * 3);
  std::vector<uint64_t> acc(static_cast<size_t>(width) * 3);
  const uint64_t total = uint64_t{static_cast<uint32_t>(v.width)} * static_cast<uint32_t>(v.height);
  for (int32_t oy = 0; oy < height; ++oy) {
    std::fill(acc.begin(), acc.end(), 0);
    for (int32_t k = 0; k < ay.count[oy]; ++k) {
      const uint64_t wy = ay.weights[ay.offset[oy] + k];
      const uint8_t* src = v.row(ay.first[oy] + k);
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

}  // namespace

std::optional<Channels> channelsOf(uint32_t shmFormat) {
  // wl_shm names ARGB8888 and XRGB8888 0 and 1; the others by their DRM fourcc.
  // Each is a little-endian 32-bit word, so the byte order is fixed.
  switch (shmFormat) {
    case 0:
    case 1:
    case fourcc('A', 'R', '2', '4'):
    case fourcc('X', 'R', '2', '4'):
      return Channels{2, 1, 0};
    case fourcc('A', 'B', '2', '4'):
    case fourcc('X', 'B', '2', '4'):
      return Channels{0, 1, 2};
    case fourcc('B', 'A', '2', '4'):
    case fourcc('B', 'X', '2', '4'):
      return Channels{1, 2, 3};
    case fourcc('R', 'A', '2', '4'):
    case fourcc('R', 'X', '2', '4'):
      return Channels{3, 2, 1};
    default:
      return std::nullopt;
  }
}

std::optional<Region> regionFor(const Rect& window, const std::vector<Rect>& outputs) {
  const double limit = double{1 << 30};
  for (double v : {window.x, window.y, window.width, window.height}) {
    if (!std::isfinite(v) || std::abs(v) > limit) return std::nullopt;
  }
  const auto x0 = static_cast<int64_t>(std::lround(window.x));
  const auto y0 = static_cast<int64_t>(std::lround(window.y));
  const auto x1 = static_cast<int64_t>(std::lround(window.x + window.width));
  const auto y1 = static_cast<int64_t>(std::lround(window.y + window.height));
  if (x1 <= x0 || y1 <= y0 || (x1 - x0) * (y1 - y0) > kMaxPixels) return std::nullopt;

  std::optional<Region> best;
  int64_t bestArea = 0;
  for (size_t i = 0; i < outputs.size(); ++i) {
    const Rect& o = outputs[i];
    if (!std::isfinite(o.x) || !std::isfinite(o.y) || !std::isfinite(o.width) || !std::isfinite(o.height)) continue;
    const auto ox = static_cast<int64_t>(std::lround(o.x));
    const auto oy = static_cast<int64_t>(std::lround(o.y));
    const auto ow = static_cast<int64_t>(std::lround(o.width));
    const auto oh = static_cast<int64_t>(std::lround(o.height));
    const int64_t ix0 = std::max(x0, ox), iy0 = std::max(y0, oy);
    const int64_t ix1 = std::min(x1, ox + ow), iy1 = std::min(y1, oy + oh);
    if (ix1 <= ix0 || iy1 <= iy0) continue;
    const int64_t area = (ix1 - ix0) * (iy1 - iy0);
    if (area <= bestArea) continue;
    bestArea = area;
    best = Region{i,
                  static_cast<int32_t>(ix0 - ox),
                  static_cast<int32_t>(iy0 - oy),
                  static_cast<int32_t>(ix1 - ix0),
                  static_cast<int32_t>(iy1 - iy0),
                  static_cast<int32_t>(ix0 - x0),
                  static_cast<int32_t>(iy0 - y0),
                  static_cast<int32_t>(x1 - x0),
                  static_cast<int32_t>(y1 - y0)};
  }
  return best;
}

Placement placementFor(const Region& region, int32_t frameWidth, int32_t frameHeight) {
  if (region.width <= 0 || region.height <= 0 || frameWidth <= 0 || frameHeight <= 0) return {};
  // The frame's own size gives the output's scale exactly, fractional or not.
  const double sx = static_cast<double>(frameWidth) / region.width;
  const double sy = static_cast<double>(frameHeight) / region.height;
  Placement p;
  p.canvasWidth = static_cast<int32_t>(std::lround(region.windowWidth * sx));
  p.canvasHeight = static_cast<int32_t>(std::lround(region.windowHeight * sy));
  p.x = static_cast<int32_t>(std::lround(region.offsetX * sx));
  p.y = static_cast<int32_t>(std::lround(region.offsetY * sy));
  // Rounding must not push the frame out of its canvas.
  p.canvasWidth = std::max(p.canvasWidth, frameWidth);
  p.canvasHeight = std::max(p.canvasHeight, frameHeight);
  p.x = std::clamp(p.x, 0, p.canvasWidth - frameWidth);
  p.y = std::clamp(p.y, 0, p.canvasHeight - frameHeight);
  return p;
}

std::optional<Image> windowImage(const Frame& frame, const Placement& where, int32_t width, int32_t height) {
  const auto channels = channelsOf(frame.format);
  if (!channels || frame.data == nullptr || frame.width <= 0 || frame.height <= 0) return std::nullopt;
  if (frame.stride < int64_t{frame.width} * 4) return std::nullopt;
  if (width <= 0 || height <= 0 || int64_t{width} * height > kMaxPixels) return std::nullopt;
  if (where.x < 0 || where.y < 0 || int64_t{where.x} + frame.width > where.canvasWidth ||
      int64_t{where.y} + frame.height > where.canvasHeight ||
      int64_t{where.canvasWidth} * where.canvasHeight > kMaxPixels) {
    return std::nullopt;
  }
  View v{frame.data, frame.width, frame.height, frame.stride, *channels};
  if (frame.yInvert) {
    v.data = frame.data + (frame.height - 1) * frame.stride;
    v.stride = -frame.stride;
  }
  std::vector<uint8_t> canvas;
  if (where.canvasWidth != frame.width || where.canvasHeight != frame.height) {
    // Only part of the window was on the output: the rest is black.
    canvas.assign(static_cast<size_t>(where.canvasWidth) * where.canvasHeight * 4, 0);
    for (int32_t y = 0; y < v.height; ++y) {
      const uint8_t* s = v.row(y);
      uint8_t* o = &canvas[(static_cast<size_t>(y + where.y) * where.canvasWidth + where.x) * 4];
      for (int32_t x = 0; x < v.width; ++x, s += 4, o += 4) {
        o[0] = s[v.c.r];
        o[1] = s[v.c.g];
        o[2] = s[v.c.b];
      }
    }
    v = View{canvas.data(), where.canvasWidth, where.canvasHeight, int64_t{where.canvasWidth} * 4, Channels{}};
  }
  return scale(v, width, height);
}

}  // namespace wayland::screencopy
