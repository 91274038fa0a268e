// The GNOME source on a real headless gnome-shell with our extension (the
// GNOME 43/44 copy, the version Debian 12 ships): the focus window with its
// owner, title, class and frame, and nothing until the extension is enabled.
#include <gtest/gtest.h>

#include "platform/linux/wayland/factories.h"
#include "platform/wayland_desktop/dbus_desktop_support.h"

namespace {

using dbustest::Desktop;
using dbustest::waitUntil;

constexpr const char* kUuid = "vesk-capture@vesk.github.io";

class GnomeSourceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { desktop_ = Desktop::start(dbustest::Shell::kGnomeShell, &whyNot_).release(); }
  static void TearDownTestSuite() {
    delete desktop_;
    desktop_ = nullptr;
  }
  void SetUp() override {
    if (!desktop_) GTEST_SKIP() << whyNot_;
  }

  static bool enableExtension() {
    auto out = desktop_->run({dbustest::findProgram("gdbus"), "call", "--session", "--dest", "org.gnome.Shell",
                              "--object-path", "/org/gnome/Shell", "--method",
                              "org.gnome.Shell.Extensions.EnableExtension", kUuid});
    return out && out->find("true") != std::string::npos;
  }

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

TEST_F(GnomeSourceTest, NamesTheFocusWindowOnceTheExtensionRuns) {
  // gnome-shell without our extension: a source that says it cannot answer.
  auto early = wayland::makeGnomeSource();
  ASSERT_NE(early, nullptr) << desktop_->log();
  EXPECT_EQ(early->name(), "gnome");
  EXPECT_FALSE(early->available());
  EXPECT_FALSE(early->front().has_value());

  ASSERT_TRUE(enableExtension()) << desktop_->log();
  auto source = wayland::makeGnomeSource();
  ASSERT_NE(source, nullptr);
  ASSERT_TRUE(waitUntil([&] { return source->available(); }, 10)) << desktop_->log();
  EXPECT_FALSE(source->front().has_value());  // no window yet

  pid_t first = desktop_->openWindow("Vesk first window", "vesk-first");
  auto front = waitFront(*source, "Vesk first window");
  ASSERT_TRUE(front && front->title == "Vesk first window") << desktop_->log();
  EXPECT_EQ(front->pid, first);
  EXPECT_EQ(front->appId, "vesk-first");
  EXPECT_TRUE(front->desktopFile.empty());  // no desktop entry for it
  ASSERT_TRUE(front->rect.has_value());
  EXPECT_GT(front->rect->width, 0);
  EXPECT_GT(front->rect->height, 0);
  EXPECT_FALSE(front->x11Window.has_value());

  pid_t second = desktop_->openWindow("Vesk second window", "vesk-second");
  front = waitFront(*source, "Vesk second window");
  ASSERT_TRUE(front && front->title == "Vesk second window");
  EXPECT_EQ(front->pid, second);

  desktop_->closeWindow(second);
  front = waitFront(*source, "Vesk first window");
  ASSERT_TRUE(front && front->title == "Vesk first window");
  EXPECT_EQ(front->pid, first);

  // A source made before the extension ran picks it up on a later question.
  EXPECT_TRUE(waitUntil([&] { return early->available(); }, 15));
  desktop_->closeWindow(first);
}

TEST_F(GnomeSourceTest, MutterIdleMonitorAnswersUnderGnomeShell) {
  // GNOME Shell owns its name before Mutter's idle monitor is exported: on a
  // loaded machine the monitor may come a moment later.
  std::unique_ptr<wayland::IdleSource> idle;
  waitUntil(
      [&] {
        idle = wayland::makeMutterIdleSource();
        return idle && idle->secondsSinceLastInput().has_value();
      },
      30);
  ASSERT_NE(idle, nullptr);
  auto seconds = idle->secondsSinceLastInput();
  ASSERT_TRUE(seconds.has_value());
  EXPECT_GE(*seconds, 0.0);
}

}  // namespace
