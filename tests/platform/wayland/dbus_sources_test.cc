// The window dictionaries the KWin script and the GNOME extension send, read
// whatever their numeric types and however broken; and the D-Bus sources'
// refusal to start a session bus of their own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "platform/linux/wayland/dbus/toplevel_dict.h"
#include "platform/linux/wayland/factories.h"

namespace {

using dbus::Message;

// A message whose only argument is an a{sv} built by `fill`.
Message dictMessage(const std::function<void(DBusMessageIter*)>& fill) {
  Message m(dbus_message_new_method_call("a.b", "/a", "a.b", "M"));
  DBusMessageIter args, dict;
  dbus_message_iter_init_append(m.get(), &args);
  dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &dict);
  fill(&dict);
  dbus_message_iter_close_container(&args, &dict);
  return m;
}

template <typename T>
void entry(DBusMessageIter* dict, const char* key, int type, T value) {
  DBusMessageIter e, v;
  dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &e);
  dbus_message_iter_append_basic(&e, DBUS_TYPE_STRING, &key);
  char sig[2] = {static_cast<char>(type), 0};
  dbus_message_iter_open_container(&e, DBUS_TYPE_VARIANT, sig, &v);
  dbus_message_iter_append_basic(&v, type, &value);
  dbus_message_iter_close_container(&e, &v);
  dbus_message_iter_close_container(dict, &e);
}

void str(DBusMessageIter* d, const char* key, const char* value) { entry(d, key, DBUS_TYPE_STRING, value); }
void i32(DBusMessageIter* d, const char* key, int32_t value) { entry(d, key, DBUS_TYPE_INT32, value); }
void dbl(DBusMessageIter* d, const char* key, double value) { entry(d, key, DBUS_TYPE_DOUBLE, value); }
void u64(DBusMessageIter* d, const char* key, uint64_t value) { entry(d, key, DBUS_TYPE_UINT64, value); }

const wayland::dbus::ToplevelKeys kKWinKeys{.pid = "pid",
                                            .title = "caption",
                                            .appId = "resourceClass",
                                            .desktopFile = "desktopFileName",
                                            .x11Window = "x11WindowId"};

std::optional<wayland::Toplevel> read(const Message& m) {
  auto dict = dbus::readDictArgument(m.get());
  if (!dict) return std::nullopt;
  return wayland::dbus::toplevelFromDict(*dict, kKWinKeys);
}

struct Case {
  const char* what;
  std::function<void(DBusMessageIter*)> fill;
  bool window;  // whether a window is named
  int32_t pid;
  std::optional<Rect> rect;
  std::optional<uint32_t> x11Window;
};

