#include "platform/linux/tesseract/leptonica_image_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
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
constexpr off_t kMaxFileBytes = off_t{64} << 20;

// What one decode may hold at its peak: the file, the decoder's picture and the
// RGBA copy (at most 10 bytes a pixel together), and for a progressive JPEG the
// coefficients of the whole picture. Keeps a one-shot read of any file, with the
// recogniser on top, well under 400 MB.
constexpr int64_t kDecodeBudgetBytes = int64_t{256} << 20;
constexpr int64_t kBytesPerPixel = 10;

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

// One opaque grey RGBA pixel at `out`, written as one word.
inline void putGrey(uint8_t* out, l_uint32 v) {
  const uint32_t rgba =
      std::endian::native == std::endian::little ? (v * 0x010101u) | 0xFF000000u : (v * 0x01010100u) | 0xFFu;
  std::memcpy(out, &rgba, 4);
}

// Any depth and colour map to 8-bit RGBA; opaque unless the picture carries alpha.
std::optional<Image> imageFromPix(PIX* source) {
  if (pixGetDepth(source) == 8 && pixGetColormap(source) == nullptr) {
    // Plain grey (most screenshots saved by tools) goes straight across,
    // without a 32-bit copy first.
    Image image;
    image.width = pixGetWidth(source);
    image.height = pixGetHeight(source);
    image.rgba.resize(static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4u);
    const l_uint32* data = pixGetData(source);
    const l_int32 wpl = pixGetWpl(source);
    uint8_t* out = image.rgba.data();
    for (int32_t y = 0; y < image.height; ++y) {
      const l_uint32* line = data + static_cast<size_t>(y) * wpl;
      // Four pixels to a word, the first in the high byte.
      int32_t x = 0;
      for (; x + 4 <= image.width; x += 4, out += 16) {
        const l_uint32 word = line[x / 4];
        putGrey(out, word >> 24);
        putGrey(out + 4, (word >> 16) & 0xFFu);
        putGrey(out + 8, (word >> 8) & 0xFFu);
        putGrey(out + 12, word & 0xFFu);
      }
      for (; x < image.width; ++x, out += 4) putGrey(out, GET_DATA_BYTE(line, x));
    }
    return image;
  }
  const bool hasAlpha = pixGetDepth(source) == 32 && pixGetSpp(source) == 4;
  // A 32-bit picture is read as it is rather than copied first.
  PixPtr converted(pixGetDepth(source) == 32 ? nullptr : pixConvertTo32(source));
  PIX* pix = pixGetDepth(source) == 32 ? source : converted.get();
  if (!pix) return std::nullopt;
  Image image;
  image.width = pixGetWidth(pix);
  image.height = pixGetHeight(pix);
  image.rgba.resize(static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4u);
  const l_uint32* data = pixGetData(pix);
  const l_int32 wpl = pixGetWpl(pix);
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

// Whether a JPEG stream is progressive (its first frame header says so): the
// decoder then keeps every coefficient of the whole picture, whatever the scale.
bool progressiveJpeg(const std::vector<l_uint8>& b) {
  size_t i = 2;  // past the start-of-image marker
  while (i + 4 <= b.size() && b[i] == 0xFF) {
    const l_uint8 marker = b[i + 1];
    if (marker == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) return marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
    i += 2 + ((size_t{b[i + 2]} << 8) | b[i + 3]);
  }
  return false;
}

// Peak memory of decoding a picture to `width` x `height` from `fileBytes`.
int64_t decodeCost(int64_t fileBytes, int64_t width, int64_t height) {
  return fileBytes + width * height * kBytesPerPixel;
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

std::optional<Image> LeptonicaImageFiles::firstImage(const std::string& path) { return firstImageFor(path, 0).image; }

ImageRead LeptonicaImageFiles::firstImageFor(const std::string& path, int32_t side) {
  const ImageRead unreadable{std::nullopt, false}, tooLarge{std::nullopt, true};
  try {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > kMaxFileBytes) return tooLarge;
    std::optional<std::vector<l_uint8>> bytes = readRegularFile(path);
    if (!bytes) return unreadable;
    const auto fileBytes = static_cast<int64_t>(bytes->size());
    // Check the size the header promises before decoding anything.
    QuietStderr quiet;
    l_int32 format = 0, width = 0, height = 0, bps = 0, spp = 0, cmap = 0;
    if (pixReadHeaderMem(bytes->data(), bytes->size(), &format, &width, &height, &bps, &spp, &cmap) != 0 ||
        width <= 0 || height <= 0) {
      return unreadable;
    }
    if (!withinLimits(width, height)) return tooLarge;
    PixPtr pix;
    if (format == IFF_JFIF_JPEG) {
      // JPEG decodes at 1/2, 1/4 or 1/8 scale: take the smallest that keeps the
      // larger side at `side` or more, or smaller still when memory demands.
      const int64_t coefficients = progressiveJpeg(*bytes) ? int64_t{width} * height * 2 * std::max(spp, 1) : 0;
      const int64_t larger = std::max(width, height);
      l_int32 reduction = 1;
      while (side > 0 && reduction < 8 && larger / (reduction * 2) >= side) reduction *= 2;
      while (reduction < 8 &&
             decodeCost(fileBytes, width / reduction, height / reduction) + coefficients > kDecodeBudgetBytes) {
        reduction *= 2;
      }
      if (decodeCost(fileBytes, width / reduction, height / reduction) + coefficients > kDecodeBudgetBytes) {
        return tooLarge;
      }
      pix.reset(pixReadMemJpeg(bytes->data(), bytes->size(), 0, reduction, nullptr, 0));
    } else {
      if (decodeCost(fileBytes, width, height) > kDecodeBudgetBytes) return tooLarge;
      pix.reset(pixReadMem(bytes->data(), bytes->size()));  // the first page of a multi-page file
    }
    bytes.reset();
    if (!pix || !withinLimits(pixGetWidth(pix.get()), pixGetHeight(pix.get()))) return unreadable;
    std::optional<Image> image = imageFromPix(pix.get());
    if (!image) return unreadable;
    return {std::move(image), false};
  } catch (const std::bad_alloc&) {
    return tooLarge;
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
