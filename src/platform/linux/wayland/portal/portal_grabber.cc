// Window pictures on GNOME: the desktop portal's screen cast. The portal asks
// the user once (or honours the restore token of an earlier consent) and
// hands us a PipeWire connection with one stream per monitor; a window's
// picture is cropped from the stream it lies on. Every step of the portal
// conversation answers with a Request.Response signal, and the user may take
// as long as they like over the dialog, so each session talks to the portal
// from a thread of its own and never holds the caller up.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/linux/dbus/bus.h"
#include "platform/linux/wayland/grabbers.h"
#include "platform/linux/wayland/portal/portal_cast.h"
#include "platform/linux/wayland/portal/portal_messages.h"

namespace wayland {

namespace {

using dbus::Bus;
using dbus::Message;
using dbus::methodCall;
using portal::Cast;
using Clock = std::chrono::steady_clock;

// The portal's own answer to a method call (not the user's, which may take
// minutes) comes within this.
constexpr auto kReplyLimit = std::chrono::seconds(5);
// The pictures wanted are never larger than this (16384 x 16384).
constexpr int64_t kMaxPixels = int64_t{1} << 28;

constexpr const char* kNoPortal = "no screen cast portal";
constexpr const char* kDenied = "denied";
constexpr const char* kFailed = "the portal failed";
constexpr const char* kWithdrawn = "withdrawn by a newer request";

class Session;

// What the grabber and its sessions share; outlives the grabber while a
// session thread still runs.
struct Shared {
  std::mutex mutex;
  std::shared_ptr<Session> current;  // the latest open()
  std::shared_ptr<Cast> cast;        // the current session's streams, while they run
  std::function<void(const std::string&)> ended;
  std::atomic<uint64_t> tokens{0};
};

// One screen cast session: the portal conversation, then the watch over it
// until it ends or is stopped, on its own thread.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(std::shared_ptr<Shared> shared, std::string token, std::function<void(const ScreenCastAnswer&)> done,
          std::shared_ptr<Session> previous)
      : shared_(std::move(shared)), token_(std::move(token)), done_(std::move(done)), previous_(std::move(previous)) {
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
  }
  ~Session() {
    // Only the session's own thread can drop the last reference while it runs.
    if (thread_.joinable()) thread_.detach();
    for (int fd : wake_) {
      if (fd >= 0) close(fd);
    }
  }

