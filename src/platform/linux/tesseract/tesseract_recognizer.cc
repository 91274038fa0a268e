#include "platform/linux/tesseract/tesseract_recognizer.h"

#include <dlfcn.h>
#include <link.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string_view>
#include <utility>

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include "screen/text_scale.h"
#include "text/text.h"

namespace {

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

bool validImage(const Image& image) {
  return image.width > 0 && image.height > 0 &&
         image.rgba.size() == static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4u;
}

// Ink darker than this counts when measuring glyphs: high enough that the thin
// anti-aliased strokes of small type hold their letters together.
constexpr l_int32 kInkBelow = 180;
constexpr int kFewestGlyphs = 12;
constexpr l_int32 kTallestGlyph = 96;  // pixels; taller blobs are pictures or panels

std::optional<double> medianGlyphHeight(PIX* grey) {
  PixPtr ink(pixThresholdToBinary(grey, kInkBelow));
  if (!ink) return std::nullopt;
  BOXA* boxes = pixConnCompBB(ink.get(), 8);
  if (boxes == nullptr) return std::nullopt;
  std::vector<l_int32> heights;
  const l_int32 n = boxaGetCount(boxes);
  heights.reserve(static_cast<size_t>(std::max<l_int32>(n, 0)));
  for (l_int32 i = 0; i < n; ++i) {
    l_int32 x = 0, y = 0, w = 0, h = 0;
    if (boxaGetBoxGeometry(boxes, i, &x, &y, &w, &h) != 0) continue;
    // Dots, commas and rules are not letters; a blob far wider than high is a
    // run of touching letters (same height) unless it is a line or a bar.
    if (h < 2 || h > kTallestGlyph || w > 12 * h) continue;
    heights.push_back(h);
  }
  boxaDestroy(&boxes);
  if (static_cast<int>(heights.size()) < kFewestGlyphs) return std::nullopt;
  auto mid = heights.begin() + static_cast<std::ptrdiff_t>(heights.size() / 2);
  std::nth_element(heights.begin(), mid, heights.end());
  return static_cast<double>(*mid);
}

// For an OpenMP runtime loaded later (a plug-in, a child process). Set while the
// process is still single-threaded, since setenv races with getenv.
[[maybe_unused]] const bool kThreadLimitSet = setenv("OMP_THREAD_LIMIT", "1", 0) == 0;

// The pages of Tesseract's and Leptonica's code that recognition ran stay
// resident (about 5 MB) after the engine goes, though nothing runs them until
// the next load; the kernel is asked to reclaim them now. They are read back
// from the libraries' files when needed again. Writable segments stay as they are.
void reclaimRecognitionCode() {
#ifdef MADV_PAGEOUT
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void*) -> int {
        const std::string_view name = info->dlpi_name != nullptr ? info->dlpi_name : "";
        if (name.find("/libtesseract.so") == std::string_view::npos &&
            name.find("/liblept.so") == std::string_view::npos) {
          return 0;
        }
        const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
        for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& segment = info->dlpi_phdr[i];
          if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W) != 0) continue;
          const uintptr_t from = (info->dlpi_addr + segment.p_vaddr) & ~(page - 1);
          const uintptr_t to = (info->dlpi_addr + segment.p_vaddr + segment.p_memsz + page - 1) & ~(page - 1);
          madvise(reinterpret_cast<void*>(from), to - from, MADV_PAGEOUT);  // advice: a refusal changes nothing
        }
        return 0;
      },
      nullptr);
#endif
}

}  // namespace

std::optional<double> glyphHeight(const Image& image) {
  if (!validImage(image)) return std::nullopt;
  PixPtr pix = greyForRecognition(image);
  return pix ? medianGlyphHeight(pix.get()) : std::nullopt;
}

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

TesseractRecognizer::TesseractRecognizer(std::string dataPath) : TesseractRecognizer(std::move(dataPath), Idle{}) {}

TesseractRecognizer::TesseractRecognizer(std::string dataPath, Idle idle)
    : dataPath_(std::move(dataPath)), idle_(std::move(idle)) {
  if (idle_.janitor) janitor_ = std::thread([this] { janitor(); });
}

TesseractRecognizer::~TesseractRecognizer() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    ending_ = true;
  }
  wake_.notify_all();
  if (janitor_.joinable()) janitor_.join();
  std::lock_guard<std::mutex> guard(mutex_);
  if (engine_) engine_->api.End();
}

double TesseractRecognizer::now() const {
  if (idle_.now) return idle_.now();
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool TesseractRecognizer::loaded() {
  std::lock_guard<std::mutex> guard(mutex_);
  return engine_ != nullptr;
}

bool TesseractRecognizer::releaseIfIdle() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!engine_ || now() - lastUse_ < idle_.seconds) return false;
  releaseLocked();
  return true;
}

void TesseractRecognizer::releaseLocked() {
  engine_->api.End();
  engine_.reset();
  // The dictionaries outlive an engine in Tesseract's own cache unless asked,
  // and the freed pages stay with the allocator until trimmed.
  tesseract::TessBaseAPI::ClearPersistentCache();
  malloc_trim(0);
  reclaimRecognitionCode();
}

// Sleeps until the engine has been idle long enough, releases it, and sleeps
// until the next load.
void TesseractRecognizer::janitor() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!ending_) {
    if (!engine_) {
      wake_.wait(lock);
      continue;
    }
    const double left = lastUse_ + idle_.seconds - now();
    if (left > 0) {
      wake_.wait_for(lock, std::chrono::duration<double>(std::min(left, 3600.0)));
      continue;
    }
    releaseLocked();
  }
}

Recognition TesseractRecognizer::recognize(const Image& image, bool classify) {
  return recognize(image, classify, RecognitionHints{});
}

Recognition TesseractRecognizer::recognize(const Image& image, bool /*classify*/, const RecognitionHints& hints) {
  Recognition result;  // no classifier on this platform: `classes` stays empty
  if (!validImage(image)) {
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
        engine_ = std::move(engine);
        wake_.notify_all();
      }
    }
    if (!engine_) {
      result.error = initError_;
      return result;
    }
    recognizeLocked(image, hints, result);
    lastUse_ = now();
  } catch (const std::exception& e) {
    result.text.clear();
    result.error = std::string("text recognition failed: ") + e.what();
  }
  return result;
}

void TesseractRecognizer::recognizeLocked(const Image& image, const RecognitionHints& hints, Recognition& result) {
  PixPtr pix = greyForRecognition(image);
  if (!pix) {
    result.error = "out of memory";
    return;
  }
  int dpi = kScreenDpi;
  const double factor = OCR::upscaleFor(medianGlyphHeight(pix.get()), hints.singleColumn);
  if (factor > 1) {
    PixPtr larger(pixScale(pix.get(), static_cast<l_float32>(factor), static_cast<l_float32>(factor)));
    if (larger) {
      pix = std::move(larger);
      dpi = static_cast<int>(dpi * factor);
    }
  }
  const double width = pixGetWidth(pix.get());
  const double height = pixGetHeight(pix.get());

  tesseract::TessBaseAPI& api = engine_->api;
  // Automatic layout finds columns in a terminal's aligned fields and reads
  // each as a block, so its lines come back in pieces.
  api.SetPageSegMode(hints.singleColumn ? tesseract::PSM_SINGLE_COLUMN : tesseract::PSM_AUTO);
  api.SetImage(pix.get());
  api.SetSourceResolution(dpi);
  if (api.Recognize(nullptr) != 0) {
    api.Clear();
    result.error = "text recognition failed";
    return;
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
}
