#include <dirent.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "image/text_scale.h"
#include "platform/linux/tesseract/leptonica_image_files.h"
#include "platform/linux/tesseract/tesseract_recognizer.h"
#include "screen/change_ocr.h"
#include "screen/ocr.h"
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

Image load(const std::string& name) {
  std::optional<Image> image = LeptonicaImageFiles().firstImage(fixture(name));
  if (!image) ADD_FAILURE() << "cannot read " << name;
  return image.value_or(solid(8, 8, {255, 255, 255, 255}));
}

// Copies rows [top, bottom) of `from`, from column `left` on, over the same place
// in `to`, or paints it white when `from` is absent.
void paste(Image& to, int32_t top, int32_t bottom, int32_t left, const Image* from = nullptr, int32_t fromTop = 0) {
  const size_t stride = static_cast<size_t>(to.width) * 4;
  for (int32_t y = top; y < bottom; ++y) {
    uint8_t* row = to.rgba.data() + y * stride + left * 4;
    const size_t n = stride - left * 4;
    if (from == nullptr) {
      std::fill(row, row + n, 255);
    } else {
      const size_t fromStride = static_cast<size_t>(from->width) * 4;
      const uint8_t* src = from->rgba.data() + (fromTop + y - top) * fromStride + (from == &to ? left * 4 : 0);
      std::copy(src, src + std::min(n, fromStride - (from == &to ? left * 4 : 0)), row);
    }
  }
}

class StillClock : public Clock {
 public:
  double now() override { return 0; }
  void sleep(double) override {}
};

// What a visit would take from a second look at a window: the lines not read at the first.
std::vector<std::string> newLines(const std::vector<std::string>& first, const std::vector<std::string>& second) {
  const std::set<std::string> known(first.begin(), first.end());
  std::vector<std::string> out;
  for (const std::string& line : second) {
    if (known.count(line) == 0) out.push_back(line);
  }
  return out;
}

TEST(ChangeReaderWithTesseract, NewLinesAreThoseOfAFullRecognition) {
  const Image window = load("window-1440x900.png");
  struct Case {
    const char* name;
    Image before, after;
  };
  std::vector<Case> cases;
  {
    Image after = window;
    paste(after, 275, 295, 270);  // "Please review the attached spreadsheet ..." goes
    cases.push_back({"a line cleared", window, after});
  }
  {
    Image after = window;
    const Image terminal = load("clock-08.png");
    // "Best regards," becomes "Build 4821 finished: 312 tests passed, 0 failed".
    paste(after, 420, 440, 270, &terminal, 70);
    cases.push_back({"a line replaced", window, after});
  }
  {
    Image after = window;
    const Image hello = load("hello.png");
    paste(after, 600, 600 + std::min<int32_t>(hello.height, 200), 270, &hello);
    cases.push_back({"text appears below", window, after});
  }
  StillClock clock;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OCR::ChangeReader changes;
    const std::vector<std::string> first = changes.recognise(recognizer(), clock, "w", c.before).lines;
    const std::vector<std::string> second = changes.recognise(recognizer(), clock, "w", c.after).lines;
    EXPECT_TRUE(changes.lastPartial());
    EXPECT_LT(changes.lastRows(), c.after.height / 4);
    const std::vector<std::string> full = OCR::recognise(recognizer(), clock, c.after).lines;
    EXPECT_EQ(newLines(first, second), newLines(first, full));
  }
}

TEST(TesseractRecognizer, SmallTextIsEnlargedAndDenseWindowsAreNot) {
  struct Case {
    const char* file;
    double factor;
  };
  const Case cases[] = {
      {"ui-10px.png", 2},           // 10-pixel DejaVu Sans
      {"window-1440x900.png", 1},   // 14-pixel application text
      {"window-2880x1800.png", 1},  // the same at twice the scale
      {"clock-07.png", 1},          // a 14-pixel monospaced terminal
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(recognizer().enlargement(load(c.file)), c.factor);
  }
  EXPECT_EQ(recognizer().enlargement(solid(300, 200, {255, 255, 255, 255})), 1);
}

TEST(TesseractRecognizer, ATerminalIsReadAsWholeRows) {
  // `ls -l` in a dark terminal: its aligned fields read as columns of their own
  // unless the recogniser is told the picture is one column of rows.
  const Image terminal = load("terminal.png");
  RecognitionHints hints;
  hints.singleColumn = true;
  StillClock clock;
  const std::vector<std::string> lines = OCR::recognise(recognizer(), clock, terminal, hints).lines;
  for (const char* name : {"documents", "budget", "notes", "latest", "build"}) {
    SCOPED_TRACE(name);
    const bool whole = std::any_of(lines.begin(), lines.end(), [name](const std::string& line) {
      const std::string l = text::lower(line);
      return l.find("alice staff") != std::string::npos && l.find(name) != std::string::npos;
    });
    EXPECT_TRUE(whole) << text::join(lines, "\n");
  }
}

