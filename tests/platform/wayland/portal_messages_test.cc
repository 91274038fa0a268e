// The portal conversation's messages: request and session paths, the options
// we send, and the Response signals we read (well formed or not).
#include <gtest/gtest.h>

#include "platform/linux/dbus/bus.h"
#include "platform/linux/wayland/portal/portal_messages.h"

namespace {

using namespace wayland::portal;
using dbus::Message;

// Builds a Response signal; `fill` appends the results' entries.
template <typename Fill>
Message response(uint32_t code, const Fill& fill) {
  Message m(dbus_message_new_signal("/org/freedesktop/portal/desktop/request/1_2/t", kRequest, "Response"));
  DBusMessageIter args, dict;
  dbus_message_iter_init_append(m.get(), &args);
  dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT32, &code);
  dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &dict);
  fill(&dict);
  dbus_message_iter_close_container(&args, &dict);
  return m;
}

void entryString(DBusMessageIter* dict, const char* key, const char* value) {
  DBusMessageIter e, v;
  dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &e);
  dbus_message_iter_append_basic(&e, DBUS_TYPE_STRING, &key);
  dbus_message_iter_open_container(&e, DBUS_TYPE_VARIANT, "s", &v);
  dbus_message_iter_append_basic(&v, DBUS_TYPE_STRING, &value);
  dbus_message_iter_close_container(&e, &v);
  dbus_message_iter_close_container(dict, &e);
}

struct Pair {
  const char* key;
  int32_t a, b;
};

// streams: a(ua{sv}), each stream with the (ii) pairs given.
void entryStreams(DBusMessageIter* dict, const std::vector<std::pair<uint32_t, std::vector<Pair>>>& streams) {
  DBusMessageIter e, v, arr;
  const char* key = "streams";
  dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &e);
  dbus_message_iter_append_basic(&e, DBUS_TYPE_STRING, &key);
  dbus_message_iter_open_container(&e, DBUS_TYPE_VARIANT, "a(ua{sv})", &v);
  dbus_message_iter_open_container(&v, DBUS_TYPE_ARRAY, "(ua{sv})", &arr);
  for (const auto& [node, pairs] : streams) {
    DBusMessageIter st, props;
    dbus_message_iter_open_container(&arr, DBUS_TYPE_STRUCT, nullptr, &st);
    dbus_message_iter_append_basic(&st, DBUS_TYPE_UINT32, &node);
    dbus_message_iter_open_container(&st, DBUS_TYPE_ARRAY, "{sv}", &props);
    for (const auto& p : pairs) {
      DBusMessageIter pe, pv, ps;
      dbus_message_iter_open_container(&props, DBUS_TYPE_DICT_ENTRY, nullptr, &pe);
      dbus_message_iter_append_basic(&pe, DBUS_TYPE_STRING, &p.key);
      dbus_message_iter_open_container(&pe, DBUS_TYPE_VARIANT, "(ii)", &pv);
      dbus_message_iter_open_container(&pv, DBUS_TYPE_STRUCT, nullptr, &ps);
      dbus_message_iter_append_basic(&ps, DBUS_TYPE_INT32, &p.a);
      dbus_message_iter_append_basic(&ps, DBUS_TYPE_INT32, &p.b);
      dbus_message_iter_close_container(&pv, &ps);
      dbus_message_iter_close_container(&pe, &pv);
      dbus_message_iter_close_container(&props, &pe);
    }
    entryString(&props, "id", "ignored");
    dbus_message_iter_close_container(&st, &props);
    dbus_message_iter_close_container(&arr, &st);
  }
  dbus_message_iter_close_container(&v, &arr);
  dbus_message_iter_close_container(&e, &v);
  dbus_message_iter_close_container(dict, &e);
}

TEST(PortalPaths, SenderLosesItsColonAndDotsBecomeUnderscores) {
  EXPECT_EQ(requestPath(":1.42", "vesk7_1"), "/org/freedesktop/portal/desktop/request/1_42/vesk7_1");
  EXPECT_EQ(sessionPath(":1.42", "vesk7_2"), "/org/freedesktop/portal/desktop/session/1_42/vesk7_2");
}

