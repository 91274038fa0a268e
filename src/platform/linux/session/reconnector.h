// One backend object for a service that may come late or go away (the X
// display, the accessibility bus): made when the service answers, dropped when
// it stops answering, and made anew on the back-off schedule. Callers take a
// counted reference for each call, so a backend dropped while another thread
// still uses it lives until that call returns.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/linux/session/backoff.h"

namespace session {

template <typename T>
class Reconnector {
 public:
  // Makes a backend; null when the service does not answer (yet).
  using Make = std::function<std::shared_ptr<T>()>;
  // Seconds on a steady scale.
  using Now = std::function<double()>;

  Reconnector(Make make, Now now, Backoff backoff = Backoff())
      : make_(std::move(make)), now_(std::move(now)), backoff_(backoff) {}

  // The live backend, made now when there is none and the back-off allows an
  // attempt; null otherwise.
  std::shared_ptr<T> get() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (current_) return current_;
    const double t = now_();
    if (!backoff_.due(t)) return nullptr;
    current_ = make_();
    if (current_) {
      backoff_.succeeded();
      ++generation_;
    } else {
      backoff_.failed(t);
    }
    return current_;
  }

  // The live backend without attempting to make one.
  std::shared_ptr<T> peek() {
    std::lock_guard<std::mutex> guard(mutex_);
    return current_;
  }

  // `which` stopped answering: it is dropped (unless already replaced) and the
  // next attempt waits for the back-off.
  void lost(const std::shared_ptr<T>& which) {
    std::shared_ptr<T> dropped;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (!which || which != current_) return;
      dropped = std::move(current_);
      current_.reset();
      backoff_.failed(now_());
    }
  }

  // Counts the backends made so far; a new one means a new connection.
  uint64_t generation() {
    std::lock_guard<std::mutex> guard(mutex_);
    return generation_;
  }

  // The back-off's current wait (0 while the service answers).
  double delay() {
    std::lock_guard<std::mutex> guard(mutex_);
    return backoff_.delay();
  }

 private:
  std::mutex mutex_;
  Make make_;
  Now now_;
  Backoff backoff_;
  std::shared_ptr<T> current_;
  uint64_t generation_ = 0;
};

}  // namespace session
