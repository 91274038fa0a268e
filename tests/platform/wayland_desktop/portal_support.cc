#include "platform/wayland_desktop/portal_support.h"

#include <pipewire/pipewire.h>
#include <spa/param/buffers.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/linux/wayland/portal/portal_messages.h"

namespace portaltest {

namespace fs = std::filesystem;
using dbus::Message;

bool startPipeWire(dbustest::Desktop& desktop, pid_t* pid, std::string* whyNot) {
  const std::string program = dbustest::findProgram("pipewire");
  if (program.empty()) {
    *whyNot = "pipewire is not installed";
    return false;
  }
  *pid = desktop.spawn({program}, "pipewire");
  const std::string socket = desktop.dir() + "/runtime/pipewire-0";
  if (!dbustest::waitUntil([&] { return fs::exists(socket); }, 20)) {
    *whyNot = "pipewire did not start";
    return false;
  }
  return true;
}

std::vector<uint32_t> quadrants(int32_t width, int32_t height, uint32_t tl, uint32_t tr, uint32_t bl, uint32_t br) {
  std::vector<uint32_t> p(static_cast<size_t>(width) * height);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const bool right = x >= width / 2, bottom = y >= height / 2;
      p[static_cast<size_t>(y) * width + x] = bottom ? (right ? br : bl) : (right ? tr : tl);
    }
  }
  return p;
}

// ---- Producer ----------------------------------------------------------------

namespace {

struct Source {
  Producer::Impl* owner = nullptr;
  Monitor monitor;
  pw_stream* stream = nullptr;
  spa_hook listener{};
  uint32_t node = SPA_ID_INVALID;
  bool streaming = false;
  uint64_t sent = 0;
};

// A consumer node bound to read its target from its properties.
struct Watched {
  Producer::Impl* owner = nullptr;
  uint32_t id = 0;
  pw_proxy* proxy = nullptr;
  spa_hook listener{};
  bool linked = false;
};

}  // namespace

struct Producer::Impl {
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_registry* registry = nullptr;
  spa_hook registryListener{};
  spa_source* timer = nullptr;
  std::vector<std::unique_ptr<Source>> sources;
  std::vector<std::unique_ptr<Watched>> watched;
  std::vector<pw_proxy*> links;
  bool sending = true;

