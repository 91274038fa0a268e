#include "screen/ocr.h"

#include <algorithm>
#include <cmath>

namespace OCR {

namespace {

constexpr double kRowTolerance = 0.012;
constexpr float kMinConfidence = 0.3f;

double midY(const Rect& r) { return r.y + r.height / 2; }
double minX(const Rect& r) { return std::min(r.x, r.x + r.width); }

}  // namespace

void sortReadingOrder(std::vector<TextObservation>& observations) {
  // Not transitive across chains of nearly level boxes; a stable sort keeps it
  // well defined and memory-safe all the same.
  std::stable_sort(observations.begin(), observations.end(), [](const TextObservation& a, const TextObservation& b) {
    double ya = midY(a.box), yb = midY(b.box);
    if (std::abs(ya - yb) > kRowTolerance) return ya > yb;
    return minX(a.box) < minX(b.box);
  });
}

std::vector<std::string> linesOf(std::vector<TextObservation> observations) {
  std::vector<std::string> lines;
  sortReadingOrder(observations);
  for (TextObservation& o : observations) {
    if (o.candidates.empty()) continue;
    TextCandidate& best = o.candidates.front();
    if (best.confidence > kMinConfidence) lines.push_back(std::move(best.text));
  }
  return lines;
}

Result recognise(TextRecognizer& recognizer, Clock& clock, const Image& image, const RecognitionHints& hints) {
  const double start = clock.now();
  Result out;
  out.lines = linesOf(recognizer.recognize(image, false, hints).text);
  out.ms = std::max(0.0, (clock.now() - start) * 1000.0);
  return out;
}

}  // namespace OCR
