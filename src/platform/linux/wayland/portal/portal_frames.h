// The arithmetic of a picture taken from a screen cast stream, apart from
// PipeWire: which part of a monitor's frame shows a window, and how that part
// becomes the window's picture at the size asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/platform.h"
#include "platform/linux/pixels/frame_geometry.h"

namespace wayland::portal {

// A rectangle of whole pixels inside a frame.
struct PixelRect {
  int32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const PixelRect&) const = default;
};

// One frame as a stream delivered it.
struct StreamFrame {
  const uint8_t* data = nullptr;  // the first byte of the first row
  size_t size = 0;                // bytes readable from `data`
  int32_t width = 0, height = 0;  // the negotiated size
  int64_t stride = 0;             // bytes from one row to the next
  uint32_t format = 0;            // an spa_video_format
  std::optional<PixelRect> crop;  // the part that holds the picture, when the stream says
};

// The wl_shm / DRM code with the same byte order as an 8-bit 4-byte
// spa_video_format; absent for any other.
std::optional<uint32_t> shmFormatOf(uint32_t spaFormat);

// The pixels of a frame of `frameWidth` x `frameHeight` that show `region` of
// a stream covering `areaWidth` x `areaHeight` logical pixels: the frame's own
// size gives the scale, fractional or not. Absent when nothing is left.
std::optional<PixelRect> pixelCrop(const pixels::Region& region, double areaWidth, double areaHeight,
                                   int32_t frameWidth, int32_t frameHeight);

// The window's picture at exactly width x height from a frame of the stream
// whose logical rectangle is `area`; `region` is what regionFor chose on it.
// What the stream does not show of the window is black. Absent for a format
// not read, a frame its bytes do not cover, or nothing to show.
std::optional<Image> windowFromFrame(const StreamFrame& frame, const pixels::Region& region, const Rect& area,
                                     int32_t width, int32_t height);

}  // namespace wayland::portal
