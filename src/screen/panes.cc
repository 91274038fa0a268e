#include "screen/panes.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace OCR {

namespace {

// A pixel belongs to a rule when it stands this far from the background.
constexpr int kInk = 40;
// Background rows a rule may skip: some fonts leave a pixel between the
// box-drawing lines of two rows.
constexpr int32_t kMostGap = 2;
// Wider than this, a bar is a highlighted column, not a rule.
constexpr int32_t kWidestRule = 4;
// Pictures smaller than this have no room for panes.
constexpr int32_t kSmallest = 64;

int grey(const uint8_t* p) { return (p[0] * 299 + p[1] * 587 + p[2] * 114) / 1000; }

// The commonest grey level, from every fourth pixel: a terminal's background.
int background(const Image& image) {
  std::array<int64_t, 256> counts{};
  const size_t pixels = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
  for (size_t i = 0; i < pixels; i += 4) ++counts[static_cast<size_t>(grey(&image.rgba[i * 4]))];
  return static_cast<int>(std::max_element(counts.begin(), counts.end()) - counts.begin());
}

struct Run {
  int32_t top = 0, bottom = 0;  // rows [top, bottom)
};

// The longest run of inked pixels down each column in [from, to), gaps of up
// to kMostGap rows allowed; read row by row, as the picture lies in memory.
std::vector<Run> longestRuns(const Image& image, int32_t from, int32_t to, int bg) {
  const auto n = static_cast<size_t>(to - from);
  std::vector<Run> best(n), current(n);
  std::vector<int32_t> gap(n, kMostGap + 1);  // more than kMostGap: no run open
  const size_t stride = static_cast<size_t>(image.width) * 4;
  for (int32_t y = 0; y < image.height; ++y) {
    const uint8_t* p = image.rgba.data() + static_cast<size_t>(y) * stride + static_cast<size_t>(from) * 4;
    for (size_t i = 0; i < n; ++i, p += 4) {
      if (std::abs(grey(p) - bg) >= kInk) {
        if (gap[i] > kMostGap) current[i].top = y;
        gap[i] = 0;
        current[i].bottom = y + 1;
        if (current[i].bottom - current[i].top > best[i].bottom - best[i].top) best[i] = current[i];
      } else if (gap[i] <= kMostGap) {
        ++gap[i];
      }
    }
  }
  return best;
}

}  // namespace

std::vector<Band> paneRegions(const Image& image) {
  const int32_t w = image.width, h = image.height;
  if (w < kSmallest || h < kSmallest || image.rgba.size() != static_cast<size_t>(w) * static_cast<size_t>(h) * 4u) {
    return {};
  }
  const int bg = background(image);
  // A pane narrower than this is no pane: the window's own border or scroll bar.
  const int32_t edge = std::max<int32_t>(24, w / 25);

  struct Rule {
    int32_t left = 0, right = 0;  // columns [left, right)
    Run run;
  };
  std::vector<Rule> rules;
  std::optional<Rule> open;  // adjacent long columns being gathered into one rule
  auto close = [&] {
    if (open && open->right - open->left <= kWidestRule) rules.push_back(*open);
    open.reset();
  };
  if (w - 2 * edge <= 0) return {};
  const std::vector<Run> runs = longestRuns(image, edge, w - edge, bg);
  for (int32_t x = edge; x < w - edge; ++x) {
    const Run& run = runs[static_cast<size_t>(x - edge)];
    if (2 * (run.bottom - run.top) < h) {
      close();
      continue;
    }
    if (!open) open = Rule{x, x, run};
    open->right = x + 1;
    open->run.top = std::min(open->run.top, run.top);
    open->run.bottom = std::max(open->run.bottom, run.bottom);
  }
  close();
  if (rules.empty()) return {};

  int32_t top = h, bottom = 0;
  for (const Rule& r : rules) {
    top = std::min(top, r.run.top);
    bottom = std::max(bottom, r.run.bottom);
  }
  // A rule that starts or ends within a gap of the picture's edge runs to it.
  if (top <= kMostGap) top = 0;
  if (h - bottom <= kMostGap) bottom = h;
  std::vector<Band> regions;
  if (top > 0) regions.push_back({0, top, 0, w});
  int32_t left = 0;
  for (const Rule& r : rules) {
    regions.push_back({top, bottom, left, r.left});
    left = r.right;
  }
  regions.push_back({top, bottom, left, w});
  if (bottom < h) regions.push_back({bottom, h, 0, w});
  return regions;
}

}  // namespace OCR
