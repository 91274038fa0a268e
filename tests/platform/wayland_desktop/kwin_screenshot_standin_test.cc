// The KWin grabber against a stand-in ScreenShot2 service on a private session
// bus, which answers the way a broken or hostile KWin might: bytes before the
// answer, fewer or more bytes than announced, sizes out of range, another
// window, no answer at all. The real KWin's answers are tested in
// kwin_screenshot_test.cc.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/dbus/bus.h"
#include "platform/linux/wayland/grabbers.h"
#include "platform/wayland_desktop/dbus_desktop_support.h"

namespace {

using dbus::Bus;
using dbus::Message;

enum class Answer {
  kPixels,         // the answer, then the pixels
  kPixelsFirst,    // the pixels, then the answer
  kFewerBytes,     // half the announced bytes, then the pipe closes
  kMoreBytes,      // the announced bytes and more
  kNoBytes,        // the answer, and the pipe closes empty
  kHugeSize,       // a stride and height past any picture
  kUnknownFormat,  // QImage::Format_RGB16
  kOtherWindow,    // a picture of another window
  kNoWindow,       // InvalidWindow
  kSilence,        // no answer ever
  kRefused,        // NoAuthorized
};

// What the stand-in saw of the last capture call.
struct Seen {
  std::string method, handle;
  bool decoration = true, cursor = true, hadOptions = false;
};

// org.kde.KWin and org.kde.KWin.ScreenShot2 on their own connection, served
// from a thread. The picture is 2x2 ARGB32 (a stride of 12 bytes: 4 of padding).
class StandIn {
 public:
  static constexpr uint32_t kWords[4] = {0xff102030, 0xff405060, 0xff708090, 0xffa0b0c0};

