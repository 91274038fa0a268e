// The session bus, as every backend reaches it: a private connection of its
// own, joined only when a bus already runs (never started, never
// autolaunched), with every call bounded by a short timeout and nothing
// activated by asking. Incoming messages are only read when the owner asks,
// so a stuck peer never holds a tick up.
#pragma once

#include <dbus/dbus.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace dbus {

// The longest a call waits for its answer unless it says otherwise.
inline constexpr int kCallTimeoutMs = 200;

struct MessageUnref {
  void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
// One reference to a D-Bus message.
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

// A D-Bus error out-parameter, freed with the holder.
class Error {
 public:
  Error() { dbus_error_init(&e_); }
  ~Error() { dbus_error_free(&e_); }
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;
  DBusError* get() { return &e_; }

 private:
  DBusError e_;
};

// A method call to `destination` that never starts a service that is not
// running, its arguments appended by the caller.
Message methodCall(const char* destination, const char* path, const char* iface, const char* method);

// Whether the tool may join the bus at `address`: false for none, for an
// "autolaunch:" one (libdbus would start a bus of its own, which would outlive
// the tool) and for "disabled:".
bool joinable(std::string_view address);

// The session bus's address from the environment when it is joinable.
std::optional<std::string> sessionAddress();

// Run at the top of main, before any library reads the environment: when no
// session bus is named, names the standard per-user socket if a bus listens
// there, else an address no library can reach and none takes as a cue to
// start a bus. `runtimeDir` is $XDG_RUNTIME_DIR unless given.
void keepLibrariesFromLaunchingABus(const char* runtimeDir = nullptr);

// One value of an a{sv} dictionary, as far as the sources need to read it.
using Value = std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string>;
using Dict = std::map<std::string, Value>;

// Reads an a{sv} at `iter`; absent when the argument is something else.
// Values of other types (arrays, nested variants, ...) read as monostate.
std::optional<Dict> readDict(DBusMessageIter* iter);
// The first argument of `message` as an a{sv}.
std::optional<Dict> readDictArgument(DBusMessage* message);

// Typed look-ups that accept any numeric D-Bus type (scripts send doubles).
std::optional<int64_t> integer(const Dict& dict, const std::string& key);
std::optional<double> number(const Dict& dict, const std::string& key);
std::string text(const Dict& dict, const std::string& key);

class Bus {
 public:
  // Connects to $DBUS_SESSION_BUS_ADDRESS; null when it is not joinable or
  // does not answer. The hand-shake waits `timeoutMs` at most (libdbus's own
  // would wait 25 seconds for a bus that accepts and never answers).
  static std::unique_ptr<Bus> openSession(int timeoutMs = kCallTimeoutMs);
  ~Bus();
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  const std::string& uniqueName() const { return uniqueName_; }
  bool connected() const;

  // Sends `call` and waits up to `timeoutMs`; null on an error reply,
  // a timeout or a lost connection.
  Message call(Message call, int timeoutMs = kCallTimeoutMs);
  // Sends without waiting for (or wanting) an answer.
  void send(Message message);
  // The unique name owning `name`, empty when nobody does (or on failure).
  std::string nameOwner(const char* name);
  // Takes `name` (replacing a stale owner that allows it); false when another
  // process holds it.
  bool requestName(const char* name);
  // Subscribes to messages matching `rule`, without waiting for the bus.
  void addMatch(const std::string& rule);

  // Hands every message already received to `handler`, without blocking.
  void dispatch(const std::function<void(DBusMessage*)>& handler);
  // Answers a method call with an empty return (unless it asked for none).
  void replyEmpty(DBusMessage* call);
  void replyError(DBusMessage* call, const char* name, const char* text);

  // The connection itself, for a caller that waits on its socket beside
  // other descriptors (a reply and a pipe at once).
  DBusConnection* raw() const { return connection_; }

 private:
  explicit Bus(DBusConnection* connection) : connection_(connection) {}
  DBusConnection* connection_;
  std::string uniqueName_;
};

}  // namespace dbus
