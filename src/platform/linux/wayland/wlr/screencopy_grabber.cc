// Window pictures over wlr-screencopy: the region of the output under the
// window, copied by the compositor into a memfd buffer of ours and read from
// there. Nothing touches the disk.
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/linux/pixels/frame_geometry.h"
#include "platform/linux/wayland/client/wayland_client.h"
#include "platform/linux/wayland/grabbers.h"
#include "wlr-screencopy-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace wayland {

namespace {

using Clock = std::chrono::steady_clock;

// A grab gives up after this long: the caller stops waiting at 4 seconds.
constexpr std::chrono::milliseconds kGrabTimeout{3000};
// A compositor that went away is looked for again at most this often.
constexpr std::chrono::seconds kReconnectInterval{5};
// A frame buffer larger than this is not allocated.
constexpr int64_t kMaxBufferBytes = int64_t{1} << 30;

// One wl_output and where it lies on the desktop in logical pixels.
struct Output {
  uint32_t name = 0;
  wl_output* output = nullptr;
  zxdg_output_v1* xdg = nullptr;
  int32_t x = 0, y = 0;  // wl_output's own idea, for compositors without xdg-output
  int32_t transform = WL_OUTPUT_TRANSFORM_NORMAL;
  int32_t scale = 1;
  int32_t modeWidth = 0, modeHeight = 0;
  std::optional<Rect> logical;  // from xdg-output

  ~Output() {
    if (xdg != nullptr) zxdg_output_v1_destroy(xdg);
    if (output != nullptr) wl_output_destroy(output);
  }

