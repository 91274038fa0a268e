// The KWin grabber on a real headless KWin. KWin looks the calling process's
// binary (/proc/PID/exe) up among the desktop files of its own data
// directories (through KDE's sycoca cache, which it refreshes by itself when
// a file changes) and grants ScreenShot2 when the entry whose Exec= is that
// exact path lists the interface. The tests write such an entry for this test
// binary into the private KWin's XDG_DATA_HOME, or take it away.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/linux/wayland/factories.h"
#include "platform/linux/wayland/grabbers.h"
#include "platform/wayland_desktop/dbus_desktop_support.h"

namespace {

namespace fs = std::filesystem;
using dbustest::Desktop;
using dbustest::waitUntil;

struct Rgb {
  int r, g, b;
};

// The window's two colours, as colour_window.py takes them.
constexpr Rgb kFirst{0x20, 0x80, 0xc0};
constexpr Rgb kSecond{0xe0, 0x40, 0x10};
constexpr const char* kFirstHex = "2080c0";
constexpr const char* kSecondHex = "e04010";

Rgb pixel(const Image& im, int x, int y) {
  const uint8_t* p = &im.rgba[(static_cast<size_t>(y) * im.width + x) * 4];
  return {p[0], p[1], p[2]};
}

bool near(Rgb a, Rgb b) { return std::abs(a.r - b.r) <= 2 && std::abs(a.g - b.g) <= 2 && std::abs(a.b - b.b) <= 2; }

std::string describe(Rgb c) {
  char s[16];
  std::snprintf(s, sizeof s, "%02x%02x%02x", c.r, c.g, c.b);
  return s;
}

class KWinScreenshotTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { desktop_ = Desktop::start(dbustest::Shell::kKWin, &whyNot_).release(); }
  static void TearDownTestSuite() {
    delete desktop_;
    desktop_ = nullptr;
  }
  void SetUp() override {
    if (!desktop_) GTEST_SKIP() << whyNot_;
  }
  void TearDown() override {
    if (window_ > 0) desktop_->closeWindow(window_);
  }

  // Grants (or takes back) ScreenShot2 to this binary, and waits until a new
  // grabber sees KWin's answer change.
  static bool allow(bool allowed) {
    fs::path dir = fs::path(desktop_->dir()) / "home/.local/share/applications";
    fs::create_directories(dir);
    fs::path entry = dir / "vesk-screenshot-test.desktop";
    if (allowed) {
      std::ofstream f(entry);
      f << "[Desktop Entry]\nType=Application\nName=vesk screenshot test\nNoDisplay=true\n"
        << "Exec=" << fs::canonical("/proc/self/exe").string() << "\n"
        << "X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2\n";
    } else {
      fs::remove(entry);
    }
    return waitUntil(
        [&] {
          auto grabber = wayland::makeKWinScreenshotGrabber();
          return grabber && grabber->available() == allowed;
        },
        30);
  }

  // Opens the colour window and waits until KWin's source names it active.
  wayland::Toplevel openColourWindow(const std::string& title) {
    window_ = desktop_->spawn(
        {"/usr/bin/python3", std::string(VESK_SOURCE_DIR) + "/tests/platform/wayland_desktop/colour_window.py", title,
         "vesk-colour", kFirstHex, kSecondHex},
        "colour-window");
    auto source = wayland::makeKWinSource();
    std::optional<wayland::Toplevel> front;
    if (source) {
      waitUntil(
          [&] {
            front = source->front();
            return front && front->title == title && front->rect;
          },
          30);
    }
    return front && front->title == title ? *front : wayland::Toplevel{};
  }

  // Grabs until the picture's centre shows `want` (a repaint takes a frame or two).
  static std::optional<Image> grabShowing(wayland::WindowGrabber& g, const wayland::Toplevel& w, int32_t width,
                                          int32_t height, Rgb want) {
    std::optional<Image> im;
    waitUntil(
        [&] {
          im = g.grab(w, width, height);
          return im && near(pixel(*im, width / 2, height / 2), want);
        },
        20);
    return im;
  }

  static inline Desktop* desktop_ = nullptr;
  static inline std::string whyNot_;
  pid_t window_ = -1;
};

