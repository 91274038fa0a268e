// The KWin source on a real headless KWin: our script loads, pushes each
// activation, only KWin's pushes count, and the script goes with the source.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "platform/linux/dbus/bus.h"
#include "platform/linux/wayland/dbus/dbus_names.h"
#include "platform/linux/wayland/factories.h"
#include "platform/wayland_desktop/dbus_desktop_support.h"

namespace {

using dbustest::Desktop;
using dbustest::waitUntil;

// One KWin for the suite: it takes seconds to start.
class KWinSourceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { desktop_ = Desktop::start(dbustest::Shell::kKWin, &whyNot_).release(); }
  static void TearDownTestSuite() {
    delete desktop_;
    desktop_ = nullptr;
  }
  void SetUp() override {
    if (!desktop_) GTEST_SKIP() << whyNot_;
  }

  // Whether KWin holds a script under our plugin name.
  static bool scriptLoaded() {
    auto out =
        desktop_->run({dbustest::findProgram("gdbus"), "call", "--session", "--dest", "org.kde.KWin", "--object-path",
                       "/Scripting", "--method", "org.kde.kwin.Scripting.isScriptLoaded", wayland::kKWinScriptPlugin});
    return out && out->find("true") != std::string::npos;
  }

  // Waits until the source names a window titled `title`; the last answer.
  static std::optional<wayland::Toplevel> waitFront(wayland::FrontSource& source, const std::string& title) {
    std::optional<wayland::Toplevel> front;
    waitUntil(
        [&] {
          front = source.front();
          return front && front->title == title;
        },
        30);
    return front;
  }

  static inline Desktop* desktop_ = nullptr;
  static inline std::string whyNot_;
};

TEST_F(KWinSourceTest, NamesTheActiveWindowAndFollowsActivation) {
  auto source = wayland::makeKWinSource();
  ASSERT_NE(source, nullptr) << desktop_->log();
  EXPECT_EQ(source->name(), "kwin");
  EXPECT_TRUE(source->available());
  EXPECT_TRUE(scriptLoaded());

  pid_t first = desktop_->openWindow("Vesk first window", "vesk-first");
  auto front = waitFront(*source, "Vesk first window");
  ASSERT_TRUE(front && front->title == "Vesk first window") << desktop_->log();
  EXPECT_EQ(front->pid, first);
  EXPECT_EQ(front->appId, "vesk-first");
  EXPECT_EQ(front->desktopFile, "vesk-first");
  ASSERT_TRUE(front->rect.has_value());
  EXPECT_GT(front->rect->width, 0);
  EXPECT_GT(front->rect->height, 0);
  EXPECT_FALSE(front->x11Window.has_value());  // a native Wayland window
  EXPECT_TRUE(front->focused);

  // A new window takes the focus; closing it gives it back.
  pid_t second = desktop_->openWindow("Vesk second window", "vesk-second");
  front = waitFront(*source, "Vesk second window");
  ASSERT_TRUE(front && front->title == "Vesk second window");
  EXPECT_EQ(front->pid, second);
  EXPECT_EQ(front->appId, "vesk-second");

  // A new title on the active window is pushed too (a browser's tab switch).
  kill(second, SIGUSR1);
  front = waitFront(*source, "Vesk second window (renamed)");
  ASSERT_TRUE(front && front->title == "Vesk second window (renamed)");

  desktop_->closeWindow(second);
  front = waitFront(*source, "Vesk first window");
  ASSERT_TRUE(front && front->title == "Vesk first window");
  EXPECT_EQ(front->pid, first);
  desktop_->closeWindow(first);
}

TEST_F(KWinSourceTest, AWindowActiveBeforeTheSourceIsNamedAtOnce) {
  pid_t window = desktop_->openWindow("Vesk already open", "vesk-early");
  // Wait for KWin to activate it, through a source that is then dropped.
  {
    auto probe = wayland::makeKWinSource();
    ASSERT_NE(probe, nullptr);
    ASSERT_TRUE(waitFront(*probe, "Vesk already open"));
  }
  auto source = wayland::makeKWinSource();
  ASSERT_NE(source, nullptr);
  auto front = waitFront(*source, "Vesk already open");
  ASSERT_TRUE(front && front->title == "Vesk already open");
  EXPECT_EQ(front->pid, window);
  desktop_->closeWindow(window);
}

TEST_F(KWinSourceTest, IgnoresPushesFromAnyoneButKWin) {
  auto source = wayland::makeKWinSource();
  ASSERT_NE(source, nullptr);
  pid_t window = desktop_->openWindow("Vesk real window", "vesk-real");
  ASSERT_TRUE(waitFront(*source, "Vesk real window"));

  // Another client of the bus claims a different window is active.
  pid_t liar = desktop_->spawn(
      {dbustest::findProgram("gdbus"), "call", "--session", "--dest", wayland::kKWinPushService, "--object-path",
       wayland::kKWinPushPath, "--method", std::string(wayland::kKWinPushIface) + "." + wayland::kKWinPushMethod,
       "{'pid': <4242>, 'caption': <'Forged'>, 'resourceClass': <'forged'>}"},
      "liar");
  std::optional<int> status;
  ASSERT_TRUE(waitUntil(
      [&] {
        source->front();  // answers the call
        return (status = desktop_->exited(liar)).has_value();
      },
      20));
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0) << "the forged push was accepted";
  auto front = source->front();
  ASSERT_TRUE(front.has_value());
  EXPECT_EQ(front->title, "Vesk real window");
  EXPECT_EQ(front->pid, window);
  desktop_->closeWindow(window);
}

TEST_F(KWinSourceTest, UnloadsItsScriptAndReleasesItsName) {
  auto source = wayland::makeKWinSource();
  ASSERT_NE(source, nullptr);
  ASSERT_TRUE(scriptLoaded());
  source.reset();
  EXPECT_FALSE(scriptLoaded());
  auto bus = dbus::Bus::openSession();
  ASSERT_NE(bus, nullptr);
  EXPECT_EQ(bus->nameOwner(wayland::kKWinPushService), "");
}

TEST_F(KWinSourceTest, LoadsItsScriptAgainIntoARestartedKWin) {
  auto source = wayland::makeKWinSource();
  ASSERT_NE(source, nullptr);
  desktop_->openWindow("Vesk before restart", "vesk-before");
  ASSERT_TRUE(waitFront(*source, "Vesk before restart"));

  std::string whyNot;
  ASSERT_TRUE(desktop_->restartCompositor(&whyNot)) << whyNot;
  // The old KWin's window is gone with it, whatever the new one says yet.
  EXPECT_TRUE(waitUntil([&] { return !source->front(); }, 10));

  pid_t window = desktop_->openWindow("Vesk after restart", "vesk-after");
  auto front = waitFront(*source, "Vesk after restart");
  ASSERT_TRUE(front && front->title == "Vesk after restart") << desktop_->log();
  EXPECT_EQ(front->pid, window);
  EXPECT_TRUE(source->available());
  EXPECT_TRUE(scriptLoaded());
}

}  // namespace