TEST(PortalResponse, StartResultsGiveStreamsAndTheRestoreToken) {
  auto m = response(0, [](DBusMessageIter* d) {
    entryStreams(d, {{57, {{"position", 1920, 0}, {"size", 1280, 1024}}},
                     {58, {{"size", 800, 600}}},  // no position: at the origin
                     {59, {{"position", 5, 5}}},  // no size: no place
                     {60, {{"size", 0, 600}}}});  // an empty size: no place
    entryString(d, "restore_token", "abc");
    entryString(d, "unknown", "ignored");
  });
  auto r = parseResponse(m.get());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->code, 0u);
  EXPECT_EQ(r->restoreToken, "abc");
  ASSERT_EQ(r->streams.size(), 4u);
  EXPECT_EQ(r->streams[0].node, 57u);
  EXPECT_EQ(r->streams[0].area, (Rect{1920, 0, 1280, 1024}));
  EXPECT_EQ(r->streams[1].area, (Rect{0, 0, 800, 600}));
  EXPECT_FALSE(r->streams[2].area);
  EXPECT_FALSE(r->streams[3].area);
}

TEST(PortalResponse, CodesAndSessionHandle) {
  auto cancelled = parseResponse(response(1, [](DBusMessageIter*) {}).get());
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->code, kResponseCancelled);
  EXPECT_TRUE(cancelled->streams.empty());
  auto created = parseResponse(response(0, [](DBusMessageIter* d) {
                                 entryString(d, "session_handle", "/org/freedesktop/portal/desktop/session/1_2/s");
                               }).get());
  ASSERT_TRUE(created);
  EXPECT_EQ(created->sessionHandle, "/org/freedesktop/portal/desktop/session/1_2/s");
}

TEST(PortalResponse, MalformedSignalsAreNoResponse) {
  Message empty(dbus_message_new_signal("/p", kRequest, "Response"));
  EXPECT_FALSE(parseResponse(empty.get()));
  Message codeOnly(dbus_message_new_signal("/p", kRequest, "Response"));
  dbus_uint32_t code = 0;
  dbus_message_append_args(codeOnly.get(), DBUS_TYPE_UINT32, &code, DBUS_TYPE_INVALID);
  EXPECT_FALSE(parseResponse(codeOnly.get()));
  Message wrongTypes(dbus_message_new_signal("/p", kRequest, "Response"));
  const char* s = "0";
  dbus_message_append_args(wrongTypes.get(), DBUS_TYPE_STRING, &s, DBUS_TYPE_STRING, &s, DBUS_TYPE_INVALID);
  EXPECT_FALSE(parseResponse(wrongTypes.get()));
  // streams of the wrong type read as none.
  auto odd = parseResponse(response(0, [](DBusMessageIter* d) { entryString(d, "streams", "x"); }).get());
  ASSERT_TRUE(odd);
  EXPECT_TRUE(odd->streams.empty());
}

TEST(PortalOptions, AppendedAsOneDictionaryOfVariants) {
  Message m(dbus_message_new_method_call(kService, kPath, kScreenCast, "SelectSources"));
  ASSERT_TRUE(
      appendOptions(m.get(), {{"handle_token", std::string("t1")}, {"types", kSourceMonitor}, {"multiple", true}}));
  auto dict = dbus::readDictArgument(m.get());
  ASSERT_TRUE(dict);
  EXPECT_EQ(dbus::text(*dict, "handle_token"), "t1");
  EXPECT_EQ(dbus::integer(*dict, "types"), 1);
  EXPECT_EQ(std::get<bool>(dict->at("multiple")), true);
}

TEST(PortalProperties, CursorModeIsHiddenWhenOfferedElseEmbedded) {
  struct Case {
    Properties p;
    std::optional<uint32_t> mode;
  } cases[] = {
      {{4, 1, 1 | 2 | 4}, kCursorHidden},
      {{4, 1, 2 | 4}, kCursorEmbedded},
      {{4, 1, 4}, std::nullopt},  // metadata only: not asked for
      {{1, 1, 1}, std::nullopt},  // version 1 knows no cursor_mode
  };
  for (const auto& c : cases) EXPECT_EQ(cursorModeFor(c.p), c.mode) << c.p.cursorModes;
}

}  // namespace
