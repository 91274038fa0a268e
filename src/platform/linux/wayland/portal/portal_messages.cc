#include "platform/linux/wayland/portal/portal_messages.h"

#include <cstring>

#include "platform/linux/dbus/bus.h"

namespace wayland::portal {

namespace {

std::string senderPart(const std::string& uniqueName) {
  std::string s = uniqueName.starts_with(':') ? uniqueName.substr(1) : uniqueName;
  for (char& c : s) {
    if (c == '.') c = '_';
  }
  return s;
}

bool openVariant(DBusMessageIter* dict, const char* key, const char* signature, DBusMessageIter* entry,
                 DBusMessageIter* variant) {
  return dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, entry) &&
         dbus_message_iter_append_basic(entry, DBUS_TYPE_STRING, &key) &&
         dbus_message_iter_open_container(entry, DBUS_TYPE_VARIANT, signature, variant);
}

bool appendOne(DBusMessageIter* dict, const Option& o) {
  DBusMessageIter entry, variant;
  bool ok = false;
  switch (o.kind) {
    case Option::Kind::kUint: {
      dbus_uint32_t v = o.number;
      ok = openVariant(dict, o.key, DBUS_TYPE_UINT32_AS_STRING, &entry, &variant) &&
           dbus_message_iter_append_basic(&variant, DBUS_TYPE_UINT32, &v);
      break;
    }
    case Option::Kind::kBool: {
      dbus_bool_t v = o.flag ? TRUE : FALSE;
      ok = openVariant(dict, o.key, DBUS_TYPE_BOOLEAN_AS_STRING, &entry, &variant) &&
           dbus_message_iter_append_basic(&variant, DBUS_TYPE_BOOLEAN, &v);
      break;
    }
    case Option::Kind::kString: {
      const char* v = o.text.c_str();
      ok = openVariant(dict, o.key, DBUS_TYPE_STRING_AS_STRING, &entry, &variant) &&
           dbus_message_iter_append_basic(&variant, DBUS_TYPE_STRING, &v);
      break;
    }
  }
  return ok && dbus_message_iter_close_container(&entry, &variant) && dbus_message_iter_close_container(dict, &entry);
}

// A (ii) inside a variant, as position and size are sent.
struct Pair {
  bool present = false;
  int32_t a = 0, b = 0;
};
Pair pairOf(DBusMessageIter* variant) {
  Pair p;
  if (dbus_message_iter_get_arg_type(variant) != DBUS_TYPE_STRUCT) return p;
  DBusMessageIter s;
  dbus_message_iter_recurse(variant, &s);
  if (dbus_message_iter_get_arg_type(&s) != DBUS_TYPE_INT32) return p;
  dbus_message_iter_get_basic(&s, &p.a);
  if (!dbus_message_iter_next(&s) || dbus_message_iter_get_arg_type(&s) != DBUS_TYPE_INT32) return p;
  dbus_message_iter_get_basic(&s, &p.b);
  p.present = true;
  return p;
}

// Calls `each(key, variant)` for every entry of the a{sv} at `iter`; false
// when it is something else.
template <typename Each>
bool forEachEntry(DBusMessageIter* iter, const Each& each) {
  if (dbus_message_iter_get_arg_type(iter) != DBUS_TYPE_ARRAY ||
      dbus_message_iter_get_element_type(iter) != DBUS_TYPE_DICT_ENTRY) {
    return false;
  }
  DBusMessageIter entries;
  dbus_message_iter_recurse(iter, &entries);
  for (; dbus_message_iter_get_arg_type(&entries) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&entries)) {
    DBusMessageIter entry, variant;
    dbus_message_iter_recurse(&entries, &entry);
    if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_STRING) return false;
    const char* key = nullptr;
    dbus_message_iter_get_basic(&entry, &key);
    if (!dbus_message_iter_next(&entry) || dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_VARIANT) return false;
    dbus_message_iter_recurse(&entry, &variant);
    each(std::string(key ? key : ""), &variant);
  }
  return true;
}

std::string stringOf(DBusMessageIter* variant) {
  const int type = dbus_message_iter_get_arg_type(variant);
  if (type != DBUS_TYPE_STRING && type != DBUS_TYPE_OBJECT_PATH) return {};
  const char* s = nullptr;
  dbus_message_iter_get_basic(variant, &s);
  return s ? s : "";
}

