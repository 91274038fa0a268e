// The `--ocr` mode: recognise the text of one image file, guess a short title,
// name what the picture shows, write one JSON line and end the process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform.h"
#include "core/wire.h"

namespace OneShotOCR {

// One recognised line. Geometry is normalised, origin at the lower left, so a
// larger `midY` is higher on the page.
struct Line {
  std::string text;  // trimmed, never empty
  double height = 0;
  double midY = 0;
  double minX = 0;
};

// Images whose larger side exceeds this many pixels are scaled down first.
inline constexpr int64_t kMaxSide = 3200;

// Writes the result (or error) line for the image at `path` and ends the
// process: status 0 on success, 1 on failure. Never returns.
[[noreturn]] void run(const std::string& path, const Platform& platform);

// The line `run` writes, and its exit status in `status`; nothing is written.
Wire::Message result(const std::string& path, const Platform& platform, int& status);
// The same over just the services it needs (what tests drive).
Wire::Message result(const std::string& path, ImageFiles& images, TextRecognizer& recognizer, Clock& clock,
                     int& status);

// A copy whose larger side is at most `limit` pixels (each side at least 1);
// absent when scaling fails.
std::optional<Image> downscale(ImageFiles& images, const Image& image, int64_t limit);

// The confident, non-blank observations as trimmed lines in reading order.
std::vector<Line> lines(const std::vector<TextObservation>& observations);

// Up to three labels: confident classes minus the generic ones, "_" read as " ".
std::vector<std::string> labels(const std::vector<Classification>& classes);

// Whether a line's text may serve as a title: enough letters, not a web address
// or a clock time.
bool usable(std::string_view text);

// A short title from the lines in reading order; empty when no line qualifies.
std::string title(const std::vector<Line>& lines);

}  // namespace OneShotOCR
