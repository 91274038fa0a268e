// One client connection to the session's Wayland display, read without ever
// blocking: each source owns one and pumps it when it is asked something, so
// no thread waits on the compositor.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct wl_display;
struct wl_registry;
struct wl_interface;

namespace wayland {

class WaylandClient {
 public:
  struct Global {
    uint32_t name = 0;
    std::string interface;
    uint32_t version = 0;
  };

  // Connects to $WAYLAND_DISPLAY (or the inherited $WAYLAND_SOCKET) and lists
  // the globals with one round trip; null when there is no display to reach.
  // An unset WAYLAND_DISPLAY is not taken to mean "wayland-0": a session
  // without one is not a Wayland session.
  static std::unique_ptr<WaylandClient> connect();
  ~WaylandClient();
  WaylandClient(const WaylandClient&) = delete;
  WaylandClient& operator=(const WaylandClient&) = delete;

  wl_display* display() const { return display_; }
  const std::vector<Global>& globals() const { return globals_; }
  // The first global of this interface, or null.
  const Global* find(const std::string& interface) const;
  // Binds a global at min(its version, `maxVersion`).
  void* bind(const Global& global, const wl_interface* interface, uint32_t maxVersion);

  // Sends what is queued and handles what has arrived, never waiting.
  // False once the connection has failed (the compositor went away or
  // raised a protocol error); it stays failed.
  bool pump();
  // Waits for the compositor to answer every request sent so far, for a few
  // seconds at most; a compositor that does not answer by then is given up.
  bool roundtrip();
  bool alive() const { return alive_; }

 private:
  explicit WaylandClient(wl_display* display);
  static void onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version);
  static void onGlobalRemove(void* data, wl_registry* registry, uint32_t name);

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  std::vector<Global> globals_;
  bool alive_ = true;
};

}  // namespace wayland
