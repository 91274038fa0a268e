#include "platform/linux/session/backoff.h"

#include <algorithm>
#include <limits>

namespace session {

void Backoff::failed(double now) {
  delay_ = delay_ == 0 ? first_ : std::min(delay_ * 2, most_);
  next_ = now + delay_;
}

void Backoff::succeeded() {
  delay_ = 0;
  next_ = std::numeric_limits<double>::lowest();
}

}  // namespace session
