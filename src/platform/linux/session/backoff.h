// When to try again a desktop service that did not answer: 1, 2, 4, 8, 16 and
// then every 30 seconds after consecutive failures, from the first try again
// once it answered. Times are seconds on any steady scale the caller chooses,
// so the schedule can be followed over a fake clock.
#pragma once

#include <limits>

namespace session {

class Backoff {
 public:
  explicit Backoff(double first = 1, double most = 30) : first_(first), most_(most) {}

  // Whether an attempt may be made at `now`.
  bool due(double now) const { return now >= next_; }
  // An attempt at `now` failed (or a live service was lost): the next one waits
  // twice as long as the previous wait, `first` after a success, never more
  // than `most`.
  void failed(double now);
  // The service answered: the next failure starts the schedule again.
  void succeeded();
  // The wait after the last failure; 0 while the service answers.
  double delay() const { return delay_; }
  // When the next attempt is due.
  double next() const { return next_; }

 private:
  double first_;
  double most_;
  double delay_ = 0;
  double next_ = std::numeric_limits<double>::lowest();
};

}  // namespace session