  bool start() {
    bus_ = Bus::openSession();
    if (!bus_ || !bus_->requestName("org.kde.KWin") || !bus_->requestName("org.kde.KWin.ScreenShot2")) return false;
    thread_ = std::thread([this] {
      while (!stop_) {
        bus_->dispatch([this](DBusMessage* m) { serve(m); });
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    return true;
  }
  ~StandIn() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  std::atomic<Answer> answer{Answer::kPixels};
  std::atomic<bool> refuseProbe{false};
  Seen seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void serve(DBusMessage* m) {
    if (dbus_message_get_type(m) != DBUS_MESSAGE_TYPE_METHOD_CALL ||
        !dbus_message_has_interface(m, "org.kde.KWin.ScreenShot2")) {
      bus_->replyError(m, DBUS_ERROR_UNKNOWN_METHOD, "no such method");
      return;
    }
    const std::string method = dbus_message_get_member(m);
    Seen s;
    s.method = method;
    int fd = -1;
    DBusMessageIter args;
    for (bool more = dbus_message_iter_init(m, &args); more; more = dbus_message_iter_next(&args)) {
      const int type = dbus_message_iter_get_arg_type(&args);
      if (type == DBUS_TYPE_STRING) {
        const char* h = nullptr;
        dbus_message_iter_get_basic(&args, &h);
        s.handle = h ? h : "";
      } else if (type == DBUS_TYPE_UNIX_FD) {
        dbus_message_iter_get_basic(&args, &fd);
      } else if (type == DBUS_TYPE_ARRAY) {
        if (auto options = dbus::readDict(&args)) {
          s.hadOptions = true;
          auto flag = [&](const char* key) {
            auto it = options->find(key);
            return it != options->end() && std::get_if<bool>(&it->second) && std::get<bool>(it->second);
          };
          s.decoration = flag("include-decoration");
          s.cursor = flag("include-cursor");
        }
      }
    }
    if (method == "CaptureArea") {
      // The grabber's check: one pixel.
      if (refuseProbe) {
        bus_->replyError(m, "org.kde.KWin.ScreenShot2.Error.NoAuthorized", "not authorized");
      } else {
        reply(m, 1, 1, 4, 5, "");
        writeAll(fd, std::vector<uint8_t>(4, 0));
      }
      if (fd >= 0) close(fd);
      return;
    }
    {
      std::lock_guard lock(mutex_);
      seen_ = s;
    }
    std::vector<uint8_t> pixels(24, 0xee);  // the padding reads 0xee
    for (int i = 0; i < 4; ++i) std::memcpy(&pixels[(i / 2) * 12 + (i % 2) * 4], &kWords[i], 4);
    const std::string window = s.handle.empty() ? "{active}" : s.handle;
    switch (answer.load()) {
      case Answer::kPixels:
        reply(m, 2, 2, 12, 5, window);
        writeAll(fd, pixels);
        break;
      case Answer::kPixelsFirst:
        writeAll(fd, pixels);
        reply(m, 2, 2, 12, 5, window);
        break;
      case Answer::kFewerBytes:
        reply(m, 2, 2, 12, 5, window);
        writeAll(fd, std::vector<uint8_t>(pixels.begin(), pixels.begin() + 12));
        break;
      case Answer::kMoreBytes:
        pixels.resize(4096, 0x55);
        reply(m, 2, 2, 12, 5, window);
        writeAll(fd, pixels);
        break;
      case Answer::kNoBytes:
        reply(m, 2, 2, 12, 5, window);
        break;
      case Answer::kHugeSize:
        reply(m, 2, 1u << 30, 1u << 31, 5, window);
        writeAll(fd, pixels);
        break;
      case Answer::kUnknownFormat:
        reply(m, 2, 2, 12, 7, window);
        writeAll(fd, pixels);
        break;
      case Answer::kOtherWindow:
        reply(m, 2, 2, 12, 5, "{another}");
        writeAll(fd, pixels);
        break;
      case Answer::kNoWindow:
        bus_->replyError(m, "org.kde.KWin.ScreenShot2.Error.InvalidWindow", "Invalid window requested");
        break;
      case Answer::kSilence:
        break;
      case Answer::kRefused:
        bus_->replyError(m, "org.kde.KWin.ScreenShot2.Error.NoAuthorized", "not authorized");
        break;
    }
    if (fd >= 0) close(fd);
  }

  void reply(DBusMessage* call, uint32_t width, uint32_t height, uint32_t stride, uint32_t format,
             const std::string& window) {
    Message r(dbus_message_new_method_return(call));
    DBusMessageIter args, dict;
    dbus_message_iter_init_append(r.get(), &args);
    dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &dict);
    auto entry = [&](const char* key, int type, const void* value) {
      DBusMessageIter e, v;
      char sig[2] = {static_cast<char>(type), 0};
      dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &e);
      dbus_message_iter_append_basic(&e, DBUS_TYPE_STRING, &key);
      dbus_message_iter_open_container(&e, DBUS_TYPE_VARIANT, sig, &v);
      dbus_message_iter_append_basic(&v, type, value);
      dbus_message_iter_close_container(&e, &v);
      dbus_message_iter_close_container(&dict, &e);
    };
    const char* raw = "raw";
    const char* id = window.c_str();
    entry("type", DBUS_TYPE_STRING, &raw);
    entry("width", DBUS_TYPE_UINT32, &width);
    entry("height", DBUS_TYPE_UINT32, &height);
    entry("stride", DBUS_TYPE_UINT32, &stride);
    entry("format", DBUS_TYPE_UINT32, &format);
    if (!window.empty()) entry("windowId", DBUS_TYPE_STRING, &id);
    dbus_message_iter_close_container(&args, &dict);
    dbus_connection_send(bus_->raw(), r.get(), nullptr);
    dbus_connection_flush(bus_->raw());
  }

  static void writeAll(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (fd >= 0 && done < bytes.size()) {
      ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }

  std::unique_ptr<Bus> bus_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  Seen seen_;
};

class KWinScreenshotStandInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stand-in writes into pipes whose reader may have given up.
    signal(SIGPIPE, SIG_IGN);
    std::string whyNot;
    desktop_ = dbustest::Desktop::start(dbustest::Shell::kNone, &whyNot);
    if (!desktop_) GTEST_SKIP() << whyNot;
    ASSERT_TRUE(standIn_.start());
  }
  std::unique_ptr<dbustest::Desktop> desktop_;
  StandIn standIn_;
};

uint32_t rgbAt(const Image& im, int x, int y) {
  const uint8_t* p = &im.rgba[(static_cast<size_t>(y) * im.width + x) * 4];
  return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
}

TEST_F(KWinScreenshotStandInTest, TakesOnlyWholeConsistentPictures) {
  wayland::Toplevel window;
  window.handle = "{7e0d3ab1-0000-4000-8000-000000000001}";
  window.rect = Rect{0, 0, 2, 2};
  window.focused = true;

  // A first picture asked for before available() is its own check.
  {
    auto first = wayland::makeKWinScreenshotGrabber();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->grab(window, 2, 2).has_value());
    EXPECT_TRUE(first->available());
  }

