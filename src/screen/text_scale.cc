#include "screen/text_scale.h"

namespace OCR {

namespace {

// Median glyph heights, in pixels, of anti-aliased sans-serif screen text: about
// 6 at 10-pixel type, 7 at 12, 8 at 14 (the size of most application text).
constexpr double kSmallGlyph = 7.5;      // below: enlarged
constexpr double kTinyGlyph = 4.5;       // below: enlarged three times
constexpr double kSmallestGlyph = 2.5;   // below: specks, not text
constexpr double kSmallFixedGlyph = 12;  // below: a terminal's rows are enlarged

}  // namespace

double upscaleFor(std::optional<double> glyphHeight, bool singleColumn) {
  if (!glyphHeight || !(*glyphHeight >= kSmallestGlyph)) return 1.0;
  if (*glyphHeight < kTinyGlyph) return 3.0;
  if (*glyphHeight < (singleColumn ? kSmallFixedGlyph : kSmallGlyph)) return 2.0;
  return 1.0;
}

}  // namespace OCR
