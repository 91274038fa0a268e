#include "platform/linux/wayland/wlr/screencopy_pixels.h"

#include <algorithm>
#include <cmath>

#include "platform/linux/pixels/area_scale.h"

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
  return pixels::scaleArea(pixels::PixelView{v.data, v.width, v.height, v.stride, v.c.r, v.c.g, v.c.b}, width, height);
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
