// Area-averaging scaler: every output pixel is the mean of the source area it
// covers, partly covered source pixels weighted by their share. Gives smooth
// thumbnails without aliasing and never reads outside the source.
#pragma once

#include <cstdint>

#include "core/platform.h"

namespace pixels {

// A source of 4-byte pixels; `r`, `g`, `b` are the byte offsets of the colour
// channels inside each pixel (the fourth byte is ignored).
struct PixelView {
  const uint8_t* data = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  int64_t stride = 0;  // bytes from one row to the next
  int r = 0, g = 1, b = 2;
};

// The source scaled to exactly `width` x `height` opaque RGBA pixels (enlarging
// repeats pixels). An empty source or target size gives an empty image.
Image scaleArea(const PixelView& source, int32_t width, int32_t height);

}  // namespace pixels
