// The wlr-foreign-toplevel source on a real headless sway with native GTK
// windows: the activated toplevel with its title and app_id, following focus.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/wayland/factories.h"
#include "platform/wayland_desktop/wlr_sway_support.h"

namespace {

class ForeignToplevelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    sway_ = wlrtest::Sway::start(&why);
    if (!sway_) GTEST_SKIP() << why;
    sway_->exportEnvironment();
  }

  // Waits until the source names `title` as the front window.
  bool frontBecomes(wayland::FrontSource& source, const std::string& title) {
    return wlrtest::waitFor([&] {
      last_ = source.front();
      return last_ && last_->title == title;
    });
  }
  std::string lastTitle() const { return last_ ? last_->title : "(none)"; }

  std::unique_ptr<wlrtest::Sway> sway_;
  std::optional<wayland::Toplevel> last_;
};

TEST_F(ForeignToplevelTest, FollowsTheActivatedWindow) {
  auto source = wayland::makeForeignToplevelSource();
  ASSERT_TRUE(source) << "sway offers wlr-foreign-toplevel";
  EXPECT_EQ(source->name(), "wlr-foreign-toplevel");
  EXPECT_TRUE(source->available());
  EXPECT_FALSE(source->front()) << "an empty desktop has no front window";

  pid_t a = sway_->openWindow("Window A", "org.vesk.Alpha");
  if (a < 0) GTEST_SKIP() << "python3 with GTK is not installed";
  ASSERT_TRUE(frontBecomes(*source, "Window A")) << "last front: " << lastTitle();
  EXPECT_EQ(last_->appId, "org.vesk.Alpha");
  EXPECT_EQ(last_->pid, 0) << "the protocol carries no pid";
  EXPECT_TRUE(last_->focused);

  // sway focuses a new window.
  ASSERT_GT(sway_->openWindow("Window B", "org.vesk.Beta"), 0);
  ASSERT_TRUE(frontBecomes(*source, "Window B")) << "last front: " << lastTitle();
  EXPECT_EQ(last_->appId, "org.vesk.Beta");

  ASSERT_TRUE(sway_->run({"/usr/bin/swaymsg", "[title=\"Window A\"] focus"}));
  ASSERT_TRUE(frontBecomes(*source, "Window A")) << "last front: " << lastTitle();

  auto all = source->toplevels();
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].title, "Window A");
  EXPECT_TRUE((*all)[0].focused);
  EXPECT_EQ((*all)[1].title, "Window B");
  EXPECT_EQ((*all)[1].appId, "org.vesk.Beta");
  EXPECT_FALSE((*all)[1].focused);
  EXPECT_NE((*all)[0].id, (*all)[1].id);
}

TEST_F(ForeignToplevelTest, ForgetsClosedWindows) {
  auto source = wayland::makeForeignToplevelSource();
  ASSERT_TRUE(source);
  pid_t a = sway_->openWindow("Window A", "org.vesk.Alpha");
  if (a < 0) GTEST_SKIP() << "python3 with GTK is not installed";
  ASSERT_TRUE(frontBecomes(*source, "Window A")) << "last front: " << lastTitle();
  pid_t b = sway_->openWindow("Window B", "org.vesk.Beta");
  ASSERT_TRUE(frontBecomes(*source, "Window B")) << "last front: " << lastTitle();

  sway_->closeWindow(b);
  // Focus falls back to the window left, and the closed one leaves the list.
  ASSERT_TRUE(frontBecomes(*source, "Window A")) << "last front: " << lastTitle();
  EXPECT_TRUE(wlrtest::waitFor([&] {
    auto all = source->toplevels();
    return all && all->size() == 1 && all->front().title == "Window A";
  }));

  sway_->closeWindow(a);
  EXPECT_TRUE(wlrtest::waitFor([&] { return !source->front().has_value(); }));
}

TEST_F(ForeignToplevelTest, AnswersAbsentOnceTheCompositorIsGone) {
  auto source = wayland::makeForeignToplevelSource();
  ASSERT_TRUE(source);
  sway_->stop();
  EXPECT_TRUE(wlrtest::waitFor([&] { return !source->available(); }));
  EXPECT_FALSE(source->front());
  EXPECT_FALSE(source->toplevels());
  EXPECT_EQ(wayland::makeForeignToplevelSource(), nullptr);
}

}  // namespace
