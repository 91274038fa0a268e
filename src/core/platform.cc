#include "core/platform.h"

#include <algorithm>
#include <cmath>
#include <cstring>

std::optional<Image> ScreenCapture::screenshotPart(const ContentFilter& filter, const Rect& part, int32_t width,
                                                   int32_t height) {
  const Rect& whole = filter.contentRect;
  if (width < 1 || height < 1 || !(part.width > 0) || !(part.height > 0) || !(whole.width > 0) || !(whole.height > 0)) {
    return std::nullopt;
  }
  // The whole window at the part's scale, then the part's pixels out of it.
  const double sx = width / part.width, sy = height / part.height;
  const double fullW = std::round(whole.width * sx), fullH = std::round(whole.height * sy);
  if (!(fullW >= 1) || !(fullH >= 1) || fullW * fullH > double(int64_t{1} << 28)) return std::nullopt;
  std::optional<Image> full = screenshot(filter, static_cast<int32_t>(fullW), static_cast<int32_t>(fullH));
  if (!full || full->width < 1 || full->height < 1 ||
      full->rgba.size() < static_cast<size_t>(full->width) * static_cast<size_t>(full->height) * 4u) {
    return std::nullopt;
  }
  const int32_t left = std::clamp(static_cast<int32_t>(std::lround(part.x * sx)), 0, full->width - 1);
  const int32_t top = std::clamp(static_cast<int32_t>(std::lround(part.y * sy)), 0, full->height - 1);
  const int32_t w = std::min(width, full->width - left), h = std::min(height, full->height - top);
  Image out;
  out.width = w;
  out.height = h;
  out.rgba.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 4u);
  const size_t stride = static_cast<size_t>(full->width) * 4u;
  for (int32_t y = 0; y < h; ++y) {
    std::memcpy(&out.rgba[static_cast<size_t>(y) * static_cast<size_t>(w) * 4u],
                &full->rgba[static_cast<size_t>(top + y) * stride + static_cast<size_t>(left) * 4u],
                static_cast<size_t>(w) * 4u);
  }
  return out;
}
