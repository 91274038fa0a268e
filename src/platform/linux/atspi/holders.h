// Owners for the GLib, GObject and libdbus objects the backend handles, so that
// every reference and allocation is released on every path. D-Bus messages and
// errors are held by the session bus's owner's holders (platform/linux/dbus). Callers hold the
// backend's lock while they use libatspi objects (libatspi is not thread-safe).
#pragma once

#include <dbus/dbus.h>
#include <glib-object.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "platform/linux/dbus/bus.h"

namespace atspi {

using dbus::Message;

// One reference to a GObject (AtspiAccessible, AtspiText, AtspiStateSet, ...).
template <typename T>
class Ref {
 public:
  Ref() = default;
  // Adopts a reference the caller owns (a libatspi "transfer full" result).
  explicit Ref(T* p) : p_(p) {}
  // Takes a reference of its own to an object someone else holds.
  static Ref share(T* p) {
    if (p) g_object_ref(p);
    return Ref(p);
  }
  ~Ref() { reset(); }
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Hands the reference to the caller.
  T* release() { return std::exchange(p_, nullptr); }
  Ref copy() const { return share(p_); }
  void reset() {
    if (p_) g_object_unref(p_);
    p_ = nullptr;
  }

 private:
  T* p_ = nullptr;
};

// The GError out-parameter of a libatspi call, freed with the holder.
class Error {
 public:
  Error() = default;
  ~Error() { clear(); }
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;
  // For the call's `GError**` parameter; drops an earlier error first.
  GError** out() {
    clear();
    return &e_;
  }
  // Whether the last call failed; the error is dropped, so the holder can serve the next call.
  bool failed() {
    bool was = e_ != nullptr;
    clear();
    return was;
  }

 private:
  void clear() {
    if (e_) g_error_free(e_);
    e_ = nullptr;
  }
  GError* e_ = nullptr;
};

// Takes ownership of a g_malloc'd string.
inline std::optional<std::string> takeString(gchar* s) {
  if (!s) return std::nullopt;
  std::string out(s);
  g_free(s);
  return out;
}

// One libatspi boxed value (AtspiRect, AtspiEvent, ...), freed through its GType.
template <typename T, GType (*type)()>
class Boxed {
 public:
  explicit Boxed(T* p) : p_(p) {}
  ~Boxed() {
    if (p_) g_boxed_free(type(), p_);
  }
  Boxed(const Boxed&) = delete;
  Boxed& operator=(const Boxed&) = delete;
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_;
};

// A request sent and not yet answered, with the connection it went out on and
// the moment its answer stops being awaited; dropping it abandons the answer.
class Pending {
 public:
  using Clock = std::chrono::steady_clock;
  Pending() = default;
  // Adopts the pending call; takes a reference to the connection.
  Pending(DBusPendingCall* p, DBusConnection* c, int timeoutMs)
      : p_(p), c_(c ? dbus_connection_ref(c) : nullptr), until_(Clock::now() + std::chrono::milliseconds(timeoutMs)) {}
  ~Pending() { reset(); }
  Pending(Pending&& o) noexcept
      : p_(std::exchange(o.p_, nullptr)), c_(std::exchange(o.c_, nullptr)), until_(o.until_) {}
  Pending& operator=(Pending&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
      c_ = std::exchange(o.c_, nullptr);
      until_ = o.until_;
    }
    return *this;
  }
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;
  DBusPendingCall* get() const { return p_; }
  DBusConnection* connection() const { return c_; }
  Clock::time_point until() const { return until_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  void reset() {
    if (p_) dbus_pending_call_unref(p_);
    if (c_) dbus_connection_unref(c_);
    p_ = nullptr;
    c_ = nullptr;
  }
  DBusPendingCall* p_ = nullptr;
  DBusConnection* c_ = nullptr;
  Clock::time_point until_{};
};

}  // namespace atspi
