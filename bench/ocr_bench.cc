// Tesseract recognition of window-sized images: time per recognition and the
// resident memory once the English model is loaded; finding a terminal's panes,
// and reading tmux's two panes one by one against reading the picture whole.
//
//   cmake --build build --target ocr_bench && build/bench/ocr_bench
#include <fstream>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>

#include "platform/linux/tesseract/leptonica_image_files.h"
#include "platform/linux/tesseract/tesseract_recognizer.h"
#include "screen/change_ocr.h"
#include "screen/panes.h"

namespace {

double residentMegabytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;  // given in kB
  }
  return 0;
}

TesseractRecognizer& engine() {
  static TesseractRecognizer e;
  return e;
}

const Image& window() {
  static const Image image = [] {
    LeptonicaImageFiles files;
    std::optional<Image> i = files.firstImage(VESK_SOURCE_DIR "/tests/fixtures/images/window-1440x900.png");
    return i ? *i : Image{};
  }();
  return image;
}

void recognise(benchmark::State& state, const Image& image) {
  if (image.rgba.empty()) {
    state.SkipWithError("fixture image missing");
    return;
  }
  engine().recognize(image, false);  // loads the model outside the timing
  size_t lines = 0;
  for (auto _ : state) {
    Recognition r = engine().recognize(image, false);
    lines = r.text.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["lines"] = static_cast<double>(lines);
  state.counters["rss_MB"] = residentMegabytes();
}

void BM_Recognize_1440x900(benchmark::State& state) { recognise(state, window()); }

void BM_Recognize_2400x1500(benchmark::State& state) {
  static const std::optional<Image> large = LeptonicaImageFiles().scaled(window(), 2400, 1500);
  recognise(state, large ? *large : Image{});
}

const Image& tmux() {
  static const Image image = [] {
    std::optional<Image> i = LeptonicaImageFiles().firstImage(VESK_SOURCE_DIR "/tests/fixtures/images/tmux-panes.png");
    return i ? *i : Image{};
  }();
  return image;
}

class StillClock : public Clock {
 public:
  double now() override { return 0; }
  void sleep(double) override {}
};

// Looking for panes in a picture that has none (every column scanned) and in one that has.
void BM_PaneRegions_1440x900(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(OCR::paneRegions(window()));
}
void BM_PaneRegions_Tmux(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(OCR::paneRegions(tmux()));
}

// A terminal's first recognition: panes read one by one / the picture read whole.
void BM_Terminal_TmuxPanes(benchmark::State& state) {
  RecognitionHints hints;
  hints.singleColumn = true;
  StillClock clock;
  engine().recognize(tmux(), false, hints);
  for (auto _ : state) {
    OCR::ChangeReader fresh;
    benchmark::DoNotOptimize(fresh.recognise(engine(), clock, "tmux", tmux(), hints));
  }
}
void BM_Terminal_TmuxWhole(benchmark::State& state) {
  RecognitionHints hints;
  hints.singleColumn = true;
  engine().recognize(tmux(), false, hints);
  for (auto _ : state) benchmark::DoNotOptimize(engine().recognize(tmux(), false, hints));
}

BENCHMARK(BM_Recognize_1440x900)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Recognize_2400x1500)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PaneRegions_1440x900)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PaneRegions_Tmux)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Terminal_TmuxPanes)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Terminal_TmuxWhole)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
