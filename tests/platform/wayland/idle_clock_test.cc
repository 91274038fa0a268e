// The idle arithmetic on a virtual clock: the protocols only say when a
// threshold passed and when input came back.
#include "platform/linux/wayland/idle/idle_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

namespace wayland {
namespace {

using namespace std::chrono_literals;
using TimePoint = IdleClock::Clock::time_point;

const TimePoint t0{std::chrono::hours(1000)};

struct Step {
  enum Kind { Idled, Resumed, Read } kind;
  std::chrono::milliseconds at;
  double expected = 0.0;  // for Read
};

struct Case {
  std::string name;
  std::vector<Step> steps;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class IdleClockTest : public ::testing::TestWithParam<Case> {};

TEST_P(IdleClockTest, FollowsTheEvents) {
  IdleClock clock(1s);
  for (const Step& s : GetParam().steps) {
    switch (s.kind) {
      case Step::Idled:
        clock.idled(t0 + s.at);
        break;
      case Step::Resumed:
        clock.resumed();
        break;
      case Step::Read:
        EXPECT_DOUBLE_EQ(clock.secondsSinceLastInput(t0 + s.at), s.expected) << "at " << s.at.count() << " ms";
        break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Events, IdleClockTest,
    ::testing::Values(
        // No event yet: the compositor counts from our request, so the user is taken as active.
        Case{"BeforeAnyEvent", {{Step::Read, 0ms}, {Step::Read, 5000ms}}},
        // Idled at 3 s means the last input was at 2 s.
        Case{"GrowsAfterIdled", {{Step::Idled, 3000ms}, {Step::Read, 3000ms, 1.0}, {Step::Read, 10500ms, 8.5}}},
        Case{"ZeroAfterResumed",
             {{Step::Idled, 3000ms},
              {Step::Read, 4000ms, 2.0},
              {Step::Resumed, 4200ms},
              {Step::Read, 4300ms, 0.0},
              {Step::Read, 60000ms, 0.0}}},
        // A second cycle starts from its own idled event, not the first one's.
        Case{"SecondCycle",
             {{Step::Idled, 1000ms}, {Step::Resumed, 2000ms}, {Step::Idled, 7000ms}, {Step::Read, 9000ms, 3.0}}},
        // A repeated idled without a resume between keeps the earlier start.
        Case{"RepeatedIdledKeepsTheFirst", {{Step::Idled, 2000ms}, {Step::Idled, 6000ms}, {Step::Read, 7000ms, 6.0}}},
        // A read stamped before the idled stamp (events read late) never goes below the threshold.
        Case{"ReadBeforeIdledStamp", {{Step::Idled, 5000ms}, {Step::Read, 4000ms, 1.0}}}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(IdleClock, ThresholdIsPartOfTheAnswer) {
  IdleClock clock(std::chrono::milliseconds(2500));
  clock.idled(t0);
  EXPECT_DOUBLE_EQ(clock.secondsSinceLastInput(t0 + 500ms), 3.0);
}

}  // namespace
}  // namespace wayland
