#include "image/text_scale.h"

namespace image {

namespace {

// X-heights, in pixels, of sans-serif screen text: about 5.5 at 10-pixel type,
// 7 at 13, 8 at 14 (the size of most application text).
constexpr double kSmallText = 7.5;     // below: enlarged
constexpr double kTinyText = 4.5;      // below: enlarged three times
constexpr double kSmallestText = 2.5;  // below: specks, not text
constexpr double kSmallFixedText = 9;  // below: a terminal's rows are enlarged

}  // namespace

double upscaleFor(std::optional<double> xHeight, bool singleColumn) {
  if (!xHeight || !(*xHeight >= kSmallestText)) return 1.0;
  if (*xHeight < kTinyText) return 3.0;
  if (*xHeight < (singleColumn ? kSmallFixedText : kSmallText)) return 2.0;
  return 1.0;
}

}  // namespace image
