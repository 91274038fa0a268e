#include "platform/linux/tesseract/leptonica_image_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include <leptonica/allheaders.h>

namespace {

struct PixDeleter {
  void operator()(PIX* p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<PIX, PixDeleter>;

// A compressed file larger than this is no picture we want to decode.
constexpr off_t kMaxFileBytes = off_t{1} << 30;

bool withinLimits(int64_t width, int64_t height) {
  return width > 0 && height > 0 && width * height <= LeptonicaImageFiles::kMaxPixels;
}

// The whole of a regular file, or absent (missing, not regular, empty, too big,
// unreadable). Read through one descriptor so the checks and the bytes agree.
std::optional<std::vector<l_uint8>> readRegularFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > kMaxFileBytes) {
    return std::nullopt;
  }
  std::vector<l_uint8> bytes(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the file shrank underneath us: decode what is there
    done += static_cast<size_t>(n);
  }
  bytes.resize(done);
  if (bytes.empty()) return std::nullopt;
  return bytes;
}

// The decoders under Leptonica (libpng, libjpeg, libtiff, ...) print warnings
// and errors on stderr themselves, out of Leptonica's reach, and even sound files
// draw warnings. stderr stays quiet at run time, so while a file is decoded it
// points at /dev/null. Only the one-shot mode reads files, with no other thread
// writing to stderr.
class QuietStderr {
 public:
  QuietStderr() : guard_(mutex()) {
    std::fflush(stderr);
    saved_ = fcntl(2, F_DUPFD_CLOEXEC, 3);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) dup2(null, 2);
    if (null >= 0) close(null);
  }
  ~QuietStderr() {
    std::fflush(stderr);
    if (saved_ >= 0) {
      dup2(saved_, 2);
      close(saved_);
    }
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  std::lock_guard<std::mutex> guard_;
  int saved_ = -1;
};

// 32-bit RGBA as Leptonica lays it out (red in the high byte of each word).
PixPtr pixFromImage(const Image& image) {
  PixPtr pix(pixCreate(image.width, image.height, 32));
  if (!pix) return nullptr;
  pixSetSpp(pix.get(), 4);
  l_uint32* data = pixGetData(pix.get());
  const l_int32 wpl = pixGetWpl(pix.get());
  const uint8_t* src = image.rgba.data();
  for (int32_t y = 0; y < image.height; ++y) {
    l_uint32* line = data + static_cast<size_t>(y) * wpl;
    for (int32_t x = 0; x < image.width; ++x, src += 4) {
      line[x] = (l_uint32{src[0]} << L_RED_SHIFT) | (l_uint32{src[1]} << L_GREEN_SHIFT) |
                (l_uint32{src[2]} << L_BLUE_SHIFT) | (l_uint32{src[3]} << L_ALPHA_SHIFT);
    }
  }
  return pix;
}

// Any depth and colour map to 8-bit RGBA; opaque unless the picture carries alpha.
std::optional<Image> imageFromPix(PIX* source) {
  const bool hasAlpha = pixGetDepth(source) == 32 && pixGetSpp(source) == 4;
  PixPtr pix(pixConvertTo32(source));
  if (!pix) return std::nullopt;
  Image image;
  image.width = pixGetWidth(pix.get());
  image.height = pixGetHeight(pix.get());
  image.rgba.resize(static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4u);
  const l_uint32* data = pixGetData(pix.get());
  const l_int32 wpl = pixGetWpl(pix.get());
  uint8_t* out = image.rgba.data();
  for (int32_t y = 0; y < image.height; ++y) {
    const l_uint32* line = data + static_cast<size_t>(y) * wpl;
    for (int32_t x = 0; x < image.width; ++x, out += 4) {
      const l_uint32 word = line[x];
      out[0] = static_cast<uint8_t>(word >> L_RED_SHIFT);
      out[1] = static_cast<uint8_t>(word >> L_GREEN_SHIFT);
      out[2] = static_cast<uint8_t>(word >> L_BLUE_SHIFT);
      out[3] = hasAlpha ? static_cast<uint8_t>(word >> L_ALPHA_SHIFT) : 255;
    }
  }
  return image;
}

bool valid(const Image& image) {
  return withinLimits(image.width, image.height) &&
         image.rgba.size() == static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4u;
}

}  // namespace

LeptonicaImageFiles::LeptonicaImageFiles() {
  // Leptonica reports every unreadable file on stderr; the one-shot mode owns
  // its output and says what went wrong itself.
  setMsgSeverity(L_SEVERITY_NONE);
}

std::optional<Image> LeptonicaImageFiles::firstImage(const std::string& path) {
  try {
    std::optional<std::vector<l_uint8>> bytes = readRegularFile(path);
    if (!bytes) return std::nullopt;
    // Check the size the header promises before decoding anything.
    QuietStderr quiet;
    l_int32 format = 0, width = 0, height = 0, bps = 0, spp = 0, cmap = 0;
    if (pixReadHeaderMem(bytes->data(), bytes->size(), &format, &width, &height, &bps, &spp, &cmap) != 0 ||
        !withinLimits(width, height)) {
      return std::nullopt;
    }
    PixPtr pix(pixReadMem(bytes->data(), bytes->size()));  // the first page of a multi-page file
    if (!pix || !withinLimits(pixGetWidth(pix.get()), pixGetHeight(pix.get()))) return std::nullopt;
    return imageFromPix(pix.get());
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::optional<Image> LeptonicaImageFiles::scaled(const Image& image, int32_t width, int32_t height) {
  if (!valid(image) || !withinLimits(width, height)) return std::nullopt;
  try {
    PixPtr source = pixFromImage(image);
    if (!source) return std::nullopt;
    // Area mapping when shrinking a lot, interpolation with light sharpening otherwise.
    PixPtr result(pixScaleToSize(source.get(), width, height));
    if (!result || pixGetWidth(result.get()) != width || pixGetHeight(result.get()) != height) return std::nullopt;
    // The scaler keeps colour only; a picture with transparent parts has its
    // alpha scaled on its own and put back.
    bool opaque = true;
    for (size_t i = 3; i < image.rgba.size() && opaque; i += 4) opaque = image.rgba[i] == 255;
    if (!opaque) {
      PixPtr alpha(pixGetRGBComponent(source.get(), L_ALPHA_CHANNEL));
      PixPtr alphaScaled(alpha ? pixScaleToSize(alpha.get(), width, height) : nullptr);
      if (!alphaScaled || pixGetWidth(alphaScaled.get()) != width || pixGetHeight(alphaScaled.get()) != height ||
          pixSetRGBComponent(result.get(), alphaScaled.get(), L_ALPHA_CHANNEL) != 0) {
        return std::nullopt;
      }
      pixSetSpp(result.get(), 4);
    }
    return imageFromPix(result.get());
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}
