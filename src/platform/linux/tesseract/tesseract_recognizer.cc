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
#include <vector>

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include "image/enlarge.h"
#include "image/text_scale.h"
#include "text/text.h"

namespace {

// Screens are close to 96 dots per inch; telling Tesseract so keeps it from guessing.
constexpr int kScreenDpi = 96;

struct PixDeleter {
  void operator()(PIX* p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<PIX, PixDeleter>;

// Rec. 601 luma, then alpha-blended over white (which leaves opaque pixels as
// they are, so they skip the blend; grey ones are their own luma).
inline uint32_t greyOf(const uint8_t* p) {
  if (p[3] == 255u && p[0] == p[1] && p[1] == p[2]) return p[0];
  const uint32_t luma = (299u * p[0] + 587u * p[1] + 114u * p[2] + 500u) / 1000u;
  const uint32_t a = p[3];
  return a == 255u ? luma : (luma * a + 255u * (255u - a) + 127u) / 255u;
}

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
    // Leptonica keeps four grey pixels to a word, the first in the high byte.
    int32_t x = 0;
    for (; x + 4 <= image.width; x += 4, src += 16) {
      const uint32_t g0 = greyOf(src), g1 = greyOf(src + 4), g2 = greyOf(src + 8), g3 = greyOf(src + 12);
      line[x / 4] = (g0 << 24) | (g1 << 16) | (g2 << 8) | g3;
      sum += g0 + g1 + g2 + g3;
    }
    for (; x < image.width; ++x, src += 4) {
      const uint32_t grey = greyOf(src);
      SET_DATA_BYTE(line, x, grey);
      sum += grey;
    }
  }
  const uint64_t pixels = static_cast<uint64_t>(image.width) * static_cast<uint64_t>(image.height);
  if (sum < pixels * 128u) pixInvert(pix.get(), pix.get());
  return pix;
}

// `grey` (8 bits) enlarged `factor` times with cubic interpolation.
PixPtr enlarged(PIX* grey, int32_t factor) {
  const l_int32 width = pixGetWidth(grey);
  const l_int32 height = pixGetHeight(grey);
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
  const l_uint32* data = pixGetData(grey);
  const l_int32 wpl = pixGetWpl(grey);
  for (l_int32 y = 0; y < height; ++y) {
    const l_uint32* line = data + static_cast<size_t>(y) * wpl;
    uint8_t* row = pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
    for (l_int32 x = 0; x < width; ++x) row[x] = static_cast<uint8_t>(GET_DATA_BYTE(line, x));
  }
  pixels = image::enlargeCubic(pixels, width, height, factor);
  if (pixels.empty()) return nullptr;
  const l_int32 outWidth = width * factor;
  const l_int32 outHeight = height * factor;
  PixPtr out(pixCreate(outWidth, outHeight, 8));
  if (!out) return nullptr;
  l_uint32* outData = pixGetData(out.get());
  const l_int32 outWpl = pixGetWpl(out.get());
  for (l_int32 y = 0; y < outHeight; ++y) {
    l_uint32* line = outData + static_cast<size_t>(y) * outWpl;
    const uint8_t* row = pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(outWidth);
    for (l_int32 x = 0; x < outWidth; ++x) SET_DATA_BYTE(line, x, row[x]);
  }
  return out;
}

bool validImage(const Image& image) {
  return image.width > 0 && image.height > 0 &&
         image.rgba.size() == static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4u;
}

// Ink darker than this counts when measuring text: high enough that the thin
// anti-aliased strokes of small type count.
constexpr l_int32 kInkBelow = 180;
constexpr l_int32 kTallestLine = 96;  // pixels; taller lines are pictures or panels

// The x-height of one text line found by the layout pass: the rows between its
// top and its baseline that hold at least 40% of the ink of its densest row.
// Every lowercase letter has ink in that band, while only capitals and
// ascenders reach above it, so letters that touch (small anti-aliased type
// does) do not make it taller, as they make connected blobs of ink. Ink is
// counted on `grey` itself, inside the line only.
std::optional<double> lineXHeight(const tesseract::PageIterator& it, PIX* grey) {
  int left = 0, top = 0, right = 0, bottom = 0;
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  if (!it.BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) return std::nullopt;
  if (!it.Baseline(tesseract::RIL_TEXTLINE, &x1, &y1, &x2, &y2)) return std::nullopt;
  const int height = bottom - top;
  // A line far less wide than high is a picture, an icon or a single glyph.
  if (height < 3 || height > kTallestLine || right - left < 3 * height) return std::nullopt;
  const double middle = (left + right) / 2.0;
  const double baseline = x2 != x1 ? y1 + (y2 - y1) * (middle - x1) / (x2 - x1) : (y1 + y2) / 2.0;
  const int last = std::min(static_cast<int>(baseline + 0.5), bottom - 1);
  const l_int32 width = pixGetWidth(grey);
  const l_int32 wpl = pixGetWpl(grey);
  const l_uint32* data = pixGetData(grey);
  left = std::max(left, 0);
  right = std::min(right, static_cast<int>(width));
  std::vector<int> rows;
  for (int y = std::max(top, 0); y <= last && y < pixGetHeight(grey); ++y) {
    const l_uint32* line = data + static_cast<size_t>(y) * wpl;
    int count = 0;
    for (int x = left; x < right; ++x) count += static_cast<l_int32>(GET_DATA_BYTE(line, x)) < kInkBelow ? 1 : 0;
    rows.push_back(count);
  }
  if (rows.empty()) return std::nullopt;
  const int densest = *std::max_element(rows.begin(), rows.end());
  if (densest == 0) return std::nullopt;
  const auto band = std::count_if(rows.begin(), rows.end(), [densest](int n) { return 5 * n >= 2 * densest; });
  return static_cast<double>(band);
}

// The median x-height of the text lines the layout pass found in `grey`, on
// which `api` has just run it; absent when it found none.
std::optional<double> medianXHeight(tesseract::TessBaseAPI& api, PIX* grey) {
  std::unique_ptr<tesseract::PageIterator> it(api.AnalyseLayout());
  if (!it) return std::nullopt;
  std::vector<double> heights;
  do {
    if (std::optional<double> h = lineXHeight(*it, grey)) heights.push_back(*h);
  } while (it->Next(tesseract::RIL_TEXTLINE));
  if (heights.empty()) return std::nullopt;
  auto mid = heights.begin() + static_cast<std::ptrdiff_t>(heights.size() / 2);
  std::nth_element(heights.begin(), mid, heights.end());
  return *mid;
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
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!engine_ || now() - lastUse_ < idle_.seconds) return false;
    releaseLocked();
  }
  if (idle_.released) idle_.released();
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
    if (idle_.released) {
      lock.unlock();
      idle_.released();
      lock.lock();
    }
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
    if (!loadLocked()) {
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

bool TesseractRecognizer::loadLocked() {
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
  return engine_ != nullptr;
}

double TesseractRecognizer::measureLocked(PIX* grey, const RecognitionHints& hints) {
  tesseract::TessBaseAPI& api = engine_->api;
  // Automatic layout finds columns in a terminal's aligned fields and reads
  // each as a block, so its lines come back in pieces.
  api.SetPageSegMode(hints.singleColumn ? tesseract::PSM_SINGLE_COLUMN : tesseract::PSM_AUTO);
  api.SetImage(grey);
  api.SetSourceResolution(kScreenDpi);
  return image::upscaleFor(medianXHeight(api, grey), hints.singleColumn);
}

double TesseractRecognizer::enlargement(const Image& image, const RecognitionHints& hints) {
  if (!validImage(image)) return 1.0;
  std::lock_guard<std::mutex> guard(mutex_);
  limitRecognitionThreads();
  if (!loadLocked()) return 1.0;
  double factor = 1.0;
  try {
    PixPtr pix = greyForRecognition(image);
    if (pix) factor = measureLocked(pix.get(), hints);
  } catch (const std::exception&) {
    factor = 1.0;  // as a picture that could not be measured
  }
  engine_->api.Clear();
  lastUse_ = now();
  return factor;
}

void TesseractRecognizer::recognizeLocked(const Image& image, const RecognitionHints& hints, Recognition& result) {
  PixPtr pix = greyForRecognition(image);
  if (!pix) {
    result.error = "out of memory";
    return;
  }
  tesseract::TessBaseAPI& api = engine_->api;
  // The layout pass measures the text; recognition goes on from the same
  // layout unless the picture is enlarged, which starts it afresh.
  const double factor = measureLocked(pix.get(), hints);
  if (factor > 1) {
    PixPtr larger = enlarged(pix.get(), static_cast<int32_t>(factor));
    if (larger) {
      api.SetImage(larger.get());
      api.SetSourceResolution(static_cast<int>(kScreenDpi * factor));
      pix = std::move(larger);
    }
  }
  const double width = pixGetWidth(pix.get());
  const double height = pixGetHeight(pix.get());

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
