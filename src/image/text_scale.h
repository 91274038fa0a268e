// How much to enlarge an image before recognition, from the size of its text.
#pragma once

#include <optional>

namespace image {

// The enlargement for text whose lowercase letters (the x-height: the dense band
// between baseline and mean line of a text line) are `xHeight` pixels high; 1
// when it reads well as it is or nothing could be measured. Screen text loses
// letters and whole lines below about 7.5-pixel x-heights (13-pixel type), and
// enlarging costs about 1.7x the time, so only small text is enlarged. A
// terminal's fixed-width rows (`singleColumn`) read better enlarged up to about
// 9-pixel x-heights, and its mostly blank window costs little more.
double upscaleFor(std::optional<double> xHeight, bool singleColumn = false);

}  // namespace image
