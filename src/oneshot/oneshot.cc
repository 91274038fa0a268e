#include "oneshot/oneshot.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "text/regex.h"
#include "text/text.h"

namespace OneShotOCR {

namespace {

// Lines (and title candidates) whose vertical centres are this close share a row.
constexpr double kRowTolerance = 0.012;
// Recogniser confidence a candidate must exceed; compared in single precision.
constexpr float kMinConfidence = 0.3f;
constexpr size_t kMaxLabels = 3;

Wire::Message failure(std::string why) { return {{"ok", false}, {"why", std::move(why)}}; }

bool isExcludedLabel(const std::string& identifier) {
  static const std::array<std::string_view, 7> kNever = {"others", "structure", "material", "textile",
                                                         "text",   "font",      "number"};
  return std::find(kNever.begin(), kNever.end(), identifier) != kNever.end();
}

}  // namespace

std::optional<Image> downscale(ImageFiles& images, const Image& image, int64_t limit) {
  if (image.width <= 0 || image.height <= 0 || limit <= 0) return std::nullopt;
  const double scale = static_cast<double>(limit) / static_cast<double>(std::max(image.width, image.height));
  const auto side = [scale](int32_t s) { return std::max<int32_t>(1, static_cast<int32_t>(s * scale)); };
  return images.scaled(image, side(image.width), side(image.height));
}

std::vector<Line> lines(const std::vector<TextObservation>& observations) {
  std::vector<Line> out;
  for (const TextObservation& o : observations) {
    if (o.candidates.empty()) continue;
    const TextCandidate& best = o.candidates.front();
    if (!(best.confidence > kMinConfidence)) continue;
    std::string trimmed = text::trim(best.text);
    if (trimmed.empty()) continue;
    out.push_back({std::move(trimmed), o.box.height, o.box.y + o.box.height / 2, o.box.x});
  }
  std::stable_sort(out.begin(), out.end(), [](const Line& a, const Line& b) {
    if (std::abs(a.midY - b.midY) > kRowTolerance) return a.midY > b.midY;
    return a.minX < b.minX;
  });
  return out;
}

std::vector<std::string> labels(const std::vector<Classification>& classes) {
  std::vector<std::string> out;
  for (const Classification& c : classes) {
    if (out.size() >= kMaxLabels) break;
    if (!(c.confidence > kMinConfidence) || isExcludedLabel(c.identifier)) continue;
    std::string label = c.identifier;
    std::replace(label.begin(), label.end(), '_', ' ');
    out.push_back(std::move(label));
  }
  return out;
}

bool usable(std::string_view s) {
  // A character is a letter when it starts with an Alphabetic code point.
  const std::vector<std::string> characters = text::characters(s);
  const int64_t letters = std::count_if(characters.begin(), characters.end(), [](const std::string& c) {
    const std::u32string cps = text::codepoints(c);
    return !cps.empty() && text::isAlphabetic(cps.front());
  });
  if (letters <= 2) return false;
  static const text::Regex webAddress(R"(^(https?://|www\.)\S+$)");
  if (webAddress.matches(s)) return false;
  static const text::Regex clockTime(R"(^\d{1,2}[:.]\d{2}\s?(am|pm)?$)", text::Regex::kCaseInsensitive);
  if (clockTime.matches(s)) return false;
  const auto count = std::max<int64_t>(1, static_cast<int64_t>(characters.size()));
  return static_cast<double>(letters) / static_cast<double>(count) > 0.45;
}

std::string title(const std::vector<Line>& all) {
  std::vector<const Line*> candidates;
  for (const Line& l : all) {
    if (l.midY > 0.35 && usable(l.text)) candidates.push_back(&l);
  }
  if (candidates.empty()) {
    for (const Line& l : all) {
      if (usable(l.text)) candidates.push_back(&l);
    }
  }
  if (candidates.empty()) return "";
  std::stable_sort(candidates.begin(), candidates.end(), [](const Line* a, const Line* b) {
    if (std::abs(a->height - b->height) > 0.004) return a->height > b->height;
    return a->midY > b->midY;
  });

  const Line& main = *candidates.front();
  std::string result = main.text;
  if (text::length(main.text) <= 21) {
    const std::string mainLower = text::lower(main.text);
    for (size_t i = 1; i < candidates.size(); ++i) {
      const Line& other = *candidates[i];
      if (text::equivalent(text::lower(other.text), mainLower)) continue;
      result = main.midY >= other.midY ? main.text + " \u2014 " + other.text : other.text + " \u2014 " + main.text;
      break;
    }
  }

  if (text::length(result) > 60) {
    std::string cut = text::prefix(result, 59);
    const size_t space = cut.rfind(' ');
    if (space != std::string::npos) cut.erase(space);
    result = cut + "\u2026";
  }
  return result;
}

Wire::Message result(const std::string& path, ImageFiles& images, TextRecognizer& recognizer, Clock& clock,
                     int& status) {
  status = 1;
  const double start = clock.now();
  ImageRead read = images.firstImageFor(path, static_cast<int32_t>(kMaxSide));
  if (!read.image) return failure(read.tooLarge ? "image too large" : "could not read image");
  std::optional<Image> image = std::move(read.image);
  if (std::max(image->width, image->height) > kMaxSide) {
    if (std::optional<Image> smaller = downscale(images, *image, kMaxSide)) image = std::move(smaller);
  }

  const Recognition recognition = recognizer.recognize(*image, /*classify=*/true);
  if (recognition.error) return failure("vision failed: " + *recognition.error);

  const std::vector<Line> found = lines(recognition.text);
  std::vector<std::string> texts;
  texts.reserve(found.size());
  for (const Line& l : found) texts.push_back(l.text);
  const std::vector<std::string> kept = labels(recognition.classes);
  const auto ms = static_cast<int64_t>((clock.now() - start) * 1000.0);

  status = 0;
  return {{"ok", true}, {"text", text::join(texts, "\n")}, {"lines", texts}, {"title", title(found)}, {"labels", kept},
          {"ms", ms}};
}

Wire::Message result(const std::string& path, const Platform& platform, int& status) {
  return result(path, platform.images, platform.recognizer, platform.clock, status);
}

void run(const std::string& path, const Platform& platform) {
  int status = 1;
  Wire::emit(result(path, platform, status));
  // Lines go out with single write(2) calls, so nothing is left to flush; other
  // threads and static destructors are not waited for.
  std::_Exit(status);
}

}  // namespace OneShotOCR
