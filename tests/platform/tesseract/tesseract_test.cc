#include <dirent.h>

#include <array>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/tesseract/leptonica_image_files.h"
#include "platform/linux/tesseract/tesseract_recognizer.h"
#include "support/tesseract_engine.h"
#include "text/text.h"

namespace {

std::string fixture(const std::string& name) { return std::string(VESK_SOURCE_DIR) + "/tests/fixtures/images/" + name; }

Image solid(int32_t width, int32_t height, std::array<uint8_t, 4> rgba) {
  Image image{width, height, {}};
  for (int64_t i = 0; i < int64_t{width} * height; ++i) image.rgba.insert(image.rgba.end(), rgba.begin(), rgba.end());
  return image;
}

std::array<uint8_t, 4> pixel(const Image& image, int32_t x, int32_t y) {
  const size_t at = (static_cast<size_t>(y) * image.width + x) * 4;
  return {image.rgba[at], image.rgba[at + 1], image.rgba[at + 2], image.rgba[at + 3]};
}

int threadCount() {
  int n = 0;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  while (dirent* e = readdir(dir)) n += e->d_name[0] != '.';
  closedir(dir);
  return n;
}

TesseractRecognizer& recognizer() { return testsupport::TesseractEngine::engine(); }

std::string allText(const Recognition& r) {
  std::vector<std::string> lines;
  for (const TextObservation& o : r.text) lines.push_back(o.candidates.front().text);
  return text::lower(text::join(lines, "\n"));
}

TEST(LeptonicaImageFiles, ReadsEachFormatAsRgba) {
  LeptonicaImageFiles files;
  for (const char* name : {"swatch.png", "swatch.jpg", "swatch.gif", "swatch.webp", "swatch.bmp", "swatch.ppm"}) {
    SCOPED_TRACE(name);
    std::optional<Image> image = files.firstImage(fixture(name));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 16);
    EXPECT_EQ(image->height, 8);
    ASSERT_EQ(image->rgba.size(), 16u * 8u * 4u);
    // Red on the left, blue on the right; lossy formats get a little slack.
    const auto left = pixel(*image, 2, 4), right = pixel(*image, 13, 4);
    EXPECT_GT(left[0], 200);
    EXPECT_LT(left[2], 60);
    EXPECT_LT(right[0], 60);
    EXPECT_GT(right[2], 200);
    EXPECT_EQ(left[3], 255);
  }
}

TEST(LeptonicaImageFiles, TakesTheFirstPageOfATiff) {
  std::optional<Image> image = LeptonicaImageFiles().firstImage(fixture("pages.tif"));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 16);  // the second page is 30 x 30
  EXPECT_EQ(image->height, 8);
}

TEST(LeptonicaImageFiles, KeepsAlpha) {
  std::optional<Image> image = LeptonicaImageFiles().firstImage(fixture("transparent.png"));
  ASSERT_TRUE(image);
  EXPECT_EQ(pixel(*image, 0, 0)[3], 0);
}

TEST(LeptonicaImageFiles, ScalesToExactlyTheAskedSize) {
  LeptonicaImageFiles files;
  const Image tinted = solid(400, 300, {90, 120, 200, 100});
  for (auto [w, h] : std::vector<std::pair<int32_t, int32_t>>{{200, 150}, {13, 7}, {1, 1}, {800, 600}, {401, 3}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    std::optional<Image> out = files.scaled(tinted, w, h);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->width, w);
    EXPECT_EQ(out->height, h);
    ASSERT_EQ(out->rgba.size(), static_cast<size_t>(w) * h * 4);
    const auto p = pixel(*out, w / 2, h / 2);
    EXPECT_NEAR(p[0], 90, 3);
    EXPECT_NEAR(p[1], 120, 3);
    EXPECT_NEAR(p[2], 200, 3);
    EXPECT_NEAR(p[3], 100, 3);
  }
}

TEST(LeptonicaImageFiles, ScalingRefusesBadRequests) {
  LeptonicaImageFiles files;
  Image broken = solid(10, 10, {0, 0, 0, 255});
  broken.rgba.resize(17);
  EXPECT_FALSE(files.scaled(broken, 5, 5));
  EXPECT_FALSE(files.scaled(solid(10, 10, {0, 0, 0, 255}), 0, 5));
  EXPECT_FALSE(files.scaled(solid(10, 10, {0, 0, 0, 255}), 20000, 20000));
  EXPECT_FALSE(files.scaled(Image{}, 5, 5));
}

