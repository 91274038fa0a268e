#include "platform/linux/wayland/client/wayland_client.h"

#include <poll.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>

namespace wayland {

namespace {

constexpr std::chrono::seconds kRoundtripTimeout{5};

bool envSet(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

}  // namespace

std::unique_ptr<WaylandClient> WaylandClient::connect() {
  if (!envSet("WAYLAND_DISPLAY") && !envSet("WAYLAND_SOCKET")) return nullptr;
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) return nullptr;
  std::unique_ptr<WaylandClient> client(new WaylandClient(display));
  static const wl_registry_listener listener = {&WaylandClient::onGlobal, &WaylandClient::onGlobalRemove};
  client->registry_ = wl_display_get_registry(display);
  if (client->registry_ == nullptr) return nullptr;
  wl_registry_add_listener(client->registry_, &listener, client.get());
  if (!client->roundtrip()) return nullptr;
  return client;
}

WaylandClient::WaylandClient(wl_display* display) : display_(display) {}

WaylandClient::~WaylandClient() {
  if (registry_ != nullptr) wl_registry_destroy(registry_);
  wl_display_disconnect(display_);
}

void WaylandClient::onGlobal(void* data, wl_registry*, uint32_t name, const char* interface, uint32_t version) {
  auto* self = static_cast<WaylandClient*>(data);
  self->globals_.push_back(Global{name, interface != nullptr ? interface : "", version});
}

void WaylandClient::onGlobalRemove(void* data, wl_registry*, uint32_t name) {
  auto* self = static_cast<WaylandClient*>(data);
  std::erase_if(self->globals_, [name](const Global& g) { return g.name == name; });
}

const WaylandClient::Global* WaylandClient::find(const std::string& interface) const {
  auto it = std::find_if(globals_.begin(), globals_.end(), [&](const Global& g) { return g.interface == interface; });
  return it == globals_.end() ? nullptr : &*it;
}

void* WaylandClient::bind(const Global& global, const wl_interface* interface, uint32_t maxVersion) {
  return wl_registry_bind(registry_, global.name, interface, std::min(global.version, maxVersion));
}

bool WaylandClient::pump() {
  if (!alive_) return false;
  // Events already queued are handled first: prepare_read refuses while any wait.
  while (wl_display_prepare_read(display_) != 0) {
    if (wl_display_dispatch_pending(display_) < 0) {
      alive_ = false;
      return false;
    }
  }
  // A full socket (EAGAIN) is not a failure: the rest goes out on a later call.
  if (wl_display_flush(display_) < 0 && errno != EAGAIN) {
    wl_display_cancel_read(display_);
    alive_ = false;
    return false;
  }
  pollfd pfd{wl_display_get_fd(display_), POLLIN, 0};
  int ready = poll(&pfd, 1, 0);
  if (ready > 0 && (pfd.revents & POLLIN) != 0) {
    // Also reports a closed socket: the read finds the end of the stream.
    if (wl_display_read_events(display_) < 0) {
      alive_ = false;
      return false;
    }
  } else {
    wl_display_cancel_read(display_);
    if ((ready < 0 && errno != EINTR) || (ready > 0 && (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)) {
      alive_ = false;
      return false;
    }
  }
  if (wl_display_dispatch_pending(display_) < 0 || wl_display_get_error(display_) != 0) {
    alive_ = false;
    return false;
  }
  return true;
}

bool WaylandClient::roundtrip() {
  if (!alive_) return false;
  // wl_display_roundtrip would wait forever on a compositor that stopped
  // answering; this waits a bounded time and then gives the connection up.
  bool done = false;
  static const wl_callback_listener listener = {
      [](void* data, wl_callback* cb, uint32_t) {
        *static_cast<bool*>(data) = true;
        wl_callback_destroy(cb);
      },
  };
  wl_callback* cb = wl_display_sync(display_);
  if (cb == nullptr) {
    alive_ = false;
    return false;
  }
  wl_callback_add_listener(cb, &listener, &done);
  const auto deadline = std::chrono::steady_clock::now() + kRoundtripTimeout;
  while (!done) {
    if (!pump()) break;
    if (done) break;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd pfd{wl_display_get_fd(display_), POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
  }
  if (!done) {
    // Nothing is dispatched on a given-up connection, so the answer never lands.
    wl_callback_destroy(cb);
    alive_ = false;
  }
  return done;
}

}  // namespace wayland