  // Loop thread: the consumer names its target; link the two.
  void link(Watched& w, const spa_dict* props) {
    if (w.linked || props == nullptr) return;
    const char* target = spa_dict_lookup(props, PW_KEY_NODE_TARGET);
    if (target == nullptr) target = spa_dict_lookup(props, PW_KEY_TARGET_OBJECT);
    if (target == nullptr) return;
    for (auto& s : sources) {
      if (s->stream == nullptr || std::to_string(s->node) != target) continue;
      pw_properties* p = pw_properties_new(nullptr, nullptr);
      pw_properties_setf(p, PW_KEY_LINK_OUTPUT_NODE, "%u", s->node);
      pw_properties_setf(p, PW_KEY_LINK_INPUT_NODE, "%u", w.id);
      auto* proxy = static_cast<pw_proxy*>(
          pw_core_create_object(core, "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &p->dict, 0));
      pw_properties_free(p);
      if (proxy != nullptr) links.push_back(proxy);
      w.linked = true;
    }
  }

  void fill(Source& s) {
    pw_buffer* b = pw_stream_dequeue_buffer(s.stream);
    if (b == nullptr) return;
    spa_data& d = b->buffer->datas[0];
    const size_t row = static_cast<size_t>(s.monitor.width) * 4;
    const size_t bytes = row * s.monitor.height;
    if (d.data != nullptr && d.maxsize >= bytes && s.monitor.pixels.size() * 4 >= bytes) {
      // 0xXXRRGGBB words are B, G, R, X in memory: BGRx.
      std::memcpy(d.data, s.monitor.pixels.data(), bytes);
      d.chunk->offset = 0;
      d.chunk->size = static_cast<uint32_t>(bytes);
      d.chunk->stride = static_cast<int32_t>(row);
      ++s.sent;
    }
    pw_stream_queue_buffer(s.stream, b);
  }
};

namespace {

const pw_stream_events kSourceEvents = [] {
  pw_stream_events e{};
  e.version = PW_VERSION_STREAM_EVENTS;
  e.state_changed = [](void* data, pw_stream_state, pw_stream_state state, const char*) {
    auto* s = static_cast<Source*>(data);
    s->node = pw_stream_get_node_id(s->stream);
    s->streaming = state == PW_STREAM_STATE_STREAMING;
    pw_thread_loop_signal(s->owner->loop, false);
  };
  e.param_changed = [](void* data, uint32_t id, const spa_pod* param) {
    auto* s = static_cast<Source*>(data);
    if (id != SPA_PARAM_Format || param == nullptr) return;
    uint8_t buffer[512];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    const int32_t stride = s->monitor.width * 4;
    const spa_pod* params[] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
        SPA_POD_Int(stride * s->monitor.height), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(stride),
        SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(1 << SPA_DATA_MemFd)))};
    pw_stream_update_params(s->stream, params, 1);
  };
  e.add_buffer = [](void* data, pw_buffer* buffer) {
    // Shared memory of our own, as a compositor hands out.
    auto* s = static_cast<Source*>(data);
    spa_data& d = buffer->buffer->datas[0];
    if ((d.type & (1u << SPA_DATA_MemFd)) == 0) return;
    d.type = SPA_DATA_MemFd;
    d.flags = SPA_DATA_FLAG_READWRITE;
    d.fd = memfd_create("vesk-test-monitor", MFD_CLOEXEC);
    d.mapoffset = 0;
    d.maxsize = static_cast<uint32_t>(s->monitor.width * 4 * s->monitor.height);
    if (d.fd < 0 || ftruncate(d.fd, d.maxsize) != 0) return;
    void* map = mmap(nullptr, d.maxsize, PROT_READ | PROT_WRITE, MAP_SHARED, d.fd, 0);
    d.data = map == MAP_FAILED ? nullptr : map;
  };
  e.remove_buffer = [](void*, pw_buffer* buffer) {
    spa_data& d = buffer->buffer->datas[0];
    if (d.data != nullptr) munmap(d.data, d.maxsize);
    if (d.fd >= 0) close(static_cast<int>(d.fd));
    d.data = nullptr;
  };
  e.process = [](void* data) {
    auto* s = static_cast<Source*>(data);
    s->owner->fill(*s);
  };
  return e;
}();

const pw_node_events kWatchedEvents = [] {
  pw_node_events e{};
  e.version = PW_VERSION_NODE_EVENTS;
  e.info = [](void* data, const pw_node_info* info) {
    auto* w = static_cast<Watched*>(data);
    if (info->n_input_ports > 0) w->owner->link(*w, info->props);
  };
  return e;
}();

const pw_registry_events kRegistryEvents = [] {
  pw_registry_events e{};
  e.version = PW_VERSION_REGISTRY_EVENTS;
  e.global = [](void* data, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* props) {
    auto* impl = static_cast<Producer::Impl*>(data);
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0 || props == nullptr) return;
    const char* cls = spa_dict_lookup(props, PW_KEY_MEDIA_CLASS);
    if (cls == nullptr || std::strcmp(cls, "Stream/Input/Video") != 0) return;
    auto w = std::make_unique<Watched>();
    w->owner = impl;
    w->id = id;
    w->proxy = static_cast<pw_proxy*>(pw_registry_bind(impl->registry, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
    if (w->proxy == nullptr) return;
    pw_proxy_add_object_listener(w->proxy, &w->listener, &kWatchedEvents, w.get());
    impl->watched.push_back(std::move(w));
  };
  return e;
}();

}  // namespace