TEST(TesseractRecognizer, ReadsKnownText) {
  struct Case {
    const char* file;
    const char* expected;
  };
  const Case cases[] = {
      {"hello.png", "hello world"},
      {"dark.png", "dark mode text"},            // light text on a dark background
      {"small.png", "quarterly budget review"},  // text a few pixels high
      {"transparent.png", "clear sky"},          // black ink on a transparent background
  };
  LeptonicaImageFiles files;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::optional<Image> image = files.firstImage(fixture(c.file));
    ASSERT_TRUE(image);
    const Recognition r = recognizer().recognize(*image, true);
    EXPECT_FALSE(r.error);
    EXPECT_TRUE(r.classes.empty());
    EXPECT_NE(allText(r).find(c.expected), std::string::npos) << allText(r);
    for (const TextObservation& o : r.text) {
      ASSERT_EQ(o.candidates.size(), 1u);
      EXPECT_GE(o.candidates[0].confidence, 0.0f);
      EXPECT_LE(o.candidates[0].confidence, 1.0f);
      EXPECT_GE(o.box.x, 0.0);
      EXPECT_GE(o.box.y, 0.0);
      EXPECT_LE(o.box.x + o.box.width, 1.0 + 1e-9);
      EXPECT_LE(o.box.y + o.box.height, 1.0 + 1e-9);
      EXPECT_GT(o.box.width, 0.0);
      EXPECT_GT(o.box.height, 0.0);
    }
  }
}

TEST(TesseractRecognizer, BoxesHaveTheirOriginAtTheLowerLeft) {
  std::optional<Image> image = LeptonicaImageFiles().firstImage(fixture("title.png"));
  ASSERT_TRUE(image);
  const Recognition r = recognizer().recognize(*image, false);
  auto find = [&r](const std::string& word) -> const TextObservation* {
    for (const TextObservation& o : r.text) {
      if (text::lower(o.candidates[0].text).find(word) != std::string::npos) return &o;
    }
    return nullptr;
  };
  const TextObservation* heading = find("invoice");
  const TextObservation* footer = find("thank you");
  ASSERT_TRUE(heading && footer) << allText(r);
  // "Invoice" sits near the top (pixel rows 55-100 of 600), "Thank you" at rows 440-465.
  EXPECT_GT(heading->box.y, 0.8);
  EXPECT_LT(footer->box.y + footer->box.height, 0.3);
  EXPECT_NEAR(heading->box.x, 40.0 / 800.0, 0.02);
  EXPECT_GT(heading->box.height, footer->box.height);
}

TEST(TesseractRecognizer, BlankImageGivesNothing) {
  const Recognition r = recognizer().recognize(solid(300, 200, {255, 255, 255, 255}), true);
  EXPECT_FALSE(r.error);
  EXPECT_TRUE(r.text.empty());
}

TEST(TesseractRecognizer, MalformedImageIsAnErrorNotACrash) {
  Image broken = solid(10, 10, {0, 0, 0, 255});
  broken.rgba.pop_back();
  for (const Image& image : {broken, Image{}}) {
    const Recognition r = recognizer().recognize(image, false);
    EXPECT_TRUE(r.error);
    EXPECT_TRUE(r.text.empty());
  }
}

TEST(TesseractRecognizer, MissingModelIsAnError) {
  TesseractRecognizer missing("/nonexistent/tessdata");
  for (int attempt = 0; attempt < 2; ++attempt) {
    const Recognition r = missing.recognize(solid(50, 50, {255, 255, 255, 255}), false);
    ASSERT_TRUE(r.error);
    EXPECT_NE(r.error->find("model"), std::string::npos) << *r.error;
  }
}

TEST(TesseractRecognizer, RecognitionStartsNoThreads) {
  std::optional<Image> image = LeptonicaImageFiles().firstImage(fixture("window-1440x900.png"));
  ASSERT_TRUE(image);
  const int before = threadCount();
  int during = 0;
  std::thread worker([&] {
    EXPECT_FALSE(recognizer().recognize(*image, false).text.empty());
    during = threadCount();
  });
  worker.join();
  EXPECT_EQ(during, before + 1);  // the worker itself, and no OpenMP team
}

TEST(TesseractRecognizer, CallsFromSeveralThreadsAreSerialised) {
  std::optional<Image> image = LeptonicaImageFiles().firstImage(fixture("hello.png"));
  ASSERT_TRUE(image);
  std::vector<std::string> seen(3);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] { seen[i] = allText(recognizer().recognize(*image, false)); });
  }
  for (std::thread& t : threads) t.join();
  for (const std::string& s : seen) EXPECT_NE(s.find("hello world"), std::string::npos) << s;
}

}  // namespace
