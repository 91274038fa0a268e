#include "engine/sampling.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Step = Sampling::Step;

// One tick as the engine sees it. `skipped`: the tick passed before looking.
struct Tick {
  double now;
  bool same;
  bool changed;
  double idle;
  bool skipped;
  Step want;  // ignored when skipped
};

void play(const std::string& name, const std::vector<Tick>& ticks) {
  Sampling s;
  for (size_t i = 0; i < ticks.size(); ++i) {
    const Tick& t = ticks[i];
    SCOPED_TRACE(name + " tick " + std::to_string(i));
    if (!t.same) s.newWindow();
    bool skipped = s.skipTick(t.same, t.idle);
    EXPECT_EQ(skipped, t.skipped);
    if (skipped) continue;
    EXPECT_EQ(s.decide(t.same, t.changed, t.now), t.want);
  }
}

TEST(Sampling, DecisionTable) {
  const Step P = Step::kProcess, H = Step::kHold, R = Step::kRest;
  struct Case {
    std::string name;
    std::vector<Tick> ticks;
  } cases[] = {
      {"a new window is read at once", {{0, false, true, 0, false, P}}},
      {"a new window read again within the limit", {{0, false, true, 0, false, P}, {0.5, false, true, 0, false, P}}},
      {"a change within 2 s is held, then read",
       {{0, false, true, 0, false, P}, {1, true, true, 0, false, H}, {2, true, false, 0, false, P}}},
      {"a held change waits for the limit even unchanged",
       {{0, false, true, 0, false, P},
        {1, true, true, 0, false, H},
        {1.5, true, false, 0, false, H},
        {2.5, true, false, 0, false, P}}},
      {"a change after the limit is read", {{0, false, true, 0, false, P}, {2, true, true, 0, false, P}}},
      {"unchanged rests",
       {{0, false, true, 0, false, P}, {1, true, false, 0, false, R}, {2, true, false, 0, false, R}}},
      {"a held change survives a window switch that shows no change",
       {{0, false, true, 0, false, P},
        {1, true, true, 0, false, H},
        {1.5, false, false, 0, false, H},
        {3, true, false, 0, false, P}}},
      {"a new window without a change rests", {{0, false, false, 0, false, R}}},
  };
  for (const Case& c : cases) play(c.name, c.ticks);
}

// After 10 unchanged looks one tick in two is skipped while the user is idle,
// after 30 two in three; input or a change ends the back-off.
TEST(Sampling, BackOffWhileIdle) {
  Sampling s;
  s.newWindow();
  ASSERT_EQ(s.decide(false, true, 0), Step::kProcess);
  double now = 1;
  for (int i = 1; i <= 10; ++i, ++now) {
    ASSERT_FALSE(s.skipTick(true, 60));
    ASSERT_EQ(s.decide(true, false, now), Step::kRest);
  }
  EXPECT_EQ(s.streak(), 10);

  struct Phase {
    int looks;       // unchanged looks in this phase
    int skipsAfter;  // ticks skipped after each look
  } phases[] = {{20, 1}, {5, 2}};
  for (const Phase& p : phases) {
    for (int i = 0; i < p.looks; ++i) {
      ASSERT_FALSE(s.skipTick(true, 60));
      ASSERT_EQ(s.decide(true, false, now++), Step::kRest);
      for (int k = 0; k < p.skipsAfter; ++k) ASSERT_TRUE(s.skipTick(true, 60)) << p.skipsAfter;
    }
  }
  EXPECT_EQ(s.streak(), 35);

  // The user is back: nothing is skipped, though the back-off remains.
  ASSERT_FALSE(s.decide(true, false, now++) == Step::kProcess);
  EXPECT_FALSE(s.skipTick(true, 1.0));
  EXPECT_FALSE(s.skipTick(true, 2.0));  // exactly 2 seconds is not yet idle
  EXPECT_TRUE(s.skipTick(true, 2.5));
  // A change resets the streak and the skips.
  EXPECT_EQ(s.decide(true, true, now++), Step::kProcess);
  EXPECT_EQ(s.streak(), 0);
  EXPECT_FALSE(s.skipTick(true, 60));
}

TEST(Sampling, NothingIsSkippedForANewWindowOrAHeldChange) {
  Sampling s;
  s.newWindow();
  ASSERT_EQ(s.decide(false, true, 0), Step::kProcess);
  for (int i = 1; i <= 40; ++i) ASSERT_EQ(s.decide(true, false, i), Step::kRest);
  EXPECT_FALSE(s.skipTick(false, 60));  // another window in front
  s.newWindow();
  EXPECT_FALSE(s.skipTick(true, 60));  // its back-off starts afresh
  ASSERT_EQ(s.decide(true, true, 40.5), Step::kProcess);
  ASSERT_EQ(s.decide(true, true, 41), Step::kHold);
  EXPECT_TRUE(s.dirty());
  for (int i = 0; i < 40; ++i) EXPECT_FALSE(s.skipTick(true, 60));
}

}  // namespace