std::unique_ptr<Producer> Producer::start(const std::vector<Monitor>& monitors, std::string* whyNot) {
  pw_init(nullptr, nullptr);
  std::unique_ptr<Producer> p(new Producer());
  p->impl_ = std::make_unique<Impl>();
  Impl& impl = *p->impl_;
  impl.loop = pw_thread_loop_new("vesk-test-producer", nullptr);
  impl.context = pw_context_new(pw_thread_loop_get_loop(impl.loop), nullptr, 0);
  pw_thread_loop_start(impl.loop);
  pw_thread_loop_lock(impl.loop);
  impl.core = pw_context_connect(impl.context, nullptr, 0);
  if (impl.core == nullptr) {
    pw_thread_loop_unlock(impl.loop);
    *whyNot = "cannot connect to the private PipeWire";
    return nullptr;
  }
  impl.registry = pw_core_get_registry(impl.core, PW_VERSION_REGISTRY, 0);
  pw_registry_add_listener(impl.registry, &impl.registryListener, &kRegistryEvents, &impl);
  for (const auto& m : monitors) {
    auto s = std::make_unique<Source>();
    s->owner = &impl;
    s->monitor = m;
    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_TYPE, "Video",
                                             PW_KEY_MEDIA_CATEGORY, "Source", nullptr);
    s->stream = pw_stream_new(impl.core, "vesk-test-monitor", props);
    pw_stream_add_listener(s->stream, &s->listener, &kSourceEvents, s.get());
    uint8_t buffer[512];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    spa_rectangle size{static_cast<uint32_t>(m.width), static_cast<uint32_t>(m.height)};
    spa_fraction rate{0, 1};
    const spa_pod* params[] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
        SPA_POD_Fraction(&rate)))};
    pw_stream_connect(s->stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                      static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_ALLOC_BUFFERS), params, 1);
    impl.sources.push_back(std::move(s));
  }
  // Frames about every 30 ms, as a compositor sends while the screen changes.
  impl.timer = pw_loop_add_timer(
      pw_thread_loop_get_loop(impl.loop),
      [](void* data, uint64_t) {
        auto* impl = static_cast<Impl*>(data);
        if (!impl->sending) return;
        for (auto& s : impl->sources) {
          if (s->stream != nullptr && s->streaming) pw_stream_trigger_process(s->stream);
        }
      },
      &impl);
  timespec first{0, 30'000'000}, every{0, 30'000'000};
  pw_loop_update_timer(pw_thread_loop_get_loop(impl.loop), impl.timer, &first, &every, false);
  // Each source has a node id once PipeWire knows it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto ready = [&] {
    for (auto& s : impl.sources) {
      if (s->node == SPA_ID_INVALID) return false;
    }
    return true;
  };
  while (!ready() && std::chrono::steady_clock::now() < deadline) pw_thread_loop_timed_wait(impl.loop, 1);
  pw_thread_loop_unlock(impl.loop);
  if (!ready()) {
    *whyNot = "the test monitors got no PipeWire node";
    return nullptr;
  }
  return p;
}

Producer::~Producer() {
  if (!impl_ || impl_->loop == nullptr) return;
  Impl& impl = *impl_;
  pw_thread_loop_lock(impl.loop);
  if (impl.timer != nullptr) pw_loop_destroy_source(pw_thread_loop_get_loop(impl.loop), impl.timer);
  for (auto* l : impl.links) pw_proxy_destroy(l);
  for (auto& w : impl.watched) {
    spa_hook_remove(&w->listener);
    pw_proxy_destroy(w->proxy);
  }
  for (auto& s : impl.sources) {
    if (s->stream != nullptr) {
      spa_hook_remove(&s->listener);
      pw_stream_destroy(s->stream);
    }
  }
  if (impl.registry != nullptr) {
    spa_hook_remove(&impl.registryListener);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(impl.registry));
  }
  if (impl.core != nullptr) pw_core_disconnect(impl.core);
  pw_thread_loop_unlock(impl.loop);
  pw_thread_loop_stop(impl.loop);
  pw_context_destroy(impl.context);
  pw_thread_loop_destroy(impl.loop);
}

uint32_t Producer::node(size_t i) const { return impl_->sources.at(i)->node; }

void Producer::setPicture(size_t i, std::vector<uint32_t> pixels) {
  pw_thread_loop_lock(impl_->loop);
  impl_->sources.at(i)->monitor.pixels = std::move(pixels);
  pw_thread_loop_unlock(impl_->loop);
}

