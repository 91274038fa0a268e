// The desktop portal's screen cast as messages: the names it answers on, the
// object paths its requests and sessions get, the options we send and the
// Response signal each step answers with.
#pragma once

#include <dbus/dbus.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/platform.h"

namespace wayland::portal {

inline constexpr const char* kService = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPath = "/org/freedesktop/portal/desktop";
inline constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
inline constexpr const char* kRequest = "org.freedesktop.portal.Request";
inline constexpr const char* kSession = "org.freedesktop.portal.Session";

// AvailableSourceTypes and AvailableCursorModes bits.
inline constexpr uint32_t kSourceMonitor = 1;
inline constexpr uint32_t kCursorHidden = 1;
inline constexpr uint32_t kCursorEmbedded = 2;
// persist_mode: until the user revokes it.
inline constexpr uint32_t kPersistUntilRevoked = 2;

// Response codes.
inline constexpr uint32_t kResponseOk = 0;
inline constexpr uint32_t kResponseCancelled = 1;

// The path a request with `token` is given for the connection `uniqueName`:
// /org/freedesktop/portal/desktop/request/SENDER/TOKEN, SENDER being the unique
// name without its ':' and with '_' for every '.'. Sessions are named alike
// under .../desktop/session/.
std::string requestPath(const std::string& uniqueName, const std::string& token);
std::string sessionPath(const std::string& uniqueName, const std::string& token);

// One entry of an a{sv} we send.
struct Option {
  enum class Kind { kUint, kBool, kString };
  Option(const char* k, uint32_t v) : key(k), kind(Kind::kUint), number(v) {}
  Option(const char* k, bool v) : key(k), kind(Kind::kBool), flag(v) {}
  Option(const char* k, std::string v) : key(k), kind(Kind::kString), text(std::move(v)) {}
  Option(const char* k, const char* v) : key(k), kind(Kind::kString), text(v) {}
  const char* key;
  Kind kind;
  uint32_t number = 0;
  bool flag = false;
  std::string text;
};
// Appends the options as one a{sv} argument.
bool appendOptions(DBusMessage* message, const std::vector<Option>& options);

// One stream of a started cast: the PipeWire node and, for a monitor, where it
// lies on the desktop in logical pixels.
struct CastStream {
  uint32_t node = 0;
  std::optional<Rect> area;
  uint32_t sourceType = 0;
};

// A Request.Response signal: its code and the results we read.
struct Response {
  uint32_t code = 2;
  std::string sessionHandle;  // CreateSession
  std::string restoreToken;   // Start
  std::vector<CastStream> streams;
};
// Absent when the message is no (u, a{sv}) pair. Results we do not read, and
// streams without a node, are skipped.
std::optional<Response> parseResponse(DBusMessage* message);

// The ScreenCast properties makePortalGrabber looks at.
struct Properties {
  uint32_t version = 0;
  uint32_t sourceTypes = 0;
  uint32_t cursorModes = 0;
};
// From the reply of Properties.GetAll; absent when it is not an a{sv}.
std::optional<Properties> parseProperties(DBusMessage* reply);

// The cursor_mode to ask for: hidden when offered, else embedded, else none.
std::optional<uint32_t> cursorModeFor(const Properties& p);

}  // namespace wayland::portal
