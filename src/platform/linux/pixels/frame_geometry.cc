#include "platform/linux/pixels/frame_geometry.h"

#include <algorithm>
#include <cmath>

#include "platform/linux/pixels/area_scale.h"

namespace pixels {

namespace {

// Rows of 4-byte pixels; a negative stride walks a bottom-up frame top down.
struct View {
  const uint8_t* data = nullptr;
  int32_t width = 0, height = 0;
  int64_t stride = 0;
  Channels c;
  const uint8_t* row(int32_t y) const { return data + y * stride; }
};

Image scale(const View& v, int32_t width, int32_t height) {
  return scaleArea(PixelView{v.data, v.width, v.height, v.stride, v.c.r, v.c.g, v.c.b}, width, height);
}

// Where upright pixel (x, y) lies in a copy turned by a wl_output transform,
// as an affine map: buffer x = ax*x + bx*y + cx, buffer y = ay*x + by*y + cy,
// for an upright picture of w x h. The compositor turns the desktop by the
// transform on its way to the buffer (counter-clockwise, flips about the
// vertical axis first), so this is that turn.
struct Turn {
  int64_t ax, bx, cx, ay, by, cy;
};

std::optional<Turn> turnOf(int32_t transform, int64_t w, int64_t h) {
  switch (transform) {
    case 0:  // normal
      return Turn{1, 0, 0, 0, 1, 0};
    case 1:  // 90
      return Turn{0, 1, 0, -1, 0, w - 1};
    case 2:  // 180
      return Turn{-1, 0, w - 1, 0, -1, h - 1};
    case 3:  // 270
      return Turn{0, -1, h - 1, 1, 0, 0};
    case 4:  // flipped
      return Turn{-1, 0, w - 1, 0, 1, 0};
    case 5:  // flipped 90
      return Turn{0, 1, 0, 1, 0, 0};
    case 6:  // flipped 180
      return Turn{1, 0, 0, 0, -1, h - 1};
    case 7:  // flipped 270
      return Turn{0, -1, h - 1, -1, 0, w - 1};
    default:
      return std::nullopt;
  }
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

Size uprightSize(const Frame& frame) {
  if (frame.transform < 0 || frame.transform > 7) return {};
  if ((frame.transform & 1) != 0) return {frame.height, frame.width};
  return {frame.width, frame.height};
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

std::optional<Frame> regionOfOutput(const Frame& output, const Region& region, double outputWidth,
                                    double outputHeight) {
  const Size upright = uprightSize(output);
  const auto turn = turnOf(output.transform, upright.width, upright.height);
  if (!turn || output.data == nullptr || output.width <= 0 || output.height <= 0 || region.width <= 0 ||
      region.height <= 0 || !(outputWidth > 0) || !(outputHeight > 0)) {
    return std::nullopt;
  }
  // The region in the upright frame's pixels: the frame's size over the
  // output's logical size is its scale.
  const double sx = upright.width / outputWidth, sy = upright.height / outputHeight;
  auto edge = [](double v, int32_t most) {
    return static_cast<int64_t>(std::clamp(std::round(v), 0.0, static_cast<double>(most)));
  };
  const int64_t x0 = edge(region.x * sx, upright.width),
                x1 = edge((static_cast<double>(region.x) + region.width) * sx, upright.width);
  const int64_t y0 = edge(region.y * sy, upright.height),
                y1 = edge((static_cast<double>(region.y) + region.height) * sy, upright.height);
  if (x1 <= x0 || y1 <= y0) return std::nullopt;
  // Its first and last pixels in the buffer bound it there, turned.
  const int64_t ax = turn->ax * x0 + turn->bx * y0 + turn->cx, ay = turn->ay * x0 + turn->by * y0 + turn->cy;
  const int64_t bx = turn->ax * (x1 - 1) + turn->bx * (y1 - 1) + turn->cx;
  const int64_t by = turn->ay * (x1 - 1) + turn->by * (y1 - 1) + turn->cy;
  const int64_t left = std::min(ax, bx), top = std::min(ay, by);
  const int64_t width = std::max(ax, bx) - left + 1, height = std::max(ay, by) - top + 1;
  // Rows stored bottom up keep that order: the part's first row in memory is
  // its bottom one.
  const int64_t firstRow = output.yInvert ? output.height - (top + height) : top;
  Frame part = output;
  part.data = output.data + firstRow * output.stride + left * 4;
  part.width = static_cast<int32_t>(width);
  part.height = static_cast<int32_t>(height);
  return part;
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
  const Size upright = uprightSize(frame);
  const auto turn = turnOf(frame.transform, upright.width, upright.height);
  if (!turn) return std::nullopt;
  if (where.x < 0 || where.y < 0 || int64_t{where.x} + upright.width > where.canvasWidth ||
      int64_t{where.y} + upright.height > where.canvasHeight ||
      int64_t{where.canvasWidth} * where.canvasHeight > kMaxPixels) {
    return std::nullopt;
  }
  View v{frame.data, frame.width, frame.height, frame.stride, *channels};
  if (frame.yInvert) {
    v.data = frame.data + (frame.height - 1) * frame.stride;
    v.stride = -frame.stride;
  }
  if (frame.transform == 0 && where.canvasWidth == frame.width && where.canvasHeight == frame.height) {
    return scale(v, width, height);
  }
  // Turned upright into a canvas of the whole window; what no output showed
  // stays black. Along an upright row the place read in the buffer moves by one
  // fixed step.
  std::vector<uint8_t> canvas(static_cast<size_t>(where.canvasWidth) * where.canvasHeight * 4, 0);
  const int64_t step = turn->ay * v.stride + turn->ax * 4;
  for (int32_t y = 0; y < upright.height; ++y) {
    int64_t at = (turn->by * y + turn->cy) * v.stride + (turn->bx * y + turn->cx) * 4;
    uint8_t* o = &canvas[(static_cast<size_t>(y + where.y) * where.canvasWidth + where.x) * 4];
    for (int32_t x = 0; x < upright.width; ++x, at += step, o += 4) {
      const uint8_t* s = v.data + at;
      o[0] = s[v.c.r];
      o[1] = s[v.c.g];
      o[2] = s[v.c.b];
    }
  }
  v = View{canvas.data(), where.canvasWidth, where.canvasHeight, int64_t{where.canvasWidth} * 4, Channels{}};
  return scale(v, width, height);
}

}  // namespace pixels
