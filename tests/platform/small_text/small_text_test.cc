// Small UI text as different renderers draw it, read whole. The pictures are
// drawn before these tests by bench/render_ui_text.py (see tests/CMakeLists.txt).
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/tesseract/leptonica_image_files.h"
#include "platform/linux/tesseract/tesseract_recognizer.h"
#include "screen/ocr.h"
#include "support/tesseract_engine.h"
#include "text/text.h"

namespace {

class StillClock : public Clock {
 public:
  double now() override { return 0; }
  void sleep(double) override {}
};

// GTK on X (hinted and not, light on dark), a Chromium page, PIL/FreeType and
// ImageMagick (a 16-bit grey file).
const char* const kRenderers[] = {"pango-hinted", "pango-unhinted", "pango-dark", "chromium", "pil", "imagemagick"};

std::vector<std::string> expectedLines() {
  std::ifstream in(std::string(VESK_SOURCE_DIR) + "/bench/small_text_lines.txt");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!text::trim(line).empty()) lines.push_back(line);
  }
  return lines;
}

Image picture(const std::string& renderer, int px) {
  const std::string path = std::string(VESK_SMALL_TEXT_DIR) + "/" + renderer + "-" + std::to_string(px) + "px.png";
  std::optional<Image> image = LeptonicaImageFiles().firstImage(path);
  if (!image) ADD_FAILURE() << "cannot read " << path;
  return image.value_or(Image{1, 1, {255, 255, 255, 255}});
}

TEST(SmallText, EveryRendererReadsNearlyEveryLineFrom10To13Pixels) {
  const std::vector<std::string> expected = expectedLines();
  ASSERT_EQ(expected.size(), 30u);
  StillClock clock;
  size_t read = 0;
  for (const char* renderer : kRenderers) {
    for (int px = 10; px <= 13; ++px) {
      SCOPED_TRACE(std::string(renderer) + " " + std::to_string(px) + " px");
      const std::vector<std::string> lines =
          OCR::recognise(testsupport::TesseractEngine::engine(), clock, picture(renderer, px)).lines;
      std::set<std::string> got;
      for (const std::string& line : lines) got.insert(text::trim(line));
      std::vector<std::string> missed;
      for (const std::string& line : expected) {
        if (got.count(line) == 0) missed.push_back(line);
      }
      read += expected.size() - missed.size();
      // Left as it is, 10-pixel light-on-dark text read 19 of 30. Enlarged, the
      // misses left are the model's own ("Ist" for "1st", "Ctri" for "Ctrl").
      EXPECT_LE(missed.size(), 4u) << "missed:\n" << text::join(missed, "\n") << "\nread:\n" << text::join(lines, "\n");
    }
  }
  // Of the 720 lines, linear enlargement read 685 and the cubic reads 696.
  EXPECT_GE(read, 692u);
}

TEST(SmallText, OnlySmallTextIsEnlarged) {
  TesseractRecognizer& engine = testsupport::TesseractEngine::engine();
  for (const char* renderer : kRenderers) {
    SCOPED_TRACE(renderer);
    for (int px = 10; px <= 13; ++px) EXPECT_GT(engine.enlargement(picture(renderer, px)), 1) << px << " px";
    EXPECT_EQ(engine.enlargement(picture(renderer, 14)), 1);  // most application text
  }
}

}  // namespace