TEST_F(KWinScreenshotTest, PicturesTheWindowsContentAtTheAskedSize) {
  ASSERT_TRUE(allow(true)) << desktop_->log();
  auto grabber = wayland::makeKWinScreenshotGrabber();
  ASSERT_NE(grabber, nullptr);
  EXPECT_EQ(grabber->name(), "kwin-screenshot");
  EXPECT_TRUE(grabber->available());

  wayland::Toplevel window = openColourWindow("Vesk colour window");
  ASSERT_FALSE(window.handle.empty()) << "the KWin script sent no internal id; " << desktop_->log();
  ASSERT_TRUE(window.rect);
  const auto w = static_cast<int32_t>(window.rect->width), h = static_cast<int32_t>(window.rect->height);

  // Full size, a thumbnail and an enlargement: exactly the asked size, the
  // window's colour throughout (no decoration, no shadow).
  struct Size {
    const char* name;
    int32_t width, height;
  };
  for (const Size& s : {Size{"full", w, h}, Size{"thumbnail", 64, 40}, Size{"enlarged", w * 2, h * 2}}) {
    SCOPED_TRACE(s.name);
    auto im = grabShowing(*grabber, window, s.width, s.height, kFirst);
    ASSERT_TRUE(im.has_value());
    EXPECT_EQ(im->width, s.width);
    EXPECT_EQ(im->height, s.height);
    ASSERT_EQ(im->rgba.size(), static_cast<size_t>(s.width) * s.height * 4);
    for (auto [x, y] : {std::pair{0, 0}, {s.width - 1, 0}, {0, s.height - 1}, {s.width - 1, s.height - 1}}) {
      EXPECT_TRUE(near(pixel(*im, x, y), kFirst)) << x << "," << y << ": " << describe(pixel(*im, x, y));
    }
    EXPECT_EQ(im->rgba[3], 255);
  }

  // Without KWin's id the active window is asked for; a window that is
  // neither named nor active gives nothing.
  wayland::Toplevel active = window;
  active.handle.clear();
  auto im = grabShowing(*grabber, active, 64, 40, kFirst);
  ASSERT_TRUE(im.has_value());
  EXPECT_TRUE(near(pixel(*im, 10, 10), kFirst));
  active.focused = false;
  EXPECT_FALSE(grabber->grab(active, 64, 40).has_value());

  // A window KWin does not know.
  wayland::Toplevel gone = window;
  gone.handle = "{00000000-0000-0000-0000-000000000000}";
  EXPECT_FALSE(grabber->grab(gone, 64, 40).has_value());
  EXPECT_TRUE(grabber->available());
}

TEST_F(KWinScreenshotTest, AChangedColourGivesADifferentPicture) {
  ASSERT_TRUE(allow(true)) << desktop_->log();
  auto grabber = wayland::makeKWinScreenshotGrabber();
  ASSERT_NE(grabber, nullptr);
  wayland::Toplevel window = openColourWindow("Vesk changing window");
  ASSERT_FALSE(window.handle.empty()) << desktop_->log();

  auto before = grabShowing(*grabber, window, 64, 40, kFirst);
  ASSERT_TRUE(before.has_value());
  kill(window_, SIGUSR1);
  auto after = grabShowing(*grabber, window, 64, 40, kSecond);
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(near(pixel(*after, 32, 20), kSecond)) << describe(pixel(*after, 32, 20));
  EXPECT_NE(before->rgba, after->rgba);
}

TEST_F(KWinScreenshotTest, RefusedAccessGivesNoPictureAndIsUnavailable) {
  ASSERT_TRUE(allow(true)) << desktop_->log();
  auto grabber = wayland::makeKWinScreenshotGrabber();
  ASSERT_NE(grabber, nullptr);
  ASSERT_TRUE(grabber->available());
  wayland::Toplevel window = openColourWindow("Vesk refused window");
  ASSERT_FALSE(window.handle.empty()) << desktop_->log();
  ASSERT_TRUE(grabShowing(*grabber, window, 64, 40, kFirst));

  // The entry goes: the grabber that was allowed gets refused and says so.
  ASSERT_TRUE(allow(false)) << desktop_->log();
  EXPECT_TRUE(waitUntil([&] { return !grabber->grab(window, 64, 40); }, 20));
  EXPECT_FALSE(grabber->available());
  auto fresh = wayland::makeKWinScreenshotGrabber();
  ASSERT_NE(fresh, nullptr);
  EXPECT_FALSE(fresh->available());
  EXPECT_FALSE(fresh->grab(window, 64, 40).has_value());
}

// No KWin on the bus, or no bus at all: no grabber.
TEST(KWinScreenshotWithoutKWin, MakesNoGrabber) {
  std::string whyNot;
  {
    auto busOnly = Desktop::start(dbustest::Shell::kNone, &whyNot);
    if (!busOnly) GTEST_SKIP() << whyNot;
    EXPECT_EQ(wayland::makeKWinScreenshotGrabber(), nullptr);
  }
  const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::string saved = old ? old : "";
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  EXPECT_EQ(wayland::makeKWinScreenshotGrabber(), nullptr);
  if (old) setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
}

}  // namespace
