// How much to enlarge an image before recognition, from the height of its text.
#pragma once

#include <optional>

namespace OCR {

// The enlargement for text whose typical glyph (a connected blob of ink) is
// `glyphHeight` pixels high; 1 when it reads well as it is or nothing could be
// measured. Small screen text loses whole letters below about 8-pixel glyphs,
// and enlarging costs about 1.7x the time, so only small text is enlarged.
// A terminal's fixed-width rows (`singleColumn`) read better enlarged up to
// about 12-pixel glyphs, and its mostly blank window costs little more.
double upscaleFor(std::optional<double> glyphHeight, bool singleColumn = false);

}  // namespace OCR
