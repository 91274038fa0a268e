// The wlr-foreign-toplevel source on a real headless sway with native GTK
// windows: the activated toplevel with its title and app_id, following focus.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/linux/wayland/client/wayland_client.h"
#include "platform/linux/wayland/factories.h"
#include "platform/wayland_desktop/wlr_session_support.h"
#include "support/wayland_session.h"

namespace {

using testsupport::Compositor;
using testsupport::WaylandSession;

class ForeignToplevelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    testsupport::WaylandOptions options;
    options.accessibility = false;
    session_ = WaylandSession::start(Compositor::kSway, &why, options);
    if (!session_) GTEST_SKIP() << "no headless sway: " << why;
    wlrtest::useDisplayOf(*session_);
    source_ = wayland::makeForeignToplevelSource();
    ASSERT_TRUE(source_) << "sway offers wlr-foreign-toplevel";
  }

  // Waits until the source names `title` as the front window.
  bool frontBecomes(const std::string& title) {
    return testsupport::waitUntil([&] {
      last_ = source_->front();
      return last_ && last_->title == title;
    });
  }
  std::string lastTitle() const { return last_ ? last_->title : "(none)"; }

  std::unique_ptr<WaylandSession> session_;
  std::unique_ptr<wayland::FrontSource> source_;
  std::optional<wayland::Toplevel> last_;
};

TEST_F(ForeignToplevelTest, FollowsTheActivatedWindow) {
  EXPECT_EQ(source_->name(), "wlr-foreign-toplevel");
  EXPECT_TRUE(source_->available());
  EXPECT_FALSE(source_->front()) << "an empty desktop has no front window";

  auto a = session_->openWindow("Window A", "org.vesk.Alpha");
  ASSERT_TRUE(a);
  ASSERT_TRUE(frontBecomes("Window A")) << "last front: " << lastTitle();
  EXPECT_EQ(last_->appId, "org.vesk.Alpha");
  EXPECT_EQ(last_->pid, 0) << "the protocol carries no pid";
  EXPECT_TRUE(last_->focused);

  // sway focuses a new window.
  auto b = session_->openWindow("Window B", "org.vesk.Beta");
  ASSERT_TRUE(b);
  ASSERT_TRUE(frontBecomes("Window B")) << "last front: " << lastTitle();
  EXPECT_EQ(last_->appId, "org.vesk.Beta");

  ASSERT_TRUE(session_->bringToFront(*a));
  ASSERT_TRUE(frontBecomes("Window A")) << "last front: " << lastTitle();

  auto all = source_->toplevels();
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
  auto a = session_->openWindow("Window A", "org.vesk.Alpha");
  ASSERT_TRUE(a);
  ASSERT_TRUE(frontBecomes("Window A")) << "last front: " << lastTitle();
  auto b = session_->openWindow("Window B", "org.vesk.Beta");
  ASSERT_TRUE(b);
  ASSERT_TRUE(frontBecomes("Window B")) << "last front: " << lastTitle();

  b->close();
  // Focus falls back to the window left, and the closed one leaves the list.
  ASSERT_TRUE(frontBecomes("Window A")) << "last front: " << lastTitle();
  EXPECT_TRUE(testsupport::waitUntil([&] {
    auto all = source_->toplevels();
    return all && all->size() == 1 && all->front().title == "Window A";
  }));

  a->close();
  EXPECT_TRUE(testsupport::waitUntil([&] { return !source_->front().has_value(); }));
}

TEST_F(ForeignToplevelTest, AnswersAbsentOnceTheCompositorIsGone) {
  session_.reset();
  EXPECT_TRUE(testsupport::waitUntil([&] { return !source_->available(); }));
  EXPECT_FALSE(source_->front());
  EXPECT_FALSE(source_->toplevels());
  EXPECT_EQ(wayland::makeForeignToplevelSource(), nullptr);
}

// KWin lists windows its own way (a Plasma protocol), not through this one.
TEST(ForeignToplevelAbsent, NullOnKWin) {
  std::string why;
  testsupport::WaylandOptions options;
  options.accessibility = false;
  options.keyboard = false;
  auto session = WaylandSession::start(Compositor::kKWin, &why, options);
  if (!session) GTEST_SKIP() << "no headless kwin: " << why;
  wlrtest::useDisplayOf(*session);
  ASSERT_TRUE(wayland::WaylandClient::connect()) << "the display itself answers";
  EXPECT_EQ(wayland::makeForeignToplevelSource(), nullptr);
}

}  // namespace