  auto grabber = wayland::makeKWinScreenshotGrabber();
  ASSERT_NE(grabber, nullptr);
  ASSERT_TRUE(grabber->available());

  struct Case {
    const char* name;
    Answer answer;
    bool picture;
  };
  const Case cases[] = {
      {"pixels after the answer", Answer::kPixels, true},
      {"pixels before the answer", Answer::kPixelsFirst, true},
      {"more bytes than announced: the announced ones count", Answer::kMoreBytes, true},
      {"fewer bytes than announced", Answer::kFewerBytes, false},
      {"no bytes at all", Answer::kNoBytes, false},
      {"a size past any picture", Answer::kHugeSize, false},
      {"a format we do not read", Answer::kUnknownFormat, false},
      {"a picture of another window", Answer::kOtherWindow, false},
      {"no such window", Answer::kNoWindow, false},
      {"no answer within the limit", Answer::kSilence, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standIn_.answer = c.answer;
    auto im = grabber->grab(window, 2, 2);
    ASSERT_EQ(im.has_value(), c.picture);
    if (im) {
      EXPECT_EQ(rgbAt(*im, 0, 0), 0x102030u);
      EXPECT_EQ(rgbAt(*im, 1, 0), 0x405060u);
      EXPECT_EQ(rgbAt(*im, 0, 1), 0x708090u);
      EXPECT_EQ(rgbAt(*im, 1, 1), 0xa0b0c0u);
    }
    // Whatever KWin did, the grabber stays usable.
    EXPECT_TRUE(grabber->available());
  }

  // What was asked: the window by its id, its content without the pointer.
  standIn_.answer = Answer::kPixels;
  ASSERT_TRUE(grabber->grab(window, 1, 1).has_value());
  Seen seen = standIn_.seen();
  EXPECT_EQ(seen.method, "CaptureWindow");
  EXPECT_EQ(seen.handle, window.handle);
  EXPECT_TRUE(seen.hadOptions);
  EXPECT_FALSE(seen.decoration);
  EXPECT_FALSE(seen.cursor);

  // Without the id, the active window.
  window.handle.clear();
  ASSERT_TRUE(grabber->grab(window, 2, 2).has_value());
  EXPECT_EQ(standIn_.seen().method, "CaptureActiveWindow");
}

TEST_F(KWinScreenshotStandInTest, ARefusalMakesItUnavailable) {
  standIn_.refuseProbe = true;
  auto refused = wayland::makeKWinScreenshotGrabber();
  ASSERT_NE(refused, nullptr);
  EXPECT_FALSE(refused->available());
  wayland::Toplevel window;
  window.handle = "{7e0d3ab1-0000-4000-8000-000000000002}";
  EXPECT_FALSE(refused->grab(window, 2, 2).has_value());
  EXPECT_EQ(standIn_.seen().method, "");  // no capture was even asked for

  // Allowed at first, refused later: unavailable from then on.
  standIn_.refuseProbe = false;
  auto grabber = wayland::makeKWinScreenshotGrabber();
  ASSERT_TRUE(grabber->available());
  standIn_.refuseProbe = true;
  standIn_.answer = Answer::kRefused;
  EXPECT_FALSE(grabber->grab(window, 2, 2).has_value());
  EXPECT_FALSE(grabber->available());
}

}  // namespace
