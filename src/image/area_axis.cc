#include "image/area_axis.h"

#include <algorithm>

namespace image {

AreaAxis areaAxis(int32_t src, int32_t dst) {
  AreaAxis a;
  a.first.resize(dst);
  a.count.resize(dst);
  a.offset.resize(dst);
  for (int32_t i = 0; i < dst; ++i) {
    const int64_t lo = int64_t{i} * src;
    const int64_t hi = lo + src;
    const auto j0 = static_cast<int32_t>(lo / dst);
    const auto j1 = static_cast<int32_t>(std::min<int64_t>((hi + dst - 1) / dst, src));
    a.first[i] = j0;
    a.offset[i] = static_cast<int32_t>(a.weights.size());
    for (int32_t j = j0; j < j1; ++j) {
      const int64_t s = std::max<int64_t>(lo, int64_t{j} * dst);
      const int64_t e = std::min<int64_t>(hi, int64_t{j + 1} * dst);
      a.weights.push_back(static_cast<uint32_t>(e - s));
    }
    a.count[i] = j1 - j0;
  }
  return a;
}

}  // namespace image
