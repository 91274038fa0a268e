#include "platform/linux/dbus/bus.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace dbus {

namespace {

// An address that has libdbus start a bus when nothing listens.
bool autolaunches(std::string_view address) { return address.find("autolaunch:") != std::string_view::npos; }

}  // namespace

bool joinable(std::string_view address) {
  return !address.empty() && !autolaunches(address) && !address.starts_with("disabled:");
}

std::optional<std::string> sessionAddress() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !joinable(address)) return std::nullopt;
  return std::string(address);
}

void keepLibrariesFromLaunchingABus(const char* runtimeDir) {
  const char* given = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // A named bus stays, even "disabled:"; one that would be autolaunched does not.
  if (given && *given && !autolaunches(given)) return;
  // The per-user bus of a systemd session, which libdbus would find by itself.
  if (!runtimeDir) runtimeDir = std::getenv("XDG_RUNTIME_DIR");
  if (runtimeDir && *runtimeDir == '/') {
    std::string socket = std::string(runtimeDir) + "/bus";
    struct stat st {};
    if (::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::getuid()) {
      ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket).c_str(), 1);
      return;
    }
  }
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
}

Message methodCall(const char* destination, const char* path, const char* iface, const char* method) {
  Message m(dbus_message_new_method_call(destination, path, iface, method));
  if (m) {
    // Asking must never start a service that is not running.
    dbus_message_set_auto_start(m.get(), FALSE);
  }
  return m;
}

namespace {

// One basic value of D-Bus type T read from the iterator.
template <typename T>
T basic(DBusMessageIter* value) {
  T v{};
  dbus_message_iter_get_basic(value, &v);
  return v;
}

Value readValue(DBusMessageIter* value) {
  switch (dbus_message_iter_get_arg_type(value)) {
    case DBUS_TYPE_BOOLEAN:
      return basic<dbus_bool_t>(value) != 0;
    case DBUS_TYPE_BYTE:
      return int64_t{basic<uint8_t>(value)};
    case DBUS_TYPE_INT16:
      return int64_t{basic<int16_t>(value)};
    case DBUS_TYPE_UINT16:
      return int64_t{basic<uint16_t>(value)};
    case DBUS_TYPE_INT32:
      return int64_t{basic<int32_t>(value)};
    case DBUS_TYPE_UINT32:
      return int64_t{basic<uint32_t>(value)};
    case DBUS_TYPE_INT64:
      return basic<int64_t>(value);
    case DBUS_TYPE_UINT64:
      return basic<uint64_t>(value);
    case DBUS_TYPE_DOUBLE:
      return basic<double>(value);
    case DBUS_TYPE_STRING:
    case DBUS_TYPE_OBJECT_PATH: {
      const char* s = basic<const char*>(value);
      return std::string(s ? s : "");
    }
    default:
      return std::monostate{};
  }
}

}  // namespace

std::optional<Dict> readDict(DBusMessageIter* iter) {
  if (dbus_message_iter_get_arg_type(iter) != DBUS_TYPE_ARRAY ||
      dbus_message_iter_get_element_type(iter) != DBUS_TYPE_DICT_ENTRY) {
    return std::nullopt;
  }
  Dict dict;
  DBusMessageIter entries;
  dbus_message_iter_recurse(iter, &entries);
  for (; dbus_message_iter_get_arg_type(&entries) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&entries)) {
    DBusMessageIter entry;
    dbus_message_iter_recurse(&entries, &entry);
    if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_STRING) {
      return std::nullopt;  // not an a{sv}
    }
    const char* key = nullptr;
    dbus_message_iter_get_basic(&entry, &key);
    if (!dbus_message_iter_next(&entry) || dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_VARIANT) {
      return std::nullopt;
    }
    DBusMessageIter variant;
    dbus_message_iter_recurse(&entry, &variant);
    dict[key ? key : ""] = readValue(&variant);
  }
  return dict;
}

std::optional<Dict> readDictArgument(DBusMessage* message) {
  DBusMessageIter iter;
  if (!dbus_message_iter_init(message, &iter)) {
    return std::nullopt;
  }
  return readDict(&iter);
}

std::optional<double> number(const Dict& dict, const std::string& key) {
  auto it = dict.find(key);
  if (it == dict.end()) {
    return std::nullopt;
  }
  const Value& v = it->second;
  double d;
  if (auto* i = std::get_if<int64_t>(&v)) {
    d = static_cast<double>(*i);
  } else if (auto* u = std::get_if<uint64_t>(&v)) {
    d = static_cast<double>(*u);
  } else if (auto* f = std::get_if<double>(&v)) {
    d = *f;
  } else {
    return std::nullopt;
  }
  if (!std::isfinite(d)) {
    return std::nullopt;
  }
  return d;
}

