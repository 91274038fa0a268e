// Enlarging a grey picture of small text before recognition.
#pragma once

#include <cstdint>
#include <vector>

namespace image {

// `pixels` (`width` x `height`, row by row, one byte each) enlarged `factor`
// times on both axes with cubic convolution (Keys, a = -0.75); a copy when `factor`
// is 1 or less, empty when the sizes do not match. Output pixel centres map onto
// the source's, and its edges repeat. The cubic keeps strokes sharper than
// linear interpolation, and small UI text enlarged with it reads more lines
// exactly (bench/small_text.sh).
std::vector<uint8_t> enlargeCubic(const std::vector<uint8_t>& pixels, int32_t width, int32_t height, int32_t factor);

}  // namespace image
