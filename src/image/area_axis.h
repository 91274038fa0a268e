// The coverage weights of area averaging along one axis, shared by every scaler
// (the engine's grey signature, the X11 capture's thumbnails): each output pixel
// is the mean of the source span it covers, partly covered source pixels
// weighted by their share.
#pragma once

#include <cstdint>
#include <vector>

namespace image {

// For each output index, the first source index it covers and the weight of
// every source index it covers. In units of 1/dst of a source pixel, output i
// spans [i*src, (i+1)*src) and source j spans [j*dst, (j+1)*dst), so the
// weights of one output sum to `src` exactly; divide by `src` for shares.
struct AreaAxis {
  std::vector<int32_t> first;
  std::vector<int32_t> count;
  std::vector<int32_t> offset;  // into weights
  std::vector<uint32_t> weights;
};

// `src` and `dst` must be positive.
AreaAxis areaAxis(int32_t src, int32_t dst);

}  // namespace image
