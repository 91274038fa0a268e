#include "engine/signature.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "image/area_axis.h"

namespace {

// For each destination index, the source indices it covers and their shares.
struct Span {
  int32_t first = 0;
  std::vector<float> weights;
};

std::vector<Span> spans(int32_t source, int32_t dest) {
  const image::AreaAxis axis = image::areaAxis(source, dest);
  std::vector<Span> out(static_cast<size_t>(dest));
  for (int32_t d = 0; d < dest; ++d) {
    Span& s = out[static_cast<size_t>(d)];
    s.first = axis.first[d];
    for (int32_t k = 0; k < axis.count[d]; ++k) {
      s.weights.push_back(static_cast<float>(static_cast<double>(axis.weights[axis.offset[d] + k]) / source));
    }
  }
  return out;
}

}  // namespace

std::optional<Signature> makeSignature(const Image& image) {
  constexpr int32_t side = Signature::kSide;
  if (image.width <= 0 || image.height <= 0) return std::nullopt;
  const auto w = static_cast<size_t>(image.width), h = static_cast<size_t>(image.height);
  if (image.rgba.size() != w * h * 4) return std::nullopt;

  const std::vector<Span> xs = spans(image.width, side), ys = spans(image.height, side);
  // Pass 1: every source row reduced to 64 grey columns.
  std::vector<float> rows(h * side);
  std::vector<float> grey(w);
  for (size_t y = 0; y < h; ++y) {
    const uint8_t* p = image.rgba.data() + y * w * 4;
    for (size_t x = 0; x < w; ++x, p += 4) {
      // Luma weighted by coverage: drawn over black, a transparent pixel leaves black.
      grey[x] = (0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2]) * (p[3] / 255.0f);
    }
    float* out = rows.data() + y * side;
    for (int32_t d = 0; d < side; ++d) {
      const Span& s = xs[static_cast<size_t>(d)];
      float sum = 0;
      for (size_t k = 0; k < s.weights.size(); ++k) sum += s.weights[k] * grey[static_cast<size_t>(s.first) + k];
      out[d] = sum;
    }
  }
  // Pass 2: the 64-column rows reduced to 64 rows.
  Signature sig;
  sig.cells.assign(Signature::kCells, 0);
  for (int32_t d = 0; d < side; ++d) {
    const Span& s = ys[static_cast<size_t>(d)];
    for (int32_t x = 0; x < side; ++x) {
      float sum = 0;
      for (size_t k = 0; k < s.weights.size(); ++k) {
        sum += s.weights[k] * rows[(static_cast<size_t>(s.first) + k) * side + static_cast<size_t>(x)];
      }
      sig.cells[static_cast<size_t>(d * side + x)] = static_cast<uint8_t>(std::clamp(std::lround(sum), 0L, 255L));
    }
  }
  return sig;
}

namespace {

// Cells of `a` that differ from `b` by 7 or more; a fixed count lets the
// compiler turn the loop into vector code.
template <size_t N>
size_t changedCells(const uint8_t* a, const uint8_t* b) {
  size_t changed = 0;
  for (size_t i = 0; i < N; ++i) {
    int d = static_cast<int>(a[i]) - static_cast<int>(b[i]);
    changed += (d >= 7) | (d <= -7);
  }
  return changed;
}

}  // namespace

double difference(const Signature& n, const Signature& s) {
  if (n.cells.empty()) return 0.0;
  size_t changed = 0;
  if (n.cells.size() == Signature::kCells && s.cells.size() == Signature::kCells) {
    changed = changedCells<Signature::kCells>(n.cells.data(), s.cells.data());
  } else {
    for (size_t i = 0; i < n.cells.size(); ++i) {
      int other = i < s.cells.size() ? s.cells[i] : 0;  // missing cells count as 0
      changed += std::abs(static_cast<int>(n.cells[i]) - other) >= 7;
    }
  }
  return static_cast<double>(changed) / static_cast<double>(n.cells.size());
}

bool SignatureRing::observe(Signature n, bool newVisit, double changeFraction) {
  bool changed = newVisit;
  if (!changed) {
    double smallest = 1.0;
    for (const Signature& s : ring_) smallest = std::min(smallest, difference(n, s));
    changed = smallest >= changeFraction;
  }
  if (changed) {
    ring_.push_back(std::move(n));
    if (ring_.size() > kMax) ring_.erase(ring_.begin());
  }
  return changed;
}