void Producer::setSending(bool sending) {
  pw_thread_loop_lock(impl_->loop);
  impl_->sending = sending;
  pw_thread_loop_unlock(impl_->loop);
}

void Producer::remove(size_t i) {
  pw_thread_loop_lock(impl_->loop);
  Source& s = *impl_->sources.at(i);
  if (s.stream != nullptr) {
    spa_hook_remove(&s.listener);
    pw_stream_destroy(s.stream);
    s.stream = nullptr;
    s.streaming = false;
  }
  pw_thread_loop_unlock(impl_->loop);
}

uint64_t Producer::sent(size_t i) {
  pw_thread_loop_lock(impl_->loop);
  const uint64_t n = impl_->sources.at(i)->sent;
  pw_thread_loop_unlock(impl_->loop);
  return n;
}

// ---- Portal ------------------------------------------------------------------

namespace {

std::string textOf(const dbus::Dict& d, const char* key) { return dbus::text(d, key); }

uint32_t uintOf(const dbus::Dict& d, const char* key) {
  auto v = dbus::integer(d, key);
  return v ? static_cast<uint32_t>(*v) : 0;
}

// The a{sv} argument after `skip` others.
dbus::Dict optionsOf(DBusMessage* m, int skip) {
  DBusMessageIter it;
  if (!dbus_message_iter_init(m, &it)) return {};
  for (int i = 0; i < skip; ++i) {
    if (!dbus_message_iter_next(&it)) return {};
  }
  return dbus::readDict(&it).value_or(dbus::Dict{});
}

std::string firstPath(DBusMessage* m) {
  const char* p = nullptr;
  DBusMessageIter it;
  if (!dbus_message_iter_init(m, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_OBJECT_PATH) return {};
  dbus_message_iter_get_basic(&it, &p);
  return p ? p : "";
}

void entryU(DBusMessageIter* dict, const char* key, uint32_t value) {
  DBusMessageIter e, v;
  dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &e);
  dbus_message_iter_append_basic(&e, DBUS_TYPE_STRING, &key);
  dbus_message_iter_open_container(&e, DBUS_TYPE_VARIANT, "u", &v);
  dbus_message_iter_append_basic(&v, DBUS_TYPE_UINT32, &value);
  dbus_message_iter_close_container(&e, &v);
  dbus_message_iter_close_container(dict, &e);
}

void entryS(DBusMessageIter* dict, const char* key, const std::string& value, const char* sig = "s") {
  DBusMessageIter e, v;
  const char* s = value.c_str();
  dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &e);
  dbus_message_iter_append_basic(&e, DBUS_TYPE_STRING, &key);
  dbus_message_iter_open_container(&e, DBUS_TYPE_VARIANT, sig, &v);
  dbus_message_iter_append_basic(&v, sig[0] == 'o' ? DBUS_TYPE_OBJECT_PATH : DBUS_TYPE_STRING, &s);
  dbus_message_iter_close_container(&e, &v);
  dbus_message_iter_close_container(dict, &e);
}

void entryPair(DBusMessageIter* dict, const char* key, int32_t a, int32_t b) {
  DBusMessageIter e, v, s;
  dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &e);
  dbus_message_iter_append_basic(&e, DBUS_TYPE_STRING, &key);
  dbus_message_iter_open_container(&e, DBUS_TYPE_VARIANT, "(ii)", &v);
  dbus_message_iter_open_container(&v, DBUS_TYPE_STRUCT, nullptr, &s);
  dbus_message_iter_append_basic(&s, DBUS_TYPE_INT32, &a);
  dbus_message_iter_append_basic(&s, DBUS_TYPE_INT32, &b);
  dbus_message_iter_close_container(&v, &s);
  dbus_message_iter_close_container(&e, &v);
  dbus_message_iter_close_container(dict, &e);
}

}  // namespace

