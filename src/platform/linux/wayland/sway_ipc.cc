#include "platform/linux/wayland/sway_ipc.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>

#include "text/text.h"

namespace wayland {
namespace {

using nlohmann::json;

constexpr std::string_view kMagic = "i3-ipc";
constexpr size_t kHeader = kMagic.size() + 8;
// A tree of a few hundred windows is well under a megabyte; more is not sway.
constexpr uint32_t kMaxReply = 32u << 20;
// sway's trees are a handful of levels deep; a deeper one is not followed.
constexpr int kMaxDepth = 64;

const json* member(const json& j, const char* key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

std::string stringAt(const json& j, const char* key) {
  const json* v = member(j, key);
  return v && v->is_string() ? text::sanitize(v->get_ref<const std::string&>()) : std::string();
}

std::optional<int64_t> intAt(const json& j, const char* key) {
  const json* v = member(j, key);
  if (!v || !v->is_number_integer()) return std::nullopt;
  return v->get<int64_t>();
}

bool boolAt(const json& j, const char* key, bool otherwise) {
  const json* v = member(j, key);
  return v && v->is_boolean() ? v->get<bool>() : otherwise;
}

std::optional<Rect> rectAt(const json& j, const char* key) {
  const json* r = member(j, key);
  if (!r || !r->is_object()) return std::nullopt;
  Rect out;
  for (auto [name, field] : {std::pair{"x", &out.x}, {"y", &out.y}, {"width", &out.width}, {"height", &out.height}}) {
    const json* v = member(*r, name);
    if (!v || !v->is_number()) return std::nullopt;
    *field = v->get<double>();
  }
  return out;
}

// The children of a container in the order the user last focused them, floating
// ones (drawn above) before tiled ones.
std::vector<const json*> childrenFrontToBack(const json& node) {
  std::vector<const json*> out;
  std::vector<int64_t> focus;
  if (const json* f = member(node, "focus"); f && f->is_array()) {
    for (const json& id : *f) {
      if (id.is_number_integer()) focus.push_back(id.get<int64_t>());
    }
  }
  auto rank = [&](const json* child) {
    const std::optional<int64_t> id = intAt(*child, "id");
    auto it = id ? std::find(focus.begin(), focus.end(), *id) : focus.end();
    return static_cast<size_t>(it - focus.begin());
  };
  for (const char* list : {"floating_nodes", "nodes"}) {
    const json* l = member(node, list);
    if (!l || !l->is_array()) continue;
    std::vector<const json*> group;
    for (const json& c : *l) {
      if (c.is_object()) group.push_back(&c);
    }
    std::stable_sort(group.begin(), group.end(), [&](const json* a, const json* b) { return rank(a) < rank(b); });
    out.insert(out.end(), group.begin(), group.end());
  }
  return out;
}

void collect(const json& node, int depth, std::vector<Toplevel>& out) {
  if (depth > kMaxDepth) return;
  const std::string type = stringAt(node, "type");
  // The scratchpad lives on a hidden output of its own.
  if (type == "output" && stringAt(node, "name") == "__i3") return;
  const std::optional<int64_t> pid = intAt(node, "pid");
  if (pid && (type == "con" || type == "floating_con")) {
    if (!boolAt(node, "visible", true)) return;
    Toplevel t;
    t.pid = *pid > 0 && *pid <= std::numeric_limits<int32_t>::max() ? static_cast<int32_t>(*pid) : 0;
    t.appId = stringAt(node, "app_id");
    if (const json* props = member(node, "window_properties")) {
      // XWayland windows have no app_id; their WM_CLASS stands in.
      if (t.appId.empty()) t.appId = stringAt(*props, "class");
      if (t.appId.empty()) t.appId = stringAt(*props, "instance");
    }
    t.title = stringAt(node, "name");
    // `rect` includes borders and the title bar; `window_rect` is the
    // application's own surface within it.
    if (std::optional<Rect> outer = rectAt(node, "rect")) {
      t.rect = outer;
      if (std::optional<Rect> inner = rectAt(node, "window_rect"); inner && inner->width > 0 && inner->height > 0) {
        t.rect = Rect{outer->x + inner->x, outer->y + inner->y, inner->width, inner->height};
      }
    }
    if (std::optional<int64_t> w = intAt(node, "window"); w && *w > 0 && *w <= std::numeric_limits<uint32_t>::max()) {
      t.x11Window = static_cast<uint32_t>(*w);
    }
    if (std::optional<int64_t> id = intAt(node, "id"); id && *id >= 0) t.id = static_cast<uint64_t>(*id);
    t.focused = boolAt(node, "focused", false);
    out.push_back(std::move(t));
    return;
  }
  for (const json* c : childrenFrontToBack(node)) collect(*c, depth + 1, out);
}

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

bool waitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, remainingMs(deadline));
    if (r > 0) return (p.revents & (events | POLLHUP | POLLERR)) != 0 && !(p.revents & POLLNVAL);
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

bool writeAll(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!waitFor(fd, POLLOUT, deadline)) return false;
    } else {
      return false;
    }
  }
  return true;
}

