// Mutter's idle monitor on a real headless Mutter: the idle time grows while
// nobody touches the seat and starts again from zero after a key press.
#include <gtest/gtest.h>

#include "platform/linux/wayland/factories.h"
#include "platform/wayland_desktop/dbus_desktop_support.h"

namespace {

using dbustest::Desktop;
using dbustest::waitUntil;

class MutterSourceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { desktop_ = Desktop::start(dbustest::Shell::kMutter, &whyNot_).release(); }
  static void TearDownTestSuite() {
    delete desktop_;
    desktop_ = nullptr;
  }
  void SetUp() override {
    if (!desktop_) GTEST_SKIP() << whyNot_;
  }
  static inline Desktop* desktop_ = nullptr;
  static inline std::string whyNot_;
};

TEST_F(MutterSourceTest, IdleTimeGrowsWithoutInputAndRestartsWithAKey) {
  auto idle = wayland::makeMutterIdleSource();
  ASSERT_NE(idle, nullptr) << desktop_->log();
  EXPECT_EQ(idle->name(), "mutter");
  EXPECT_TRUE(idle->available());

  auto first = idle->secondsSinceLastInput();
  ASSERT_TRUE(first.has_value());
  EXPECT_GE(*first, 0.0);
  std::optional<double> later;
  ASSERT_TRUE(waitUntil([&] { return (later = idle->secondsSinceLastInput()) && *later >= *first + 1.0; }, 10));

  ASSERT_TRUE(desktop_->run(
      {"/usr/bin/python3", std::string(VESK_SOURCE_DIR) + "/tests/platform/wayland_desktop/dbus_mutter_key.py"}))
      << "no RemoteDesktop keyboard on this Mutter";
  std::optional<double> after;
  EXPECT_TRUE(waitUntil([&] { return (after = idle->secondsSinceLastInput()) && *after < *later; }, 10))
      << "idle time " << (after ? *after : -1) << " s after a key press, " << *later << " s before";
}

TEST_F(MutterSourceTest, NoFrontSourceOfOtherDesktopsClaimsBareMutter) {
  // Neither gnome-shell (with or without our extension) nor KWin runs here.
  EXPECT_EQ(wayland::makeGnomeSource(), nullptr);
  EXPECT_EQ(wayland::makeKWinSource(), nullptr);
}

}  // namespace
