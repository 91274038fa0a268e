// The user's idle time from the two events an idle protocol sends. The
// protocols never say how long the user has been idle: they fire "idled" once
// no input came for a threshold we register, and "resumed" at the next input.
#pragma once

#include <chrono>
#include <optional>

namespace wayland {

class IdleClock {
 public:
  using Clock = std::chrono::steady_clock;

  explicit IdleClock(Clock::duration threshold = std::chrono::seconds(1)) : threshold_(threshold) {}

  Clock::duration threshold() const { return threshold_; }

  // The last input was one threshold before `now`. A second "idled" without a
  // "resumed" between keeps the first: the user has been idle since then.
  void idled(Clock::time_point now) {
    if (!idledAt_) idledAt_ = now;
  }
  void resumed() { idledAt_.reset(); }

  // 0 while the user is active (and before the first event: the compositor
  // counts from when we asked), else the time since the threshold passed
  // plus the threshold itself.
  double secondsSinceLastInput(Clock::time_point now) const {
    if (!idledAt_) return 0.0;
    Clock::duration since = now > *idledAt_ ? now - *idledAt_ : Clock::duration::zero();
    return std::chrono::duration<double>(since + threshold_).count();
  }

 private:
  Clock::duration threshold_;
  std::optional<Clock::time_point> idledAt_;
};

}  // namespace wayland