TEST(DBusWindowDict, ReadsWhatComesAndDropsWhatIsBroken) {
  const Case cases[] = {
      {"KWin 5: an int pid and double geometry",
       [](auto* d) {
         i32(d, "pid", 321);
         str(d, "caption", "Doc");
         str(d, "resourceClass", "kate");
         dbl(d, "x", 10), dbl(d, "y", 20), dbl(d, "width", 300), dbl(d, "height", 200);
       },
       true, 321, Rect{10, 20, 300, 200}, std::nullopt},
      {"a script's double pid and an XWayland id",
       [](auto* d) {
         dbl(d, "pid", 77.0);
         str(d, "caption", "X");
         dbl(d, "x11WindowId", 4194307.0);
       },
       true, 77, std::nullopt, 4194307u},
      {"no window (the empty push on deactivation)", [](auto*) {}, false, 0, std::nullopt, std::nullopt},
      {"a fractional pid is no pid",
       [](auto* d) {
         dbl(d, "pid", 12.5);
         str(d, "caption", "Still a window");
       },
       true, 0, std::nullopt, std::nullopt},
      {"negative pid", [](auto* d) { i32(d, "pid", -4), str(d, "caption", "T"); }, true, 0, std::nullopt, std::nullopt},
      {"pid beyond 32 bits", [](auto* d) { u64(d, "pid", 1ull << 40), str(d, "caption", "T"); }, true, 0, std::nullopt,
       std::nullopt},
      {"strings where numbers belong",
       [](auto* d) {
         str(d, "pid", "12");
         str(d, "caption", "T");
         str(d, "x", "0"), str(d, "y", "0"), str(d, "width", "9"), str(d, "height", "9");
       },
       true, 0, std::nullopt, std::nullopt},
      {"a number where the title belongs, and nothing else", [](auto* d) { i32(d, "caption", 5); }, false, 0,
       std::nullopt, std::nullopt},
      {"an empty frame is no frame",
       [](auto* d) {
         i32(d, "pid", 9);
         dbl(d, "x", 0), dbl(d, "y", 0), dbl(d, "width", 0), dbl(d, "height", 10);
       },
       true, 9, std::nullopt, std::nullopt},
      {"an infinite frame is no frame",
       [](auto* d) {
         i32(d, "pid", 9);
         dbl(d, "x", std::numeric_limits<double>::infinity()), dbl(d, "y", 0), dbl(d, "width", 5), dbl(d, "height", 10);
       },
       true, 9, std::nullopt, std::nullopt},
      {"an X window id of 0 or past 32 bits is none",
       [](auto* d) {
         i32(d, "pid", 9);
         u64(d, "x11WindowId", 1ull << 33);
       },
       true, 9, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto t = read(dictMessage(c.fill));
    ASSERT_EQ(t.has_value(), c.window);
    if (!t) continue;
    EXPECT_EQ(t->pid, c.pid);
    EXPECT_EQ(t->rect, c.rect);
    EXPECT_EQ(t->x11Window, c.x11Window);
    EXPECT_TRUE(t->focused);
  }
}

TEST(DBusWindowDict, NamesEveryField) {
  auto t = read(dictMessage([](auto* d) {
    i32(d, "pid", 4000);
    str(d, "caption", "Inbox – Thunderbird");
    str(d, "resourceClass", "thunderbird");
    str(d, "desktopFileName", "org.mozilla.Thunderbird");
  }));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->title, "Inbox – Thunderbird");
  EXPECT_EQ(t->appId, "thunderbird");
  EXPECT_EQ(t->desktopFile, "org.mozilla.Thunderbird");
}

TEST(DBusWindowDict, AnythingButADictionaryIsRefused) {
  Message s(dbus_message_new_method_call("a.b", "/a", "a.b", "M"));
  const char* text = "not a dictionary";
  dbus_message_append_args(s.get(), DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
  EXPECT_FALSE(dbus::readDictArgument(s.get()));
  Message none(dbus_message_new_method_call("a.b", "/a", "a.b", "M"));
  EXPECT_FALSE(dbus::readDictArgument(none.get()));
  // An array of another element type.
  Message arr(dbus_message_new_method_call("a.b", "/a", "a.b", "M"));
  DBusMessageIter args, a;
  dbus_message_iter_init_append(arr.get(), &args);
  dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "s", &a);
  dbus_message_iter_append_basic(&a, DBUS_TYPE_STRING, &text);
  dbus_message_iter_close_container(&args, &a);
  EXPECT_FALSE(dbus::readDictArgument(arr.get()));
}

// The sources join a session bus that runs; they never start one.
TEST(DBusSources, NoSessionBusMeansNoSource) {
  const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  for (const char* address : {static_cast<const char*>(nullptr), "", "autolaunch:", "unix:path=/nonexistent/bus"}) {
    SCOPED_TRACE(address ? address : "(unset)");
    if (address) {
      setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);
    } else {
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    EXPECT_EQ(wayland::makeKWinSource(), nullptr);
    EXPECT_EQ(wayland::makeGnomeSource(), nullptr);
    EXPECT_EQ(wayland::makeMutterIdleSource(), nullptr);
  }
  if (saved) {
    setenv("DBUS_SESSION_BUS_ADDRESS", saved->c_str(), 1);
  } else {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
}

}  // namespace
