// The PipeWire side of a screen cast: one input stream per monitor stream the
// portal started, on the connection the portal opened for us, each keeping
// its most recent frame so that a picture of an unchanged screen is at hand.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/platform.h"
#include "platform/linux/wayland/portal/portal_messages.h"

namespace wayland::portal {

// Thread-safe. PipeWire runs on a thread of its own; grab() reads the frame
// held there under a lock, so a frame is never handed back while it is read.
class Cast {
 public:
  // Connects over `fd` (taken over, closed in every case) and connects one
  // stream per entry; waits at most a few seconds for PipeWire to answer.
  // `changed` is called from PipeWire's thread when the connection or the
  // last stream goes. Null when PipeWire does not answer.
  static std::shared_ptr<Cast> connect(int fd, const std::vector<CastStream>& streams, std::function<void()> changed);
  virtual ~Cast() = default;

  // The window's picture at exactly width x height, cropped from the stream
  // it overlaps most; waits a bounded time for that stream's first frame.
  virtual std::optional<Image> grab(const Rect& window, int32_t width, int32_t height) = 0;
  // True once the connection broke or every stream went away.
  virtual bool gone() = 0;
  // Disconnects and stops PipeWire's thread; grabs answer absent from then
  // on. Not from PipeWire's thread. Idempotent.
  virtual void shutdown() = 0;
};

}  // namespace wayland::portal
