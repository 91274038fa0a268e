// sway's IPC (the i3 protocol on a Unix socket, $SWAYSOCK): one request and
// its reply at a time, each bounded in time, and the tree it answers parsed
// into the toplevels a user sees.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/wayland/sources.h"

namespace wayland {

// Message types of the i3 IPC that we send.
constexpr uint32_t kSwayGetTree = 4;
constexpr uint32_t kSwayGetVersion = 7;

// One message on the wire: "i3-ipc", the payload's length and the type as
// 32-bit integers in the host's byte order, then the payload.
std::string swayFrame(uint32_t type, std::string_view payload);

// The visible toplevels of a GET_TREE reply, front to back: the focused one
// first, then floating windows above tiled ones, each group in sway's focus
// order. Scratchpad and hidden (tabbed, stacked, other workspace) windows are
// left out. Never throws; a tree of another shape gives what it can.
std::vector<Toplevel> parseSwayTree(const nlohmann::json& tree);

// A connection to sway's socket, opened on first use and again after it
// failed. Not thread-safe.
class SwayIpc {
 public:
  // `timeoutMs` bounds each request, connection included.
  explicit SwayIpc(std::string socketPath, int timeoutMs = 200);
  ~SwayIpc();
  SwayIpc(const SwayIpc&) = delete;
  SwayIpc& operator=(const SwayIpc&) = delete;

  // The reply's payload; absent when sway does not answer in time or the
  // connection broke (it is closed then, and opened anew by the next request).
  std::optional<std::string> request(uint32_t type, std::string_view payload = {});
  bool connected() const { return fd_ >= 0; }

 private:
  std::optional<std::string> exchange(uint32_t type, std::string_view payload,
                                      std::chrono::steady_clock::time_point deadline);
  void close();
  std::string path_;
  int timeoutMs_;
  int fd_ = -1;
};

}  // namespace wayland