std::optional<int64_t> integer(const Dict& dict, const std::string& key) {
  auto it = dict.find(key);
  if (it != dict.end()) {
    if (auto* i = std::get_if<int64_t>(&it->second)) {
      return *i;
    }
    if (auto* u = std::get_if<uint64_t>(&it->second)) {
      if (*u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return static_cast<int64_t>(*u);
      }
      return std::nullopt;
    }
  }
  // Scripts hold every number as a double; only whole ones in range count.
  auto d = number(dict, key);
  if (!d || *d != std::floor(*d) || std::fabs(*d) > 9.0e15) {
    return std::nullopt;
  }
  return static_cast<int64_t>(*d);
}

std::string text(const Dict& dict, const std::string& key) {
  auto it = dict.find(key);
  if (it == dict.end()) {
    return {};
  }
  if (auto* s = std::get_if<std::string>(&it->second)) {
    return *s;
  }
  return {};
}

// ---- Bus -------------------------------------------------------------------

std::unique_ptr<Bus> Bus::openSession(int timeoutMs) {
  const std::optional<std::string> address = sessionAddress();
  if (!address) {
    return nullptr;
  }
  // libdbus may also be used by the accessibility library on other threads.
  dbus_threads_init_default();
  Error error;
  DBusConnection* connection = dbus_connection_open_private(address->c_str(), error.get());
  if (!connection) {
    return nullptr;
  }
  dbus_connection_set_exit_on_disconnect(connection, FALSE);
  std::unique_ptr<Bus> bus(new Bus(connection));
  // Hello by hand: dbus_bus_register would wait the default 25 seconds.
  Message reply = bus->call(methodCall(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello"), timeoutMs);
  const char* name = nullptr;
  if (!reply || !dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID) || !name) {
    return nullptr;
  }
  bus->uniqueName_ = name;
  return bus;
}

Bus::~Bus() {
  dbus_connection_close(connection_);
  dbus_connection_unref(connection_);
}

bool Bus::connected() const { return dbus_connection_get_is_connected(connection_); }

Message Bus::call(Message call, int timeoutMs) {
  if (!call || !connected()) {
    return nullptr;
  }
  Error error;
  return Message(dbus_connection_send_with_reply_and_block(connection_, call.get(), timeoutMs, error.get()));
}

void Bus::send(Message message) {
  if (!message || !connected()) {
    return;
  }
  dbus_message_set_no_reply(message.get(), TRUE);
  dbus_connection_send(connection_, message.get(), nullptr);
  dbus_connection_flush(connection_);
}

std::string Bus::nameOwner(const char* name) {
  Message m = methodCall(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "GetNameOwner");
  if (!m || !dbus_message_append_args(m.get(), DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID)) {
    return {};
  }
  Message reply = call(std::move(m));
  const char* owner = nullptr;
  if (!reply || !dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_STRING, &owner, DBUS_TYPE_INVALID) || !owner) {
    return {};
  }
  return owner;
}

bool Bus::requestName(const char* name) {
  Message m = methodCall(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "RequestName");
  dbus_uint32_t flags = DBUS_NAME_FLAG_DO_NOT_QUEUE | DBUS_NAME_FLAG_REPLACE_EXISTING;
  if (!m || !dbus_message_append_args(m.get(), DBUS_TYPE_STRING, &name, DBUS_TYPE_UINT32, &flags, DBUS_TYPE_INVALID)) {
    return false;
  }
  Message reply = call(std::move(m));
  dbus_uint32_t result = 0;
  if (!reply || !dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_UINT32, &result, DBUS_TYPE_INVALID)) {
    return false;
  }
  return result == DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER || result == DBUS_REQUEST_NAME_REPLY_ALREADY_OWNER;
}

void Bus::addMatch(const std::string& rule) {
  Message m = methodCall(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "AddMatch");
  const char* r = rule.c_str();
  if (m && dbus_message_append_args(m.get(), DBUS_TYPE_STRING, &r, DBUS_TYPE_INVALID)) {
    send(std::move(m));
  }
}

void Bus::dispatch(const std::function<void(DBusMessage*)>& handler) {
  // A few rounds at most: a peer flooding the bus must not keep the caller here.
  for (int round = 0; round < 4; ++round) {
    if (!dbus_connection_read_write(connection_, 0)) {
      return;  // disconnected
    }
    bool any = false;
    while (DBusMessage* raw = dbus_connection_pop_message(connection_)) {
      Message m(raw);
      any = true;
      handler(m.get());
    }
    if (!any) {
      return;
    }
  }
}

void Bus::replyEmpty(DBusMessage* call) {
  if (dbus_message_get_no_reply(call)) {
    return;
  }
  Message reply(dbus_message_new_method_return(call));
  if (reply) {
    dbus_connection_send(connection_, reply.get(), nullptr);
    dbus_connection_flush(connection_);
  }
}

void Bus::replyError(DBusMessage* call, const char* name, const char* text) {
  if (dbus_message_get_no_reply(call)) {
    return;
  }
  Message reply(dbus_message_new_error(call, name, text));
  if (reply) {
    dbus_connection_send(connection_, reply.get(), nullptr);
    dbus_connection_flush(connection_);
  }
}

}  // namespace dbus
