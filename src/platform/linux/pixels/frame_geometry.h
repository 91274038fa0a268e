// The geometry of a window's picture taken from a whole monitor's frame
// (wlroots' screencopy, a screen cast stream), apart from any protocol: which
// part of which output a window's rectangle is, and how the copied frame (in
// whatever byte order the compositor chose, maybe upside down, maybe turned
// with its output, maybe only part of the window) becomes the window's picture
// at the size asked for.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/platform.h"

namespace pixels {

// A DRM fourcc code, as wl_shm names formats other than its first two.
constexpr uint32_t fourcc(char a, char b, char c, char d) {
  return static_cast<uint32_t>(a) | static_cast<uint32_t>(b) << 8 | static_cast<uint32_t>(c) << 16 |
         static_cast<uint32_t>(d) << 24;
}

// Pictures larger than this (16384 x 16384) are refused rather than allocated.
inline constexpr int64_t kMaxPixels = int64_t{1} << 28;

// Byte offsets of red, green and blue inside one 4-byte pixel.
struct Channels {
  int r = 0, g = 1, b = 2;
  bool operator==(const Channels&) const = default;
};

// The channels of a wl_shm format (the 8-bit-per-channel ones, alpha or not,
// in every byte order); absent for any other format.
std::optional<Channels> channelsOf(uint32_t shmFormat);

// What to ask the compositor for: a region of one output, in the desktop's
// logical pixels relative to that output, and where it lies in the window.
struct Region {
  size_t output = 0;  // index into the outputs given
  int32_t x = 0, y = 0, width = 0, height = 0;
  int32_t offsetX = 0, offsetY = 0;  // of the region inside the window
  int32_t windowWidth = 0, windowHeight = 0;
  bool operator==(const Region&) const = default;
};

// The part of `window` on the output it overlaps most (whole pixels; the
// window's edges rounded to the nearest); absent when it is on none, or empty.
std::optional<Region> regionFor(const Rect& window, const std::vector<Rect>& outputs);

// One frame as the compositor copied it into shared memory.
struct Frame {
  const uint8_t* data = nullptr;
  int32_t width = 0, height = 0;
  int64_t stride = 0;  // bytes from one row to the next, as the compositor stores them
  uint32_t format = 0;
  bool yInvert = false;  // the first row in memory is the bottom one
  // The output's wl_output transform: the copy is in the output's buffer
  // orientation, the desktop turned by it (90 and 270 swap the sides).
  int32_t transform = 0;
};

// The frame's width and height once turned upright; 0 x 0 for a transform
// that is none of the eight.
struct Size {
  int32_t width = 0, height = 0;
  bool operator==(const Size&) const = default;
};
Size uprightSize(const Frame& frame);

// The part of a whole output's frame under `region`, for an output of
// `outputWidth` x `outputHeight` logical pixels: a frame of its own over the
// same memory, with the same format, row order and transform. Turned outputs
// are copied whole and cut here, since compositors place a region on them
// differently (wlroots 0.15 mirrors it on outputs turned 90 or 270 degrees).
// Absent when the region covers no pixel of the frame.
std::optional<Frame> regionOfOutput(const Frame& output, const Region& region, double outputWidth, double outputHeight);

// Where a frame lands in the window's whole picture, in buffer pixels: the
// window is canvasWidth x canvasHeight and the frame covers it from (x, y).
struct Placement {
  int32_t canvasWidth = 0, canvasHeight = 0;
  int32_t x = 0, y = 0;
  bool operator==(const Placement&) const = default;
};

// The placement of a frame of `frameWidth` x `frameHeight` buffer pixels
// (upright) copied for `region`: an output's scale makes buffer pixels of
// logical ones.
Placement placementFor(const Region& region, int32_t frameWidth, int32_t frameHeight);

// The window's picture, upright, scaled to exactly width x height opaque RGBA
// pixels by area averaging; what no output showed stays black. `where` places
// the upright frame. Absent for a format or transform not read, an empty or
// malformed frame, a frame outside its canvas, or an empty target.
std::optional<Image> windowImage(const Frame& frame, const Placement& where, int32_t width, int32_t height);

}  // namespace pixels
