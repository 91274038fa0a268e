// The protocol idle source on a real headless sway (org_kde_kwin_idle there):
// idle grows while nobody types and drops to zero on keyboard input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <optional>

#include "platform/linux/wayland/factories.h"
#include "platform/wayland_desktop/wlr_sway_support.h"

namespace {

class IdleProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    sway_ = wlrtest::Sway::start(&why);
    if (!sway_) GTEST_SKIP() << why;
    sway_->exportEnvironment();
  }
  std::unique_ptr<wlrtest::Sway> sway_;
};

TEST_F(IdleProtocolTest, GrowsWithoutInputAndDropsOnTyping) {
  if (access("/usr/bin/wtype", X_OK) != 0) GTEST_SKIP() << "wtype is not installed";
  auto idle = wayland::makeProtocolIdleSource();
  ASSERT_TRUE(idle) << "sway offers an idle protocol";
  EXPECT_EQ(idle->name(), "kde-idle");
  EXPECT_TRUE(idle->available());

  std::optional<double> seen;
  ASSERT_TRUE(wlrtest::waitFor([&] {
    seen = idle->secondsSinceLastInput();
    return seen && *seen >= 2.0;
  })) << "idle never grew past 2 s; last answer "
      << seen.value_or(-1);

  // Slow typing keeps the user active for a couple of seconds.
  pid_t typing = sway_->launch({"/usr/bin/wtype", "-d", "150", "typing for the idle test"});
  ASSERT_GT(typing, 0);
  ASSERT_TRUE(wlrtest::waitFor([&] {
    seen = idle->secondsSinceLastInput();
    return seen && *seen < 0.5;
  })) << "idle never dropped while typing; last answer "
      << seen.value_or(-1);
  EXPECT_TRUE(wlrtest::waitFor([&] { return sway_->finished(typing); }));

  // And it counts again once the typing stops.
  EXPECT_TRUE(wlrtest::waitFor([&] {
    seen = idle->secondsSinceLastInput();
    return seen && *seen >= 1.5;
  })) << "idle did not grow after the typing; last answer "
      << seen.value_or(-1);
}

TEST_F(IdleProtocolTest, AnswersAbsentOnceTheCompositorIsGone) {
  auto idle = wayland::makeProtocolIdleSource();
  ASSERT_TRUE(idle);
  ASSERT_TRUE(idle->secondsSinceLastInput().has_value());
  sway_->stop();
  EXPECT_TRUE(wlrtest::waitFor([&] { return !idle->secondsSinceLastInput().has_value(); }));
  EXPECT_FALSE(idle->available());
  // Asked again, the factory finds nobody to talk to.
  EXPECT_EQ(wayland::makeProtocolIdleSource(), nullptr);
}

}  // namespace