  void start() {
    thread_ = std::thread([self = shared_from_this()] { self->run(); });
  }
  void stop() {
    stopping_ = true;
    wake();
  }
  void join() {
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();  // stopped from its own callback: it ends by itself
    } else {
      thread_.join();
    }
  }

 private:
  enum class Wait { kDone, kStopped, kLost, kTimeout };

  void wake() {
    if (wake_[1] >= 0) {
      const char byte = 1;
      [[maybe_unused]] auto n = write(wake_[1], &byte, 1);
    }
  }

  void run() {
    // One session at a time: the one this replaces closes first.
    if (previous_) {
      previous_->stop();
      previous_->join();
      previous_.reset();
    }
    std::shared_ptr<Cast> cast;
    ScreenCastAnswer answer = stopping_ ? ScreenCastAnswer{false, "", kWithdrawn} : negotiate(cast);
    bool published = false;
    if (answer.ok) {
      std::lock_guard lock(shared_->mutex);
      if (shared_->current.get() == this && !stopping_) {
        shared_->cast = cast;
        published = true;
      } else {
        answer = ScreenCastAnswer{false, "", kWithdrawn};
      }
    }
    if (done_) done_(answer);
    done_ = nullptr;
    std::string why;
    if (published) {
      why = watch(*cast);
      std::lock_guard lock(shared_->mutex);
      if (shared_->cast == cast) shared_->cast.reset();
    }
    if (cast) cast->shutdown();
    closeSession();
    bus_.reset();
    if (!why.empty()) {
      std::function<void(const std::string&)> ended;
      {
        std::lock_guard lock(shared_->mutex);
        if (shared_->current.get() == this) ended = shared_->ended;
      }
      if (ended) ended(why);
    }
  }

  // CreateSession, SelectSources, Start, OpenPipeWireRemote.
  ScreenCastAnswer negotiate(std::shared_ptr<Cast>& cast) {
    bus_ = Bus::openSession();
    if (!bus_) return {false, "", kNoPortal};
    owner_ = bus_->nameOwner(portal::kService);
    if (owner_.empty()) return {false, "", kNoPortal};
    Message get = methodCall(portal::kService, portal::kPath, DBUS_INTERFACE_PROPERTIES, "GetAll");
    const char* iface = portal::kScreenCast;
    if (!get || !dbus_message_append_args(get.get(), DBUS_TYPE_STRING, &iface, DBUS_TYPE_INVALID)) {
      return {false, "", kFailed};
    }
    Message reply = bus_->call(std::move(get));
    const auto props = reply ? portal::parseProperties(reply.get()) : std::nullopt;
    if (!props || (props->sourceTypes & portal::kSourceMonitor) == 0) return {false, "", kNoPortal};

    // Subscribed before the first call: a response may follow its call at once.
    const std::string& me = bus_->uniqueName();
    const std::string requests = portal::requestPath(me, "x");
    const std::string sessions = portal::sessionPath(me, "x");
    bus_->addMatch("type='signal',interface='" + std::string(portal::kRequest) +
                   "',member='Response',path_namespace='" + requests.substr(0, requests.size() - 2) + "'");
    bus_->addMatch("type='signal',interface='" + std::string(portal::kSession) + "',member='Closed',path_namespace='" +
                   sessions.substr(0, sessions.size() - 2) + "'");
    bus_->addMatch(std::string("type='signal',sender='") + DBUS_SERVICE_DBUS + "',interface='" + DBUS_INTERFACE_DBUS +
                   "',member='NameOwnerChanged',arg0='" + portal::kService + "'");

    const std::string sessionToken = nextToken();
    std::string handle = nextToken();
    auto response =
        request("CreateSession", {}, {{"handle_token", handle}, {"session_handle_token", sessionToken}}, handle);
    if (!response) return failure();
    sessionHandle_ = response->sessionHandle.empty() ? portal::sessionPath(me, sessionToken) : response->sessionHandle;

    handle = nextToken();
    std::vector<portal::Option> select{{"handle_token", handle}, {"types", portal::kSourceMonitor}, {"multiple", true}};
    if (auto cursor = portal::cursorModeFor(*props)) select.push_back({"cursor_mode", *cursor});
    if (props->version >= 4) {
      select.push_back({"persist_mode", portal::kPersistUntilRevoked});
      if (!token_.empty()) select.push_back({"restore_token", token_});
    }
    if (!request("SelectSources", sessionHandle_, select, handle)) return failure();

    handle = nextToken();
    response = request("Start", sessionHandle_, {{"handle_token", handle}}, handle, "");
    if (!response) return failure();
    if (response->streams.empty()) return {false, "", kFailed};

    int fd = openPipeWireRemote();
    if (fd < 0) return failure();
    std::weak_ptr<Session> weak = weak_from_this();
    cast = Cast::connect(fd, response->streams, [weak] {
      if (auto self = weak.lock()) self->wake();
    });
    if (!cast) return {false, "", "PipeWire did not answer"};
    return {true, response->restoreToken, ""};
  }

  std::string nextToken() { return "vesk" + std::to_string(getpid()) + "_" + std::to_string(++shared_->tokens); }

  // Why the last step failed, as the answer says it.
  ScreenCastAnswer failure() const {
    if (stopping_) return {false, "", kWithdrawn};
    if (cancelled_) return {false, "", kDenied};
    return {false, "", kFailed};
  }

  // Calls `method` on the ScreenCast interface (the session's handle first
  // when given, then `parent` when given, then the options) and waits for
  // its Response; absent unless the response is a success.
  std::optional<portal::Response> request(const char* method, const std::string& session,
                                          const std::vector<portal::Option>& options, const std::string& handle,
                                          std::optional<std::string> parent = std::nullopt) {
    Message call = methodCall(portal::kService, portal::kPath, portal::kScreenCast, method);
    if (!call) return std::nullopt;
    const char* s = session.c_str();
    const char* p = parent ? parent->c_str() : "";
    if ((!session.empty() && !dbus_message_append_args(call.get(), DBUS_TYPE_OBJECT_PATH, &s, DBUS_TYPE_INVALID)) ||
        (parent && !dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &p, DBUS_TYPE_INVALID)) ||
        !portal::appendOptions(call.get(), options)) {
      return std::nullopt;
    }
    expected_ = {portal::requestPath(bus_->uniqueName(), handle)};
    response_.reset();
    Message reply = callAndWait(std::move(call));
    if (!reply || dbus_message_get_type(reply.get()) != DBUS_MESSAGE_TYPE_METHOD_RETURN) return std::nullopt;
    // A portal older than predictable handles names the request itself.
    const char* path = nullptr;
    if (dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_INVALID) && path) {
      expected_.push_back(path);
    }
    // The user's answer: no time limit, but a stop, a closed session or a
    // vanished portal ends the wait.
    if (pump(std::nullopt, [&] { return response_.has_value() || closed_; }) != Wait::kDone || !response_) {
      return std::nullopt;
    }
    if (response_->code == portal::kResponseCancelled) cancelled_ = true;
    if (response_->code != portal::kResponseOk) return std::nullopt;
    return response_;
  }

  int openPipeWireRemote() {
    Message call = methodCall(portal::kService, portal::kPath, portal::kScreenCast, "OpenPipeWireRemote");
    const char* s = sessionHandle_.c_str();
    if (!call || !dbus_message_append_args(call.get(), DBUS_TYPE_OBJECT_PATH, &s, DBUS_TYPE_INVALID) ||
        !portal::appendOptions(call.get(), {})) {
      return -1;
    }
    Message reply = callAndWait(std::move(call));
    int fd = -1;
    if (!reply || dbus_message_get_type(reply.get()) != DBUS_MESSAGE_TYPE_METHOD_RETURN ||
        !dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_UNIX_FD, &fd, DBUS_TYPE_INVALID)) {
      return -1;
    }
    return fd;  // libdbus hands us a descriptor of our own
  }

  // Sends `call` and waits a bounded time for its reply (a return or an error).
  Message callAndWait(Message call) {
    dbus_uint32_t serial = 0;
    if (!bus_->connected() || !dbus_connection_send(bus_->raw(), call.get(), &serial)) return nullptr;
    dbus_connection_flush(bus_->raw());
    awaited_ = serial;
    reply_.reset();
    pump(Clock::now() + kReplyLimit, [&] { return reply_ != nullptr; });
    awaited_ = 0;
    return std::move(reply_);
  }

  // After the cast started: waits until the portal closes the session, the
  // streams go, or we stop. What to tell the ended callback; empty when we stopped.
  std::string watch(Cast& cast) {
    const Wait w = pump(std::nullopt, [&] { return closed_ || cast.gone(); });
    if (w == Wait::kStopped || stopping_) return "";
    // The user stopping the share ends the session, the streams or both.
    if (closed_ || cast.gone()) return "the screen cast ended";
    return "the portal went away";
  }

  void closeSession() {
    if (sessionHandle_.empty() || closed_ || !bus_ || !bus_->connected()) return;
    bus_->send(methodCall(portal::kService, sessionHandle_.c_str(), portal::kSession, "Close"));
    closed_ = true;
  }

  // Reads the bus until `done` holds, we are stopped, the bus or the portal
  // goes, or `deadline` passes.
  template <typename Done>
  Wait pump(std::optional<Clock::time_point> deadline, const Done& done) {
    DBusConnection* conn = bus_->raw();
    int busFd = -1;
    dbus_connection_get_unix_fd(conn, &busFd);
    while (true) {
      if (!dbus_connection_read_write(conn, 0)) return Wait::kLost;
      while (DBusMessage* raw = dbus_connection_pop_message(conn)) {
        Message m(raw);
        handle(m);
      }
      if (done()) return Wait::kDone;
      if (stopping_) return Wait::kStopped;
      if (portalGone_ || !bus_->connected()) return Wait::kLost;
      int wait = 100;
      if (deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
        if (left <= 0) return Wait::kTimeout;
        wait = static_cast<int>(std::min<long long>(left, wait));
      }
      pollfd fds[2] = {{busFd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      poll(fds, wake_[0] >= 0 ? 2 : 1, wait);
      if (wake_[0] >= 0 && (fds[1].revents & POLLIN) != 0) {
        char drain[64];
        while (read(wake_[0], drain, sizeof(drain)) > 0) {
        }
      }
    }
  }

  void handle(Message& m) {
    DBusMessage* raw = m.get();
    const int type = dbus_message_get_type(raw);
    if ((type == DBUS_MESSAGE_TYPE_METHOD_RETURN || type == DBUS_MESSAGE_TYPE_ERROR) && awaited_ != 0 &&
        dbus_message_get_reply_serial(raw) == awaited_) {
      reply_ = std::move(m);
      return;
    }
    if (type == DBUS_MESSAGE_TYPE_METHOD_CALL) {
      bus_->replyError(raw, DBUS_ERROR_UNKNOWN_METHOD, "no such method");
      return;
    }
    if (type != DBUS_MESSAGE_TYPE_SIGNAL) return;
    const char* sender = dbus_message_get_sender(raw);
    const char* path = dbus_message_get_path(raw);
    if (dbus_message_is_signal(raw, DBUS_INTERFACE_DBUS, "NameOwnerChanged")) {
      const char *name = nullptr, *from = nullptr, *to = nullptr;
      if (dbus_message_get_args(raw, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &from, DBUS_TYPE_STRING, &to,
                                DBUS_TYPE_INVALID) &&
          name && std::string(name) == portal::kService && to && std::string(to) != owner_) {
        portalGone_ = true;
      }
      return;
    }
    // Only the portal speaks for its requests and sessions.
    if (!sender || owner_ != sender || !path) return;
    if (dbus_message_is_signal(raw, portal::kRequest, "Response")) {
      if (std::find(expected_.begin(), expected_.end(), path) == expected_.end()) return;
      if (auto r = portal::parseResponse(raw)) {
        response_ = std::move(*r);
      } else {
        response_ = portal::Response{};  // malformed: a failure
      }
    } else if (dbus_message_is_signal(raw, portal::kSession, "Closed") && !sessionHandle_.empty() &&
               sessionHandle_ == path) {
      closed_ = true;
    }
  }

  std::shared_ptr<Shared> shared_;
  const std::string token_;
  std::function<void(const ScreenCastAnswer&)> done_;
  std::shared_ptr<Session> previous_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  int wake_[2] = {-1, -1};

  // The session thread's alone.
  std::unique_ptr<Bus> bus_;
  std::string owner_;
  std::string sessionHandle_;
  std::vector<std::string> expected_;
  std::optional<portal::Response> response_;
  dbus_uint32_t awaited_ = 0;
  Message reply_;
  bool cancelled_ = false;
  bool closed_ = false;
  bool portalGone_ = false;
};

class PortalGrabberImpl final : public PortalGrabber {
 public:
  PortalGrabberImpl() : shared_(std::make_shared<Shared>()) {}
  ~PortalGrabberImpl() override {
    std::shared_ptr<Session> session;
    {
      std::lock_guard lock(shared_->mutex);
      session = std::move(shared_->current);
      shared_->ended = nullptr;
    }
    if (session) {
      session->stop();
      session->join();
    }
  }

  std::string name() const override { return "portal"; }

  bool available() override {
    std::shared_ptr<Cast> cast;
    {
      std::lock_guard lock(shared_->mutex);
      cast = shared_->cast;
    }
    return cast && !cast->gone();
  }

  std::optional<Image> grab(const Toplevel& window, int32_t width, int32_t height) override {
    if (!window.rect || width <= 0 || height <= 0 || int64_t{width} * height > kMaxPixels) return std::nullopt;
    std::shared_ptr<Cast> cast;
    {
      std::lock_guard lock(shared_->mutex);
      cast = shared_->cast;
    }
    if (!cast) return std::nullopt;
    return cast->grab(*window.rect, width, height);
  }

  void open(const std::string& token, std::function<void(const ScreenCastAnswer&)> done) override {
    std::lock_guard lock(shared_->mutex);
    auto session = std::make_shared<Session>(shared_, token, std::move(done), std::move(shared_->current));
    // Started before anyone can find it, so whoever joins it finds its thread.
    session->start();
    shared_->current = session;
    // The old session's streams are no longer ours to hand out.
    shared_->cast.reset();
  }

  void setEnded(std::function<void(const std::string& why)> ended) override {
    std::lock_guard lock(shared_->mutex);
    shared_->ended = std::move(ended);
  }

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace

std::unique_ptr<PortalGrabber> makePortalGrabber() {
  auto bus = Bus::openSession();
  if (!bus || bus->nameOwner(portal::kService).empty()) return nullptr;
  Message get = methodCall(portal::kService, portal::kPath, DBUS_INTERFACE_PROPERTIES, "GetAll");
  const char* iface = portal::kScreenCast;
  if (!get || !dbus_message_append_args(get.get(), DBUS_TYPE_STRING, &iface, DBUS_TYPE_INVALID)) return nullptr;
  Message reply = bus->call(std::move(get));
  if (!reply) return nullptr;
  const auto props = portal::parseProperties(reply.get());
  if (!props || (props->sourceTypes & portal::kSourceMonitor) == 0) return nullptr;
  return std::make_unique<PortalGrabberImpl>();
}

}  // namespace wayland