  Rect area() const {
    if (logical && logical->width > 0 && logical->height > 0) return *logical;
    const int32_t s = std::max(scale, 1);
    const bool turned = (transform & 1) != 0;  // 90 and 270 degrees swap the sides
    const double w = static_cast<double>(turned ? modeHeight : modeWidth) / s;
    const double h = static_cast<double>(turned ? modeWidth : modeHeight) / s;
    return Rect{static_cast<double>(x), static_cast<double>(y), w, h};
  }
};

const wl_output_listener kOutputListener = {
    [](void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t, int32_t, const char*, const char*,
       int32_t transform) {
      auto* o = static_cast<Output*>(data);
      o->x = x;
      o->y = y;
      o->transform = transform;
    },
    [](void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
      if ((flags & WL_OUTPUT_MODE_CURRENT) == 0) return;
      auto* o = static_cast<Output*>(data);
      o->modeWidth = width;
      o->modeHeight = height;
    },
    [](void*, wl_output*) {},
    [](void* data, wl_output*, int32_t factor) { static_cast<Output*>(data)->scale = factor; },
    [](void*, wl_output*, const char*) {},
    [](void*, wl_output*, const char*) {},
};

const zxdg_output_v1_listener kXdgOutputListener = {
    [](void* data, zxdg_output_v1*, int32_t x, int32_t y) {
      auto* o = static_cast<Output*>(data);
      Rect r = o->logical.value_or(Rect{});
      r.x = x;
      r.y = y;
      o->logical = r;
    },
    [](void* data, zxdg_output_v1*, int32_t width, int32_t height) {
      auto* o = static_cast<Output*>(data);
      Rect r = o->logical.value_or(Rect{});
      r.width = width;
      r.height = height;
      o->logical = r;
    },
    [](void*, zxdg_output_v1*) {},
    [](void*, zxdg_output_v1*, const char*) {},
    [](void*, zxdg_output_v1*, const char*) {},
};

// What the compositor says about one frame.
struct FrameState {
  uint32_t version = 1;
  std::optional<uint32_t> format;  // the first offered shm format we read
  uint32_t width = 0, height = 0, stride = 0;
  bool buffersDone = false;  // every buffer offer has arrived
  bool yInvert = false;
  bool ready = false;
  bool failed = false;
};

const zwlr_screencopy_frame_v1_listener kFrameListener = {
    [](void* data, zwlr_screencopy_frame_v1*, uint32_t format, uint32_t width, uint32_t height, uint32_t stride) {
      auto* f = static_cast<FrameState*>(data);
      if (!f->format && pixels::channelsOf(format)) {
        f->format = format;
        f->width = width;
        f->height = height;
        f->stride = stride;
      }
      // Before version 3 the one shm offer is all there is.
      if (f->version < 3) f->buffersDone = true;
    },
    [](void* data, zwlr_screencopy_frame_v1*, uint32_t flags) {
      static_cast<FrameState*>(data)->yInvert = (flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0;
    },
    [](void* data, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {
      static_cast<FrameState*>(data)->ready = true;
    },
    [](void* data, zwlr_screencopy_frame_v1*) { static_cast<FrameState*>(data)->failed = true; },
    [](void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t, uint32_t) {},
    [](void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {},
    [](void* data, zwlr_screencopy_frame_v1*) { static_cast<FrameState*>(data)->buffersDone = true; },
};

// A shared-memory buffer the compositor copies into; anonymous memory only.
class ShmBuffer {
 public:
  static std::unique_ptr<ShmBuffer> create(wl_shm* shm, int32_t width, int32_t height, int32_t stride,
                                           uint32_t format) {
    const int64_t size = int64_t{stride} * height;
    if (width <= 0 || height <= 0 || stride < int64_t{width} * 4 || size > kMaxBufferBytes) return nullptr;
    std::unique_ptr<ShmBuffer> b(new ShmBuffer());
    b->size_ = static_cast<size_t>(size);
    const int fd = memfd_create("vesk-screencopy", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
      close(fd);
      return nullptr;
    }
    void* map = mmap(nullptr, b->size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
      close(fd);
      return nullptr;
    }
    b->data_ = static_cast<uint8_t*>(map);
    // The request takes its own copy of the descriptor when it is sent.
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<int32_t>(size));
    close(fd);
    if (pool == nullptr) return nullptr;
    b->buffer_ = wl_shm_pool_create_buffer(pool, 0, width, height, stride, format);
    wl_shm_pool_destroy(pool);
    if (b->buffer_ == nullptr) return nullptr;
    return b;
  }
  ~ShmBuffer() {
    if (buffer_ != nullptr) wl_buffer_destroy(buffer_);
    if (data_ != nullptr) munmap(data_, size_);
  }
  wl_buffer* buffer() const { return buffer_; }
  const uint8_t* data() const { return data_; }

 private:
  ShmBuffer() = default;
  wl_buffer* buffer_ = nullptr;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// Everything on one display connection. Used under the grabber's mutex only.
class Connection {
 public:
  static std::unique_ptr<Connection> open() {
    auto client = WaylandClient::connect();
    if (!client) return nullptr;
    const auto* manager = client->find("zwlr_screencopy_manager_v1");
    const auto* shm = client->find("wl_shm");
    if (manager == nullptr || shm == nullptr) return nullptr;
    std::unique_ptr<Connection> c(new Connection(std::move(client)));
    c->managerVersion_ = std::min(manager->version, 3u);
    c->manager_ = static_cast<zwlr_screencopy_manager_v1*>(
        c->client_->bind(*manager, &zwlr_screencopy_manager_v1_interface, c->managerVersion_));
    c->shm_ = static_cast<wl_shm*>(c->client_->bind(*shm, &wl_shm_interface, 1));
    if (const auto* xdg = c->client_->find("zxdg_output_manager_v1")) {
      c->xdgManager_ =
          static_cast<zxdg_output_manager_v1*>(c->client_->bind(*xdg, &zxdg_output_manager_v1_interface, 3));
    }
    if (!c->syncOutputs(Clock::now() + kGrabTimeout)) return nullptr;
    return c;
  }

  ~Connection() {
    outputs_.clear();
    if (xdgManager_ != nullptr) zxdg_output_manager_v1_destroy(xdgManager_);
    if (shm_ != nullptr) wl_shm_destroy(shm_);
    if (manager_ != nullptr) zwlr_screencopy_manager_v1_destroy(manager_);
    if (client_->alive()) wl_display_flush(client_->display());
  }

  bool alive() { return client_->pump(); }

  std::optional<Image> grab(const Rect& rect, int32_t width, int32_t height) {
    const auto deadline = Clock::now() + kGrabTimeout;
    if (!syncOutputs(deadline)) return std::nullopt;
    std::vector<Rect> areas;
    for (const auto& o : outputs_) areas.push_back(o->area());
    const auto region = pixels::regionFor(rect, areas);
    if (!region) return std::nullopt;
    // The copy comes in the output's buffer orientation and is turned back
    // upright in memory. A turned output is copied whole and the window cut
    // out here: compositors disagree on where a region of one lies.
    const Output& output = *outputs_[region->output];
    const int32_t transform = output.transform;
    const Rect outputArea = output.area();

    FrameState state;
    state.version = managerVersion_;
    zwlr_screencopy_frame_v1* frame =
        transform == WL_OUTPUT_TRANSFORM_NORMAL
            ? zwlr_screencopy_manager_v1_capture_output_region(manager_, 0, output.output, region->x, region->y,
                                                               region->width, region->height)
            : zwlr_screencopy_manager_v1_capture_output(manager_, 0, output.output);
    if (frame == nullptr) return std::nullopt;
    // The frame goes before `state` does, so no late event reaches it.
    std::unique_ptr<zwlr_screencopy_frame_v1, void (*)(zwlr_screencopy_frame_v1*)> frameGuard(
        frame, zwlr_screencopy_frame_v1_destroy);
    zwlr_screencopy_frame_v1_add_listener(frame, &kFrameListener, &state);

    if (!waitFor([&] { return state.buffersDone || state.failed; }, deadline)) return std::nullopt;
    if (state.failed || !state.format) return std::nullopt;
    auto buffer = ShmBuffer::create(shm_, static_cast<int32_t>(state.width), static_cast<int32_t>(state.height),
                                    static_cast<int32_t>(state.stride), *state.format);
    if (!buffer) return std::nullopt;
    zwlr_screencopy_frame_v1_copy(frame, buffer->buffer());
    if (!waitFor([&] { return state.ready || state.failed; }, deadline)) return std::nullopt;
    frameGuard.reset();
    if (state.failed) return std::nullopt;

    pixels::Frame copied{buffer->data(),
                         static_cast<int32_t>(state.width),
                         static_cast<int32_t>(state.height),
                         int64_t{state.stride},
                         *state.format,
                         state.yInvert,
                         transform};
    if (transform != WL_OUTPUT_TRANSFORM_NORMAL) {
      const auto part = pixels::regionOfOutput(copied, *region, outputArea.width, outputArea.height);
      if (!part) return std::nullopt;
      copied = *part;
    }
    const pixels::Size upright = pixels::uprightSize(copied);
    const auto where = pixels::placementFor(*region, upright.width, upright.height);
    return pixels::windowImage(copied, where, width, height);
  }

 private:
  explicit Connection(std::unique_ptr<WaylandClient> client) : client_(std::move(client)) {}

  // Pumps the connection until `done` holds; false on failure or at `deadline`.
  template <typename Done>
  bool waitFor(const Done& done, Clock::time_point deadline) {
    while (true) {
      if (!client_->pump()) return false;
      if (done()) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd pfd{wl_display_get_fd(client_->display()), POLLIN, 0};
      if (poll(&pfd, 1, static_cast<int>(std::min<int64_t>(left, 1000))) < 0 && errno != EINTR) return false;
    }
  }

  // Binds outputs that came since the last grab and forgets those gone, then
  // waits for the new ones to describe themselves.
  bool syncOutputs(Clock::time_point deadline) {
    if (!client_->pump()) return false;
    const auto& globals = client_->globals();
    std::erase_if(outputs_, [&](const std::unique_ptr<Output>& o) {
      return std::none_of(globals.begin(), globals.end(), [&](const auto& g) { return g.name == o->name; });
    });
    bool added = false;
    for (const auto& g : globals) {
      if (g.interface != "wl_output") continue;
      if (std::any_of(outputs_.begin(), outputs_.end(), [&](const auto& o) { return o->name == g.name; })) continue;
      auto o = std::make_unique<Output>();
      o->name = g.name;
      o->output = static_cast<wl_output*>(client_->bind(g, &wl_output_interface, 2));
      if (o->output == nullptr) return false;
      wl_output_add_listener(o->output, &kOutputListener, o.get());
      if (xdgManager_ != nullptr) {
        o->xdg = zxdg_output_manager_v1_get_xdg_output(xdgManager_, o->output);
        if (o->xdg != nullptr) zxdg_output_v1_add_listener(o->xdg, &kXdgOutputListener, o.get());
      }
      outputs_.push_back(std::move(o));
      added = true;
    }
    if (!added) return true;
    bool synced = false;
    wl_callback* cb = wl_display_sync(client_->display());
    if (cb == nullptr) return false;
    static const wl_callback_listener listener = {
        [](void* data, wl_callback*, uint32_t) { *static_cast<bool*>(data) = true; },
    };
    wl_callback_add_listener(cb, &listener, &synced);
    const bool ok = waitFor([&] { return synced; }, deadline);
    wl_callback_destroy(cb);
    return ok;
  }

  std::unique_ptr<WaylandClient> client_;
  zwlr_screencopy_manager_v1* manager_ = nullptr;
  uint32_t managerVersion_ = 1;
  wl_shm* shm_ = nullptr;
  zxdg_output_manager_v1* xdgManager_ = nullptr;
  std::vector<std::unique_ptr<Output>> outputs_;
};

// Shared between the grabber and any grab still running on another thread,
// so a grab that outlives its caller (and even the grabber) ends safely.
struct State {
  std::mutex mutex;
  std::unique_ptr<Connection> connection;
  Clock::time_point lastAttempt{};

  // The connection, made again when the compositor went away; null when
  // there is none to be had now. Called under the mutex.
  Connection* live() {
    if (connection && connection->alive()) return connection.get();
    connection.reset();
    const auto now = Clock::now();
    if (now - lastAttempt < kReconnectInterval) return nullptr;
    lastAttempt = now;
    connection = Connection::open();
    return connection.get();
  }
};

class ScreencopyGrabber : public WindowGrabber {
 public:
  explicit ScreencopyGrabber(std::unique_ptr<Connection> connection) : state_(std::make_shared<State>()) {
    state_->connection = std::move(connection);
    state_->lastAttempt = Clock::now();
  }

  std::string name() const override { return "wlr-screencopy"; }

  bool available() override {
    auto state = state_;
    std::lock_guard lock(state->mutex);
    return state->live() != nullptr;
  }

  std::optional<Image> grab(const Toplevel& window, int32_t width, int32_t height) override {
    if (!window.rect || width <= 0 || height <= 0) return std::nullopt;
    auto state = state_;
    std::lock_guard lock(state->mutex);
    Connection* c = state->live();
    if (c == nullptr) return std::nullopt;
    return c->grab(*window.rect, width, height);
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace

std::unique_ptr<WindowGrabber> makeScreencopyGrabber() {
  auto connection = Connection::open();
  if (!connection) return nullptr;
  return std::make_unique<ScreencopyGrabber>(std::move(connection));
}

}  // namespace wayland