bool Portal::start(std::vector<Stream> streams, uint32_t sourceTypes) {
  streams_ = std::move(streams);
  sourceTypes_ = sourceTypes;
  bus_ = dbus::Bus::openSession();
  if (!bus_ || !bus_->requestName(wayland::portal::kService)) return false;
  thread_ = std::thread([this] {
    while (!stop_) {
      bus_->dispatch([this](DBusMessage* m) { serve(m); });
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  return true;
}

Portal::~Portal() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

int Portal::asks() {
  std::lock_guard lock(mutex_);
  return asks_;
}

Portal::Selected Portal::selected() {
  std::lock_guard lock(mutex_);
  return selected_;
}

int Portal::closes() {
  std::lock_guard lock(mutex_);
  return closes_;
}

void Portal::closeSession() {
  std::string path;
  {
    std::lock_guard lock(mutex_);
    path = lastSession_;
  }
  Message m(dbus_message_new_signal(path.c_str(), wayland::portal::kSession, "Closed"));
  DBusMessageIter args, dict;
  dbus_message_iter_init_append(m.get(), &args);
  dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &dict);
  dbus_message_iter_close_container(&args, &dict);
  dbus_connection_send(bus_->raw(), m.get(), nullptr);
  dbus_connection_flush(bus_->raw());
}

void Portal::respond(const std::string& path, uint32_t code, bool withSession, const std::string& session,
                     bool withStreams, const std::string& token) {
  // Sent to everyone, as a broadcast: the client must have subscribed first.
  Message m(dbus_message_new_signal(path.c_str(), wayland::portal::kRequest, "Response"));
  DBusMessageIter args, dict;
  dbus_message_iter_init_append(m.get(), &args);
  dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT32, &code);
  dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &dict);
  if (withSession) entryS(&dict, "session_handle", session);
  if (withStreams) {
    DBusMessageIter e, v, arr;
    const char* key = "streams";
    dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &e);
    dbus_message_iter_append_basic(&e, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&e, DBUS_TYPE_VARIANT, "a(ua{sv})", &v);
    dbus_message_iter_open_container(&v, DBUS_TYPE_ARRAY, "(ua{sv})", &arr);
    for (const auto& s : streams_) {
      DBusMessageIter st, props;
      dbus_message_iter_open_container(&arr, DBUS_TYPE_STRUCT, nullptr, &st);
      dbus_message_iter_append_basic(&st, DBUS_TYPE_UINT32, &s.node);
      dbus_message_iter_open_container(&st, DBUS_TYPE_ARRAY, "{sv}", &props);
      entryPair(&props, "position", static_cast<int32_t>(s.area.x), static_cast<int32_t>(s.area.y));
      entryPair(&props, "size", static_cast<int32_t>(s.area.width), static_cast<int32_t>(s.area.height));
      entryU(&props, "source_type", 1);
      dbus_message_iter_close_container(&st, &props);
      dbus_message_iter_close_container(&arr, &st);
    }
    dbus_message_iter_close_container(&v, &arr);
    dbus_message_iter_close_container(&e, &v);
    dbus_message_iter_close_container(&dict, &e);
    if (!token.empty()) entryS(&dict, "restore_token", token);
  }
  dbus_message_iter_close_container(&args, &dict);
  dbus_connection_send(bus_->raw(), m.get(), nullptr);
  dbus_connection_flush(bus_->raw());
}

