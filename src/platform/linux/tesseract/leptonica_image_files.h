// Image files through Leptonica: whatever formats the system's Leptonica reads
// (PNG, JPEG, TIFF, GIF, WebP, BMP, PNM), converted to RGBA in memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/platform.h"

class LeptonicaImageFiles : public ImageFiles {
 public:
  // Larger pictures are refused rather than decoded, so a hostile file cannot
  // exhaust memory.
  static constexpr int64_t kMaxPixels = 200'000'000;

  LeptonicaImageFiles();

  // Absent for anything but a readable image in a regular file (directories,
  // devices, empty or damaged files, over kMaxPixels). First page of a multi-page file.
  std::optional<Image> firstImage(const std::string& path) override;
  // Besides, refuses as too large any file whose decoding would need more than
  // a fixed memory budget (a few hundred megabytes), and decodes a JPEG at 1/2,
  // 1/4 or 1/8 scale when it is that much larger than `side` (0: full scale).
  ImageRead firstImageFor(const std::string& path, int32_t side) override;
  // Area-mapped when shrinking, interpolated when growing.
  std::optional<Image> scaled(const Image& image, int32_t width, int32_t height) override;
};
