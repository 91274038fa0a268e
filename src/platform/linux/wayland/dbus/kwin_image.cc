#include "platform/linux/wayland/dbus/kwin_image.h"

#include <bit>
#include <cstring>
#include <vector>

#include "platform/linux/pixels/area_scale.h"

namespace wayland {
namespace {

// Past this many pixels (16384 x 16384) a frame is refused rather than converted.
constexpr int64_t kMaxPixels = int64_t{1} << 28;

constexpr bool kLittle = std::endian::native == std::endian::little;

// A 32-bit word in host order, as Qt stores the RGB32 and 30-bit formats.
uint32_t word32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

uint16_t word16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

uint8_t from10(uint32_t v) { return static_cast<uint8_t>(((v & 0x3ff) * 255 + 511) / 1023); }
uint8_t from16(uint16_t v) { return static_cast<uint8_t>((uint32_t{v} * 255 + 32767) / 65535); }

// One pixel of a format that has no whole-byte 4-byte layout, as R, G, B.
void unpack(QImageFormat f, const uint8_t* p, uint8_t* o) {
  switch (f) {
    case QImageFormat::kRGB888:
      o[0] = p[0], o[1] = p[1], o[2] = p[2];
      break;
    case QImageFormat::kBGR888:
      o[0] = p[2], o[1] = p[1], o[2] = p[0];
      break;
    case QImageFormat::kGrayscale8:
      o[0] = o[1] = o[2] = p[0];
      break;
    case QImageFormat::kRGB30:
    case QImageFormat::kA2RGB30Premultiplied: {
      const uint32_t v = word32(p);
      o[0] = from10(v >> 20), o[1] = from10(v >> 10), o[2] = from10(v);
      break;
    }
    case QImageFormat::kBGR30:
    case QImageFormat::kA2BGR30Premultiplied: {
      const uint32_t v = word32(p);
      o[0] = from10(v), o[1] = from10(v >> 10), o[2] = from10(v >> 20);
      break;
    }
    case QImageFormat::kRGBX64:
    case QImageFormat::kRGBA64:
    case QImageFormat::kRGBA64Premultiplied:
      o[0] = from16(word16(p)), o[1] = from16(word16(p + 2)), o[2] = from16(word16(p + 4));
      break;
    default:
      o[0] = o[1] = o[2] = 0;
  }
}

}  // namespace

int bytesPerPixel(uint32_t format) {
  switch (static_cast<QImageFormat>(format)) {
    case QImageFormat::kRGB32:
    case QImageFormat::kARGB32:
    case QImageFormat::kARGB32Premultiplied:
    case QImageFormat::kRGBX8888:
    case QImageFormat::kRGBA8888:
    case QImageFormat::kRGBA8888Premultiplied:
    case QImageFormat::kBGR30:
    case QImageFormat::kA2BGR30Premultiplied:
    case QImageFormat::kRGB30:
    case QImageFormat::kA2RGB30Premultiplied:
      return 4;
    case QImageFormat::kRGB888:
    case QImageFormat::kBGR888:
      return 3;
    case QImageFormat::kGrayscale8:
      return 1;
    case QImageFormat::kRGBX64:
    case QImageFormat::kRGBA64:
    case QImageFormat::kRGBA64Premultiplied:
      return 8;
  }
  return 0;
}

std::optional<Image> frameToImage(const RawFrame& frame, int32_t width, int32_t height) {
  const int bpp = bytesPerPixel(frame.format);
  if (bpp == 0 || !frame.data || width <= 0 || height <= 0 || int64_t{width} * height > kMaxPixels) {
    return std::nullopt;
  }
  if (frame.width <= 0 || frame.height <= 0 || frame.width > kMaxPixels || frame.height > kMaxPixels ||
      frame.width * frame.height > kMaxPixels) {
    return std::nullopt;
  }
  const int64_t row = frame.width * bpp;
  if (frame.stride < row) return std::nullopt;
  // The last row need not carry its padding.
  if (static_cast<uint64_t>(frame.stride) * static_cast<uint64_t>(frame.height - 1) + static_cast<uint64_t>(row) >
      frame.size) {
    return std::nullopt;
  }

  pixels::PixelView view;
  view.width = static_cast<int32_t>(frame.width);
  view.height = static_cast<int32_t>(frame.height);
  std::vector<uint8_t> scratch;
  const auto f = static_cast<QImageFormat>(frame.format);
  switch (f) {
    case QImageFormat::kRGB32:
    case QImageFormat::kARGB32:
    case QImageFormat::kARGB32Premultiplied:
      // 0xAARRGGBB words: B, G, R, A in memory on a little-endian host.
      view.data = frame.data;
      view.stride = frame.stride;
      view.r = kLittle ? 2 : 1;
      view.g = kLittle ? 1 : 2;
      view.b = kLittle ? 0 : 3;
      break;
    case QImageFormat::kRGBX8888:
    case QImageFormat::kRGBA8888:
    case QImageFormat::kRGBA8888Premultiplied:
      view.data = frame.data;
      view.stride = frame.stride;
      view.r = 0, view.g = 1, view.b = 2;
      break;
    default:
      // Other layouts are unpacked once into RGBX.
      scratch.resize(static_cast<size_t>(frame.width * frame.height) * 4);
      for (int64_t y = 0; y < frame.height; ++y) {
        const uint8_t* p = frame.data + y * frame.stride;
        uint8_t* o = scratch.data() + y * frame.width * 4;
        for (int64_t x = 0; x < frame.width; ++x, p += bpp, o += 4) unpack(f, p, o);
      }
      view.data = scratch.data();
      view.stride = frame.width * 4;
      view.r = 0, view.g = 1, view.b = 2;
  }
  Image out = pixels::scaleArea(view, width, height);
  if (out.rgba.empty()) return std::nullopt;
  return out;
}

}  // namespace wayland