bool readAll(int fd, char* out, size_t size, Clock::time_point deadline) {
  while (size > 0) {
    const ssize_t n = ::recv(fd, out, size, 0);
    if (n > 0) {
      out += n;
      size -= static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!waitFor(fd, POLLIN, deadline)) return false;
    } else {
      return false;  // closed, or an error
    }
  }
  return true;
}

}  // namespace

std::string swayFrame(uint32_t type, std::string_view payload) {
  std::string out(kMagic);
  const auto length = static_cast<uint32_t>(payload.size());
  out.append(reinterpret_cast<const char*>(&length), sizeof length);
  out.append(reinterpret_cast<const char*>(&type), sizeof type);
  out.append(payload);
  return out;
}

std::vector<Toplevel> parseSwayTree(const nlohmann::json& tree) {
  std::vector<Toplevel> out;
  collect(tree, 0, out);
  std::stable_partition(out.begin(), out.end(), [](const Toplevel& t) { return t.focused; });
  return out;
}

SwayIpc::SwayIpc(std::string socketPath, int timeoutMs) : path_(std::move(socketPath)), timeoutMs_(timeoutMs) {}

SwayIpc::~SwayIpc() { close(); }

void SwayIpc::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::optional<std::string> SwayIpc::request(uint32_t type, std::string_view payload) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs_);
  const bool reused = fd_ >= 0;
  std::optional<std::string> reply = exchange(type, payload, deadline);
  // A connection kept from before may have gone with a sway that restarted or
  // dropped it: one fresh attempt within the same time.
  if (!reply && reused && remainingMs(deadline) > 0) reply = exchange(type, payload, deadline);
  return reply;
}

std::optional<std::string> SwayIpc::exchange(uint32_t type, std::string_view payload,
                                             std::chrono::steady_clock::time_point deadline) {
  if (fd_ < 0) {
    sockaddr_un addr{};
    if (path_.empty() || path_.size() >= sizeof addr.sun_path) return std::nullopt;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path_.data(), path_.size());
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) return std::nullopt;
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      if (errno != EINPROGRESS && errno != EAGAIN) {
        close();
        return std::nullopt;
      }
      int err = 0;
      socklen_t len = sizeof err;
      if (!waitFor(fd_, POLLOUT, deadline) || ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
        close();
        return std::nullopt;
      }
    }
  }
  char header[kHeader];
  if (!writeAll(fd_, swayFrame(type, payload), deadline) || !readAll(fd_, header, kHeader, deadline) ||
      std::string_view(header, kMagic.size()) != kMagic) {
    // A reply cut off by the deadline would leave the stream out of step: start afresh.
    close();
    return std::nullopt;
  }
  uint32_t length = 0, replyType = 0;
  std::memcpy(&length, header + kMagic.size(), sizeof length);
  std::memcpy(&replyType, header + kMagic.size() + 4, sizeof replyType);
  if (length > kMaxReply || replyType != type) {
    close();
    return std::nullopt;
  }
  std::string reply(length, '\0');
  if (!readAll(fd_, reply.data(), length, deadline)) {
    close();
    return std::nullopt;
  }
  return reply;
}

}  // namespace wayland
