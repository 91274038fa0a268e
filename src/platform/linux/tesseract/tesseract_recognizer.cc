#include "platform/linux/tesseract/tesseract_recognizer.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <utility>

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include "text/text.h"

namespace {

// Images whose longer side is below this are read at twice the size: Tesseract
// loses text whose x-height drops under about 10 pixels.
constexpr int32_t kUpscaleBelowSide = 1000;
// Screens are close to 96 dots per inch; telling Tesseract so keeps it from guessing.
constexpr int kScreenDpi = 96;

struct PixDeleter {
  void operator()(PIX* p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<PIX, PixDeleter>;

// A grey copy for recognition: transparent parts laid on white, and the whole
// picture inverted when its background is dark (Tesseract expects dark ink on a
// light page).
PixPtr greyForRecognition(const Image& image) {
  PixPtr pix(pixCreate(image.width, image.height, 8));
  if (!pix) return nullptr;
  l_uint32* data = pixGetData(pix.get());
  const l_int32 wpl = pixGetWpl(pix.get());
  const uint8_t* src = image.rgba.data();
  uint64_t sum = 0;
  for (int32_t y = 0; y < image.height; ++y) {
    l_uint32* line = data + static_cast<size_t>(y) * wpl;
    for (int32_t x = 0; x < image.width; ++x, src += 4) {
      // Rec. 601 luma, then alpha-blended over white.
      const uint32_t luma = (299u * src[0] + 587u * src[1] + 114u * src[2] + 500u) / 1000u;
      const uint32_t a = src[3];
      const uint32_t grey = (luma * a + 255u * (255u - a) + 127u) / 255u;
      SET_DATA_BYTE(line, x, grey);
      sum += grey;
    }
  }
  const uint64_t pixels = static_cast<uint64_t>(image.width) * static_cast<uint64_t>(image.height);
  if (sum < pixels * 128u) pixInvert(pix.get(), pix.get());
  return pix;
}

// For an OpenMP runtime loaded later (a plug-in, a child process). Set while the
// process is still single-threaded, since setenv races with getenv.
[[maybe_unused]] const bool kThreadLimitSet = setenv("OMP_THREAD_LIMIT", "1", 0) == 0;

}  // namespace

void limitRecognitionThreads() {
  using SetMaxActiveLevels = void (*)(int);
  static const SetMaxActiveLevels setMaxActiveLevels = [] {
    SetMaxActiveLevels fn = nullptr;
    void* symbol = dlsym(RTLD_DEFAULT, "omp_set_max_active_levels");
    static_assert(sizeof(fn) == sizeof(symbol));
    if (symbol != nullptr) std::memcpy(&fn, &symbol, sizeof(symbol));
    return fn;
  }();
  // Tesseract's runtime came in with the program and read its environment
  // before main. A nesting limit of zero runs every parallel region on the
  // thread that enters it, whatever team size the region asks for; the limit
  // belongs to each thread, so each recognising thread sets its own.
  thread_local bool limited = false;
  if (!limited && setMaxActiveLevels != nullptr) setMaxActiveLevels(0);
  limited = true;
}

struct TesseractRecognizer::Engine {
  tesseract::TessBaseAPI api;
};

TesseractRecognizer::TesseractRecognizer(std::string dataPath) : dataPath_(std::move(dataPath)) {}

TesseractRecognizer::~TesseractRecognizer() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (engine_) engine_->api.End();
}

Recognition TesseractRecognizer::recognize(const Image& image, bool /*classify*/) {
  Recognition result;  // no classifier on this platform: `classes` stays empty
  if (image.width <= 0 || image.height <= 0 ||
      image.rgba.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4u) {
    result.error = "invalid image";
    return result;
  }

  std::lock_guard<std::mutex> guard(mutex_);
  try {
    limitRecognitionThreads();
    if (!engine_ && initError_.empty()) {
      auto engine = std::make_unique<Engine>();
      // Tesseract's and Leptonica's diagnostics would reach stderr, which stays quiet at run time.
      setMsgSeverity(L_SEVERITY_NONE);
      engine->api.SetVariable("debug_file", "/dev/null");
      const char* path = dataPath_.empty() ? nullptr : dataPath_.c_str();
      if (engine->api.Init(path, "eng", tesseract::OEM_LSTM_ONLY) != 0) {
        initError_ = "could not load the English text recognition model (tesseract-ocr-eng)";
      } else {
        engine->api.SetPageSegMode(tesseract::PSM_AUTO);
        engine_ = std::move(engine);
      }
    }
    if (!engine_) {
      result.error = initError_;
      return result;
    }

    PixPtr pix = greyForRecognition(image);
    if (!pix) {
      result.error = "out of memory";
      return result;
    }
    int dpi = kScreenDpi;
    if (std::max(image.width, image.height) < kUpscaleBelowSide) {
      PixPtr larger(pixScale(pix.get(), 2.0f, 2.0f));
      if (larger) {
        pix = std::move(larger);
        dpi *= 2;
      }
    }
    const double width = pixGetWidth(pix.get());
    const double height = pixGetHeight(pix.get());

    tesseract::TessBaseAPI& api = engine_->api;
    api.SetImage(pix.get());
    api.SetSourceResolution(dpi);
    if (api.Recognize(nullptr) != 0) {
      api.Clear();
      result.error = "text recognition failed";
      return result;
    }
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (it) {
      const auto level = tesseract::RIL_TEXTLINE;
      do {
        std::unique_ptr<char[]> raw(it->GetUTF8Text(level));
        if (!raw) continue;
        std::string line = text::sanitize(raw.get());
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (line.empty()) continue;
        int left = 0, top = 0, right = 0, bottom = 0;
        if (!it->BoundingBox(level, &left, &top, &right, &bottom)) continue;
        TextObservation observation;
        observation.box.x = left / width;
        observation.box.width = (right - left) / width;
        observation.box.y = 1.0 - bottom / height;
        observation.box.height = (bottom - top) / height;
        const float confidence = std::clamp(it->Confidence(level) / 100.0f, 0.0f, 1.0f);
        observation.candidates.push_back({std::move(line), confidence});
        result.text.push_back(std::move(observation));
      } while (it->Next(level));
    }
    api.Clear();
  } catch (const std::exception& e) {
    result.text.clear();
    result.error = std::string("text recognition failed: ") + e.what();
  }
  return result;
}