void Portal::serve(DBusMessage* m) {
  if (dbus_message_get_type(m) != DBUS_MESSAGE_TYPE_METHOD_CALL) return;
  const std::string iface = dbus_message_get_interface(m) ? dbus_message_get_interface(m) : "";
  const std::string member = dbus_message_get_member(m) ? dbus_message_get_member(m) : "";
  const std::string sender = dbus_message_get_sender(m) ? dbus_message_get_sender(m) : "";
  const std::string path = dbus_message_get_path(m) ? dbus_message_get_path(m) : "";
  auto replyPath = [&](const std::string& p) {
    Message r(dbus_message_new_method_return(m));
    const char* s = p.c_str();
    dbus_message_append_args(r.get(), DBUS_TYPE_OBJECT_PATH, &s, DBUS_TYPE_INVALID);
    dbus_connection_send(bus_->raw(), r.get(), nullptr);
    dbus_connection_flush(bus_->raw());
  };

  if (iface == DBUS_INTERFACE_PROPERTIES && member == "GetAll") {
    Message r(dbus_message_new_method_return(m));
    DBusMessageIter args, dict;
    dbus_message_iter_init_append(r.get(), &args);
    dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &dict);
    entryU(&dict, "version", 4);
    entryU(&dict, "AvailableSourceTypes", sourceTypes_);
    entryU(&dict, "AvailableCursorModes", 1 | 2);
    dbus_message_iter_close_container(&args, &dict);
    dbus_connection_send(bus_->raw(), r.get(), nullptr);
    dbus_connection_flush(bus_->raw());
    return;
  }
  if (iface == wayland::portal::kSession && member == "Close") {
    {
      std::lock_guard lock(mutex_);
      ++closes_;
      sessions_.erase(path);
    }
    bus_->replyEmpty(m);
    return;
  }
  if (iface != wayland::portal::kScreenCast) {
    bus_->replyError(m, DBUS_ERROR_UNKNOWN_METHOD, "no such method");
    return;
  }
  if (member == "CreateSession") {
    const auto o = optionsOf(m, 0);
    const std::string request = wayland::portal::requestPath(sender, textOf(o, "handle_token"));
    const std::string session = wayland::portal::sessionPath(sender, textOf(o, "session_handle_token"));
    {
      std::lock_guard lock(mutex_);
      sessions_[session] = false;
      lastSession_ = session;
    }
    replyPath(request);
    respond(request, 0, true, session, false, "");
  } else if (member == "SelectSources") {
    const std::string session = firstPath(m);
    const auto o = optionsOf(m, 1);
    const std::string request = wayland::portal::requestPath(sender, textOf(o, "handle_token"));
    {
      std::lock_guard lock(mutex_);
      selected_.types = uintOf(o, "types");
      selected_.cursorMode = uintOf(o, "cursor_mode");
      selected_.persistMode = uintOf(o, "persist_mode");
      auto multiple = o.find("multiple");
      selected_.multiple =
          multiple != o.end() && std::get_if<bool>(&multiple->second) && std::get<bool>(multiple->second);
      selected_.restoreToken = textOf(o, "restore_token");
      // A token is good for one session only.
      if (sessions_.count(session) && tokens_.erase(selected_.restoreToken) > 0) sessions_[session] = true;
    }
    replyPath(request);
    respond(request, 0, false, "", false, "");
  } else if (member == "Start") {
    const std::string session = firstPath(m);
    const auto o = optionsOf(m, 2);
    const std::string request = wayland::portal::requestPath(sender, textOf(o, "handle_token"));
    replyPath(request);
    bool granted = false;
    std::string token;
    {
      std::lock_guard lock(mutex_);
      auto it = sessions_.find(session);
      if (it != sessions_.end()) {
        if (it->second) {
          granted = true;
        } else {
          ++asks_;
          granted = ask == Ask::kGrant;
          if (ask == Ask::kHold) return;  // the dialog stays up
        }
      }
      if (granted) {
        token = "restore-" + std::to_string(++issued_);
        tokens_.insert(token);
      }
    }
    if (granted) {
      respond(request, 0, false, "", true, token);
    } else {
      respond(request, ask == Ask::kFail ? 2 : 1, false, "", false, "");
    }
  } else if (member == "OpenPipeWireRemote") {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string socketPath = std::string(runtime ? runtime : "") + "/pipewire-0";
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socketPath.c_str(), sizeof(addr.sun_path) - 1);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
      if (fd >= 0) close(fd);
      bus_->replyError(m, DBUS_ERROR_FAILED, "no PipeWire");
      return;
    }
    Message r(dbus_message_new_method_return(m));
    dbus_message_append_args(r.get(), DBUS_TYPE_UNIX_FD, &fd, DBUS_TYPE_INVALID);
    dbus_connection_send(bus_->raw(), r.get(), nullptr);
    dbus_connection_flush(bus_->raw());
    close(fd);
  } else {
    bus_->replyError(m, DBUS_ERROR_UNKNOWN_METHOD, "no such method");
  }
}

}  // namespace portaltest