TEST(TesseractRecognizer, ATerminalsPanesStayApart) {
  // tmux with two panes side by side (xterm, 10-point DejaVu Sans Mono): read as
  // one picture of whole rows, each listing line would carry a note beside it.
  const Image panes = load("tmux-panes.png");
  RecognitionHints hints;
  hints.singleColumn = true;
  StillClock clock;
  OCR::ChangeReader changes;
  const std::vector<std::string> lines = changes.recognise(recognizer(), clock, "tmux", panes, hints).lines;
  const std::string all = text::join(lines, "\n");
  for (const char* want : {"Meeting notes for the release", "Ship the build on Friday morning", "alice staff"}) {
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [want](const std::string& line) { return line.find(want) != std::string::npos; }))
        << want << " in:\n"
        << all;
  }
  for (const std::string& line : lines) {
    EXPECT_FALSE(line.find("staff") != std::string::npos && line.find("the") != std::string::npos) << line;
  }
  // Pane by pane: the listing on the left comes before the notes on the right.
  const auto notes = std::find_if(lines.begin(), lines.end(),
                                  [](const std::string& line) { return line.find("Meeting") != std::string::npos; });
  EXPECT_TRUE(std::none_of(notes, lines.end(), [](const std::string& l) {
    return l.find("staff") != std::string::npos;
  })) << all;
}

TEST(TesseractRecognizer, ReadsSmallTextExactly) {
  const std::vector<std::string> expected = {
      "Inbox (12 unread) - Project Updates",      "Reply to Maria about the budget review",
      "Meeting moved to Thursday at 3:30 PM",     "Download the quarterly report (PDF, 2.4 MB)",
      "Settings > Privacy > Clear browsing data", "Invoice #4821 due on October 28, 2026",
      "Shared with Alex, Priya and 3 others",     "Last edited 5 minutes ago by Jordan Lee",
  };
  StillClock clock;
  const std::vector<std::string> lines = OCR::recognise(recognizer(), clock, load("ui-10px.png")).lines;
  const std::set<std::string> got(lines.begin(), lines.end());
  int exact = 0;
  for (const std::string& line : expected) exact += static_cast<int>(got.count(line));
  EXPECT_GE(exact, 7) << text::join(lines, "\n");
}

// A steady clock the test moves by hand.
struct HandClock {
  std::shared_ptr<std::atomic<double>> t = std::make_shared<std::atomic<double>>(1000);
  std::function<double()> fn() const {
    return [t = t] { return t->load(); };
  }
};

TEST(TesseractRecognizer, ReleasesTheEngineWhenIdleAndLoadsItAgain) {
  HandClock clock;
  int released = 0;  // what goes with the engine is told each time it goes
  TesseractRecognizer engine("", {60, clock.fn(), false, [&] { ++released; }});
  const Image hello = load("hello.png");
  EXPECT_FALSE(engine.loaded());
  EXPECT_FALSE(engine.releaseIfIdle());
  EXPECT_NE(allText(engine.recognize(hello, false)).find("hello world"), std::string::npos);
  EXPECT_TRUE(engine.loaded());
  *clock.t = 1059;
  EXPECT_FALSE(engine.releaseIfIdle());
  EXPECT_TRUE(engine.loaded());
  EXPECT_EQ(released, 0);
  *clock.t = 1060;
  EXPECT_TRUE(engine.releaseIfIdle());
  EXPECT_FALSE(engine.loaded());
  EXPECT_EQ(released, 1);
  EXPECT_FALSE(engine.releaseIfIdle());
  EXPECT_EQ(released, 1);
  // Loaded again by the next recognition, which reads as well as the first.
  EXPECT_NE(allText(engine.recognize(hello, false)).find("hello world"), std::string::npos);
  EXPECT_TRUE(engine.loaded());
  // Each recognition starts the idle time afresh.
  *clock.t = 1100;
  engine.recognize(hello, false);
  *clock.t = 1159;
  EXPECT_FALSE(engine.releaseIfIdle());
}

TEST(TesseractRecognizer, ItsOwnThreadReleasesTheEngineWhileRecognitionsGoOn) {
  HandClock clock;
  TesseractRecognizer engine("", {10, clock.fn(), true, {}});
  const Image hello = load("hello.png");
  std::atomic<int> read{0};
  // Recognitions from other threads while the engine comes and goes.
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&] {
      for (int n = 0; n < 3; ++n) {
        if (allText(engine.recognize(hello, false)).find("hello world") != std::string::npos) ++read;
        *clock.t = clock.t->load() + 20;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(read, 6);
  // Idle for longer than the limit: the engine's thread lets it go by itself.
  *clock.t = clock.t->load() + 20;
  for (int i = 0; i < 600 && engine.loaded(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(engine.loaded());
  EXPECT_NE(allText(engine.recognize(hello, false)).find("hello world"), std::string::npos);
}

}  // namespace
