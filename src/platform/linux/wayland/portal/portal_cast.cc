#include "platform/linux/wayland/portal/portal_cast.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/buffers.h>
#include <spa/param/param.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/linux/pixels/frame_geometry.h"
#include "platform/linux/wayland/portal/portal_frames.h"

namespace wayland::portal {

namespace {

using Clock = std::chrono::steady_clock;

// How long connecting may take before the cast counts as failed.
constexpr auto kConnectLimit = std::chrono::seconds(3);
// How long a grab waits for a stream's first frame.
constexpr auto kFirstFrameLimit = std::chrono::seconds(2);

// Plain 8-bit formats in every byte order; with no modifier offered the
// compositor sends shared memory.
constexpr uint32_t kFormats[] = {SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBx,
                                 SPA_VIDEO_FORMAT_RGBA, SPA_VIDEO_FORMAT_xRGB, SPA_VIDEO_FORMAT_ARGB,
                                 SPA_VIDEO_FORMAT_xBGR, SPA_VIDEO_FORMAT_ABGR};

void initPipeWire() {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

class PipeWireCast;

// One input stream and the frame it holds. `held` and the format are read by
// grabs and written on PipeWire's thread, both under the cast's frame lock.
struct Stream {
  PipeWireCast* owner = nullptr;
  CastStream info;
  pw_stream* stream = nullptr;
  spa_hook listener{};
  bool haveFormat = false;
  spa_video_info_raw format{};
  pw_buffer* held = nullptr;
  std::optional<PixelRect> crop;
  bool gone = false;
};

class PipeWireCast final : public Cast {
 public:
  explicit PipeWireCast(std::function<void()> changed) : changed_(std::move(changed)) {}
  ~PipeWireCast() override { shutdown(); }

  bool start(int fd, const std::vector<CastStream>& streams) {
    initPipeWire();
    loop_ = pw_thread_loop_new("vesk-portal", nullptr);
    if (loop_ == nullptr) {
      close(fd);
      return false;
    }
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
    if (context_ == nullptr || pw_thread_loop_start(loop_) != 0) {
      close(fd);
      return false;
    }
    pw_thread_loop_lock(loop_);
    const bool ok = connectLocked(fd, streams);
    pw_thread_loop_unlock(loop_);
    return ok;
  }

  std::optional<Image> grab(const Rect& window, int32_t width, int32_t height) override {
    std::unique_lock lock(frames_);
    if (closed_) return std::nullopt;
    // Where each stream lies; a stream the portal gave no place is taken to
    // start at the origin at one pixel per logical pixel.
    std::vector<Rect> areas;
    for (const auto& s : streams_) areas.push_back(s->gone ? Rect{} : areaOf(*s));
    const auto region = pixels::regionFor(window, areas);
    if (!region) return std::nullopt;
    Stream& s = *streams_[region->output];
    const auto ready = [&] { return closed_ || s.gone || s.held != nullptr; };
    if (!arrived_.wait_until(lock, Clock::now() + kFirstFrameLimit, ready) || closed_ || s.gone || !s.held) {
      return std::nullopt;
    }
    const Rect area = areaOf(s);
    // The area may have come from this first frame only.
    const auto placed = area == areas[region->output] ? region : pixels::regionFor(window, {area});
    if (!placed) return std::nullopt;
    const spa_data& d = s.held->buffer->datas[0];
    const uint32_t offset = std::min(d.chunk->offset, d.maxsize);
    const int64_t stride = d.chunk->stride > 0 ? d.chunk->stride : int64_t{s.format.size.width} * 4;
    StreamFrame frame{static_cast<const uint8_t*>(d.data) + offset,
                      std::min<size_t>(d.chunk->size, d.maxsize - offset),
                      static_cast<int32_t>(s.format.size.width),
                      static_cast<int32_t>(s.format.size.height),
                      stride,
                      s.format.format,
                      s.crop};
    return windowFromFrame(frame, *placed, area, width, height);
  }

  bool gone() override {
    std::lock_guard lock(frames_);
    return lost_ || std::all_of(streams_.begin(), streams_.end(), [](const auto& s) { return s->gone; });
  }

  void shutdown() override {
    if (loop_ == nullptr) return;
    {
      std::lock_guard lock(frames_);
      closed_ = true;
      for (auto& s : streams_) s->held = nullptr;
    }
    arrived_.notify_all();
    pw_thread_loop_lock(loop_);
    for (auto& s : streams_) {
      if (s->stream != nullptr) {
        spa_hook_remove(&s->listener);
        pw_stream_destroy(s->stream);
        s->stream = nullptr;
      }
    }
    if (registry_ != nullptr) {
      spa_hook_remove(&registryListener_);
      pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
      registry_ = nullptr;
    }
    if (core_ != nullptr) {
      spa_hook_remove(&coreListener_);
      pw_core_disconnect(core_);
      core_ = nullptr;
    }
    pw_thread_loop_unlock(loop_);
    pw_thread_loop_stop(loop_);
    if (context_ != nullptr) pw_context_destroy(context_);
    context_ = nullptr;
    pw_thread_loop_destroy(loop_);
    loop_ = nullptr;
  }

 private:
  static Rect areaOf(const Stream& s) {
    if (s.info.area) return *s.info.area;
    if (!s.haveFormat) return Rect{};
    const double w = s.crop ? s.crop->width : s.format.size.width;
    const double h = s.crop ? s.crop->height : s.format.size.height;
    return Rect{0, 0, w, h};
  }

  bool connectLocked(int fd, const std::vector<CastStream>& streams) {
    core_ = pw_context_connect_fd(context_, fd, nullptr, 0);
    if (core_ == nullptr) return false;
    static const pw_core_events coreEvents = [] {
      pw_core_events e{};
      e.version = PW_VERSION_CORE_EVENTS;
      e.done = [](void* data, uint32_t id, int seq) {
        auto* self = static_cast<PipeWireCast*>(data);
        if (id == PW_ID_CORE && seq == self->syncSeq_) {
          self->synced_ = true;
          pw_thread_loop_signal(self->loop_, false);
        }
      };
      e.error = [](void* data, uint32_t id, int, int res, const char*) {
        auto* self = static_cast<PipeWireCast*>(data);
        if (id == PW_ID_CORE && res == -EPIPE) self->lose();
      };
      return e;
    }();
    pw_core_add_listener(core_, &coreListener_, &coreEvents, this);

    static const pw_registry_events registryEvents = [] {
      pw_registry_events e{};
      e.version = PW_VERSION_REGISTRY_EVENTS;
      e.global_remove = [](void* data, uint32_t id) { static_cast<PipeWireCast*>(data)->nodeRemoved(id); };
      return e;
    }();
    registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
    if (registry_ != nullptr) pw_registry_add_listener(registry_, &registryListener_, &registryEvents, this);

    for (const auto& info : streams) {
      // Kept before connecting: its listener points at it until shutdown.
      streams_.push_back(std::make_unique<Stream>());
      Stream& s = *streams_.back();
      s.owner = this;
      s.info = info;
      if (!connectStream(s)) return false;
    }
    syncSeq_ = pw_core_sync(core_, PW_ID_CORE, 0);
    const auto deadline = Clock::now() + kConnectLimit;
    while (!synced_ && !lost_ && Clock::now() < deadline) pw_thread_loop_timed_wait(loop_, 1);
    return synced_ && !lost_;
  }

  bool connectStream(Stream& s) {
    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                             PW_KEY_MEDIA_ROLE, "Screen", PW_KEY_NODE_DONT_RECONNECT, "true", nullptr);
    s.stream = pw_stream_new(core_, "vesk-capture", props);
    if (s.stream == nullptr) return false;
    static const pw_stream_events streamEvents = [] {
      pw_stream_events e{};
      e.version = PW_VERSION_STREAM_EVENTS;
      e.state_changed = [](void* data, pw_stream_state, pw_stream_state state, const char*) {
        if (state == PW_STREAM_STATE_ERROR) {
          auto* s = static_cast<Stream*>(data);
          s->owner->streamGone(*s);
        }
      };
      e.param_changed = [](void* data, uint32_t id, const spa_pod* param) {
        auto* s = static_cast<Stream*>(data);
        if (id == SPA_PARAM_Format) s->owner->formatChanged(*s, param);
      };
      e.remove_buffer = [](void* data, pw_buffer* buffer) {
        auto* s = static_cast<Stream*>(data);
        std::lock_guard lock(s->owner->frames_);
        if (s->held == buffer) s->held = nullptr;
      };
      e.process = [](void* data) {
        auto* s = static_cast<Stream*>(data);
        s->owner->process(*s);
      };
      return e;
    }();
    pw_stream_add_listener(s.stream, &s.listener, &streamEvents, &s);

    uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    spa_rectangle size{1920, 1080}, minSize{1, 1}, maxSize{16384, 16384};
    spa_fraction rate{30, 1}, minRate{0, 1}, maxRate{1000, 1};
    spa_pod_frame frame;
    spa_pod_builder_push_object(&b, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_add(&b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
                        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), 0);
    spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_format, 0);
    spa_pod_frame choice;
    spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Enum, 0);
    spa_pod_builder_id(&b, kFormats[0]);  // the preferred one, then every one
    for (uint32_t f : kFormats) spa_pod_builder_id(&b, f);
    spa_pod_builder_pop(&b, &choice);
    spa_pod_builder_add(&b, SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size, &minSize, &maxSize),
                        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&rate, &minRate, &maxRate), 0);
    const auto* format = static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &frame));
    const spa_pod* params[] = {format};
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS);
    return pw_stream_connect(s.stream, PW_DIRECTION_INPUT, s.info.node, flags, params, 1) == 0;
  }

  // PipeWire's thread: the stream agreed on a format (or dropped it).
  void formatChanged(Stream& s, const spa_pod* param) {
    spa_video_info_raw info{};
    uint32_t mediaType = 0, mediaSubtype = 0;
    const bool usable = param != nullptr && spa_format_parse(param, &mediaType, &mediaSubtype) >= 0 &&
                        mediaType == SPA_MEDIA_TYPE_video && mediaSubtype == SPA_MEDIA_SUBTYPE_raw &&
                        spa_format_video_raw_parse(param, &info) >= 0 && shmFormatOf(info.format) &&
                        info.size.width > 0 && info.size.height > 0;
    {
      std::lock_guard lock(frames_);
      s.haveFormat = usable;
      s.format = info;
      s.crop.reset();
    }
    if (!usable) return;
    uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    const int dataTypes = (1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr);
    const spa_pod* params[3];
    params[0] = static_cast<const spa_pod*>(
        spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
                                   SPA_POD_CHOICE_RANGE_Int(4, 2, 16), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
                                   SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(dataTypes)));
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
    params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoCrop),
        SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_region))));
    pw_stream_update_params(s.stream, params, 3);
  }

  // PipeWire's thread: keeps the newest usable frame and hands the rest back.
  void process(Stream& s) {
    pw_buffer* newest = nullptr;
    while (pw_buffer* b = pw_stream_dequeue_buffer(s.stream)) {
      if (newest != nullptr) pw_stream_queue_buffer(s.stream, newest);
      newest = b;
    }
    if (newest == nullptr) return;
    std::optional<PixelRect> crop;
    if (!usable(newest, crop)) {
      pw_stream_queue_buffer(s.stream, newest);
      return;
    }
    pw_buffer* previous = nullptr;
    {
      std::lock_guard lock(frames_);
      if (closed_ || !s.haveFormat) {
        previous = newest;
      } else {
        previous = s.held;
        s.held = newest;
        s.crop = crop;
      }
    }
    if (previous != nullptr) pw_stream_queue_buffer(s.stream, previous);
    arrived_.notify_all();
  }

  static bool usable(pw_buffer* b, std::optional<PixelRect>& crop) {
    spa_buffer* buf = b->buffer;
    if (buf == nullptr || buf->n_datas < 1) return false;
    const spa_data& d = buf->datas[0];
    if (d.data == nullptr || d.chunk == nullptr || d.chunk->size == 0) return false;
    if (d.type != SPA_DATA_MemFd && d.type != SPA_DATA_MemPtr) return false;
    if ((d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) != 0) return false;
    if (auto* h =
            static_cast<spa_meta_header*>(spa_buffer_find_meta_data(buf, SPA_META_Header, sizeof(spa_meta_header)))) {
      if ((h->flags & SPA_META_HEADER_FLAG_CORRUPTED) != 0) return false;
    }
    if (auto* r = static_cast<spa_meta_region*>(
            spa_buffer_find_meta_data(buf, SPA_META_VideoCrop, sizeof(spa_meta_region)))) {
      if (r->region.size.width > 0 && r->region.size.height > 0 && r->region.size.width <= INT32_MAX &&
          r->region.size.height <= INT32_MAX) {
        crop = PixelRect{r->region.position.x, r->region.position.y, static_cast<int32_t>(r->region.size.width),
                         static_cast<int32_t>(r->region.size.height)};
      }
    }
    return true;
  }

  void streamGone(Stream& s) {
    {
      std::lock_guard lock(frames_);
      s.gone = true;
    }
    arrived_.notify_all();
    if (changed_) changed_();
  }

  void nodeRemoved(uint32_t id) {
    for (auto& s : streams_) {
      if (s->info.node == id) streamGone(*s);
    }
  }

  void lose() {
    {
      std::lock_guard lock(frames_);
      lost_ = true;
      for (auto& s : streams_) s->gone = true;
    }
    arrived_.notify_all();
    pw_thread_loop_signal(loop_, false);
    if (changed_) changed_();
  }

  std::function<void()> changed_;
  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  spa_hook coreListener_{};
  pw_registry* registry_ = nullptr;
  spa_hook registryListener_{};
  int syncSeq_ = -1;
  bool synced_ = false;  // PipeWire's thread, or under its loop lock

  std::mutex frames_;
  std::condition_variable arrived_;
  std::vector<std::unique_ptr<Stream>> streams_;  // fixed once connected
  bool lost_ = false;
  bool closed_ = false;
};

}  // namespace

std::shared_ptr<Cast> Cast::connect(int fd, const std::vector<CastStream>& streams, std::function<void()> changed) {
  if (fd < 0 || streams.empty()) {
    if (fd >= 0) close(fd);
    return nullptr;
  }
  auto cast = std::make_shared<PipeWireCast>(std::move(changed));
  if (!cast->start(fd, streams)) return nullptr;
  return cast;
}

}  // namespace wayland::portal
