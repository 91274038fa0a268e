// Tesseract recognition of window-sized images: time per recognition and the
// resident memory once the English model is loaded.
//
//   cmake --build build --target ocr_bench && build/bench/ocr_bench
#include <fstream>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>

#include "platform/linux/tesseract/leptonica_image_files.h"
#include "platform/linux/tesseract/tesseract_recognizer.h"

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

BENCHMARK(BM_Recognize_1440x900)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Recognize_2400x1500)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