std::optional<uint32_t> uintOf(DBusMessageIter* variant) {
  if (dbus_message_iter_get_arg_type(variant) != DBUS_TYPE_UINT32) return std::nullopt;
  dbus_uint32_t v = 0;
  dbus_message_iter_get_basic(variant, &v);
  return v;
}

// streams: a(ua{sv}).
std::vector<CastStream> streamsOf(DBusMessageIter* variant) {
  std::vector<CastStream> out;
  if (dbus_message_iter_get_arg_type(variant) != DBUS_TYPE_ARRAY ||
      dbus_message_iter_get_element_type(variant) != DBUS_TYPE_STRUCT) {
    return out;
  }
  DBusMessageIter items;
  dbus_message_iter_recurse(variant, &items);
  for (; dbus_message_iter_get_arg_type(&items) == DBUS_TYPE_STRUCT; dbus_message_iter_next(&items)) {
    DBusMessageIter item;
    dbus_message_iter_recurse(&items, &item);
    if (dbus_message_iter_get_arg_type(&item) != DBUS_TYPE_UINT32) continue;
    CastStream s;
    dbus_message_iter_get_basic(&item, &s.node);
    Pair position, size;
    if (dbus_message_iter_next(&item)) {
      forEachEntry(&item, [&](const std::string& key, DBusMessageIter* v) {
        if (key == "position") {
          position = pairOf(v);
        } else if (key == "size") {
          size = pairOf(v);
        } else if (key == "source_type") {
          s.sourceType = uintOf(v).value_or(0);
        }
      });
    }
    if (size.present && size.a > 0 && size.b > 0) {
      s.area = Rect{static_cast<double>(position.a), static_cast<double>(position.b), static_cast<double>(size.a),
                    static_cast<double>(size.b)};
    }
    out.push_back(s);
  }
  return out;
}

}  // namespace

std::string requestPath(const std::string& uniqueName, const std::string& token) {
  return std::string(kPath) + "/request/" + senderPart(uniqueName) + "/" + token;
}

std::string sessionPath(const std::string& uniqueName, const std::string& token) {
  return std::string(kPath) + "/session/" + senderPart(uniqueName) + "/" + token;
}

bool appendOptions(DBusMessage* message, const std::vector<Option>& options) {
  DBusMessageIter args, dict;
  dbus_message_iter_init_append(message, &args);
  if (!dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &dict)) return false;
  for (const auto& o : options) {
    if (!appendOne(&dict, o)) {
      dbus_message_iter_abandon_container_if_open(&args, &dict);
      return false;
    }
  }
  return dbus_message_iter_close_container(&args, &dict);
}

std::optional<Response> parseResponse(DBusMessage* message) {
  DBusMessageIter iter;
  if (!message || !dbus_message_iter_init(message, &iter) ||
      dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_UINT32) {
    return std::nullopt;
  }
  Response r;
  dbus_message_iter_get_basic(&iter, &r.code);
  if (!dbus_message_iter_next(&iter)) return std::nullopt;
  const bool ok = forEachEntry(&iter, [&](const std::string& key, DBusMessageIter* v) {
    if (key == "session_handle") {
      r.sessionHandle = stringOf(v);
    } else if (key == "restore_token") {
      r.restoreToken = stringOf(v);
    } else if (key == "streams") {
      r.streams = streamsOf(v);
    }
  });
  if (!ok) return std::nullopt;
  return r;
}

std::optional<Properties> parseProperties(DBusMessage* reply) {
  auto dict = dbus::readDictArgument(reply);
  if (!dict) return std::nullopt;
  auto get = [&](const char* key) {
    auto v = dbus::integer(*dict, key);
    return v && *v >= 0 && *v <= UINT32_MAX ? static_cast<uint32_t>(*v) : 0u;
  };
  return Properties{get("version"), get("AvailableSourceTypes"), get("AvailableCursorModes")};
}

std::optional<uint32_t> cursorModeFor(const Properties& p) {
  if (p.version < 2) return std::nullopt;  // cursor_mode came with version 2
  if (p.cursorModes & kCursorHidden) return kCursorHidden;
  if (p.cursorModes & kCursorEmbedded) return kCursorEmbedded;
  return std::nullopt;
}

}  // namespace wayland::portal
