// Image files as `--ocr` reads them: the first image, then the scaled copy.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/linux/tesseract/leptonica_image_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static LeptonicaImageFiles files;
  int fd = memfd_create("image", 0);
  if (fd < 0) return 0;
  if (write(fd, data, size) == static_cast<ssize_t>(size)) {
    if (auto image = files.firstImage("/proc/self/fd/" + std::to_string(fd))) {
      files.scaled(*image, std::max(1, image->width / 2), std::max(1, image->height / 2));
    }
  }
  close(fd);
  return 0;
}
