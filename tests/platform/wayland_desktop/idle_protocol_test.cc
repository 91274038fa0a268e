// The protocol idle source on real headless compositors: org_kde_kwin_idle on
// sway, ext-idle-notify-v1 on KWin. Idle grows while nobody types and drops
// to zero on keyboard input.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "platform/linux/wayland/client/wayland_client.h"
#include "platform/linux/wayland/factories.h"
#include "platform/wayland_desktop/wlr_session_support.h"
#include "support/wayland_session.h"

namespace {

using testsupport::Compositor;
using testsupport::WaylandSession;

struct IdleCase {
  Compositor compositor;
  const char* protocol;  // the source's name there
};

void PrintTo(const IdleCase& c, std::ostream* os) { *os << compositorName(c.compositor); }

class IdleProtocolTest : public ::testing::TestWithParam<IdleCase> {
 protected:
  void SetUp() override {
    std::string why;
    testsupport::WaylandOptions options;
    options.accessibility = false;
    session_ = WaylandSession::start(GetParam().compositor, &why, options);
    if (!session_) GTEST_SKIP() << "no headless " << compositorName(GetParam().compositor) << ": " << why;
    wlrtest::useDisplayOf(*session_);
  }

  // Reads the source until `done` holds for its answer.
  bool answerBecomes(wayland::IdleSource& idle, bool (*done)(double)) {
    return testsupport::waitUntil([&] {
      last_ = idle.secondsSinceLastInput();
      return last_ && done(*last_);
    });
  }

  std::unique_ptr<WaylandSession> session_;
  std::optional<double> last_;
};

TEST_P(IdleProtocolTest, GrowsWithoutInputAndDropsOnTyping) {
  auto idle = wayland::makeProtocolIdleSource();
  ASSERT_TRUE(idle) << compositorName(GetParam().compositor) << " offers an idle protocol";
  EXPECT_EQ(idle->name(), GetParam().protocol);
  EXPECT_TRUE(idle->available());

  ASSERT_TRUE(answerBecomes(*idle, [](double s) { return s >= 2.0; }))
      << "idle never grew past 2 s; last answer " << last_.value_or(-1);

  // The answer read right after a key is zero until the threshold passes
  // again; typing goes on until one read lands in that second.
  ASSERT_TRUE(session_->hasKeyboard());
  EXPECT_TRUE(testsupport::waitUntil([&] {
    if (!session_->type("a")) return false;
    last_ = idle->secondsSinceLastInput();
    return last_ && *last_ < 0.5;
  })) << "idle never dropped on typing; last answer "
      << last_.value_or(-1);

  // And it counts again once the typing stops.
  EXPECT_TRUE(answerBecomes(*idle, [](double s) { return s >= 1.5; }))
      << "idle did not grow after the typing; last answer " << last_.value_or(-1);
}

TEST_P(IdleProtocolTest, AnswersAbsentOnceTheCompositorIsGone) {
  auto idle = wayland::makeProtocolIdleSource();
  ASSERT_TRUE(idle);
  ASSERT_TRUE(idle->secondsSinceLastInput().has_value());
  session_.reset();
  EXPECT_TRUE(testsupport::waitUntil([&] { return !idle->secondsSinceLastInput().has_value(); }));
  EXPECT_FALSE(idle->available());
  // Asked again, the factory finds nobody to talk to.
  EXPECT_EQ(wayland::makeProtocolIdleSource(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Compositors, IdleProtocolTest,
                         ::testing::Values(IdleCase{Compositor::kSway, "kde-idle"},
                                           IdleCase{Compositor::kKWin, "ext-idle-notify"}),
                         [](const ::testing::TestParamInfo<IdleCase>& info) {
                           return compositorName(info.param.compositor);
                         });

// weston offers neither protocol: the factory answers null rather than a
// source that never says anything.
TEST(IdleProtocolAbsent, NullWhereNoIdleProtocolIsOffered) {
  std::string why;
  testsupport::WaylandOptions options;
  options.accessibility = false;
  options.keyboard = false;
  auto session = WaylandSession::start(Compositor::kWeston, &why, options);
  if (!session) GTEST_SKIP() << "no headless weston: " << why;
  wlrtest::useDisplayOf(*session);
  ASSERT_TRUE(wayland::WaylandClient::connect()) << "the display itself answers";
  EXPECT_EQ(wayland::makeProtocolIdleSource(), nullptr);
}

}  // namespace
