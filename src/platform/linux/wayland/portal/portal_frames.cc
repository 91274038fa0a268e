#include "platform/linux/wayland/portal/portal_frames.h"

#include <spa/param/video/raw.h>

#include <algorithm>
#include <cmath>

namespace wayland::portal {

using pixels::fourcc;
using pixels::kMaxPixels;

std::optional<uint32_t> shmFormatOf(uint32_t spaFormat) {
  // SPA names formats by their bytes in memory, DRM by a little-endian word.
  switch (spaFormat) {
    case SPA_VIDEO_FORMAT_BGRx:
      return 1u;  // XRGB8888
    case SPA_VIDEO_FORMAT_BGRA:
      return 0u;  // ARGB8888
    case SPA_VIDEO_FORMAT_RGBx:
      return fourcc('X', 'B', '2', '4');
    case SPA_VIDEO_FORMAT_RGBA:
      return fourcc('A', 'B', '2', '4');
    case SPA_VIDEO_FORMAT_xRGB:
      return fourcc('B', 'X', '2', '4');
    case SPA_VIDEO_FORMAT_ARGB:
      return fourcc('B', 'A', '2', '4');
    case SPA_VIDEO_FORMAT_xBGR:
      return fourcc('R', 'X', '2', '4');
    case SPA_VIDEO_FORMAT_ABGR:
      return fourcc('R', 'A', '2', '4');
    default:
      return std::nullopt;
  }
}

std::optional<PixelRect> pixelCrop(const pixels::Region& region, double areaWidth, double areaHeight,
                                   int32_t frameWidth, int32_t frameHeight) {
  if (!(areaWidth > 0) || !(areaHeight > 0) || frameWidth <= 0 || frameHeight <= 0) return std::nullopt;
  const double sx = frameWidth / areaWidth;
  const double sy = frameHeight / areaHeight;
  auto at = [](double v, int32_t limit) { return static_cast<int32_t>(std::clamp<long>(std::lround(v), 0, limit)); };
  const int32_t x0 = at(region.x * sx, frameWidth);
  const int32_t y0 = at(region.y * sy, frameHeight);
  const int32_t x1 = at((static_cast<double>(region.x) + region.width) * sx, frameWidth);
  const int32_t y1 = at((static_cast<double>(region.y) + region.height) * sy, frameHeight);
  if (x1 <= x0 || y1 <= y0) return std::nullopt;
  return PixelRect{x0, y0, x1 - x0, y1 - y0};
}

std::optional<Image> windowFromFrame(const StreamFrame& frame, const pixels::Region& region, const Rect& area,
                                     int32_t width, int32_t height) {
  const auto shm = shmFormatOf(frame.format);
  if (!shm || frame.data == nullptr || frame.width <= 0 || frame.height <= 0) return std::nullopt;
  if (int64_t{frame.width} * frame.height > kMaxPixels || frame.stride < int64_t{frame.width} * 4) return std::nullopt;
  const uint64_t needed = static_cast<uint64_t>(frame.stride) * static_cast<uint64_t>(frame.height - 1) +
                          static_cast<uint64_t>(frame.width) * 4;
  if (needed > frame.size) return std::nullopt;
  // The stream may say only part of its buffer holds the picture.
  PixelRect shown{0, 0, frame.width, frame.height};
  if (frame.crop && frame.crop->width > 0 && frame.crop->height > 0 && frame.crop->x >= 0 && frame.crop->y >= 0 &&
      int64_t{frame.crop->x} + frame.crop->width <= frame.width &&
      int64_t{frame.crop->y} + frame.crop->height <= frame.height) {
    shown = *frame.crop;
  }
  const auto part = pixelCrop(region, area.width, area.height, shown.width, shown.height);
  if (!part) return std::nullopt;
  const uint8_t* first =
      frame.data + static_cast<int64_t>(shown.y + part->y) * frame.stride + static_cast<int64_t>(shown.x + part->x) * 4;
  const pixels::Frame cut{first, part->width, part->height, frame.stride, *shm, false};
  return pixels::windowImage(cut, pixels::placementFor(region, part->width, part->height), width, height);
}

}  // namespace wayland::portal
