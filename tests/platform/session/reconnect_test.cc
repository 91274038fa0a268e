// The back-off schedule and the backend slot that follows it, over a fake
// clock and a service that answers when the test says so.
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/session/backoff.h"
#include "platform/linux/session/reconnector.h"

namespace {

using session::Backoff;
using session::Reconnector;

TEST(Backoff, DoublesFromOneSecondUpToThirty) {
  Backoff b;
  double t = 100;
  EXPECT_TRUE(b.due(t));
  std::vector<double> waits;
  for (int i = 0; i < 9; ++i) {
    b.failed(t);
    waits.push_back(b.delay());
    EXPECT_FALSE(b.due(t + b.delay() - 0.001));
    EXPECT_TRUE(b.due(t + b.delay()));
    t += b.delay();
  }
  EXPECT_EQ(waits, (std::vector<double>{1, 2, 4, 8, 16, 30, 30, 30, 30}));
}

TEST(Backoff, ASuccessStartsTheScheduleAgain) {
  Backoff b;
  for (int i = 0; i < 5; ++i) b.failed(0);
  EXPECT_EQ(b.delay(), 16);
  b.succeeded();
  EXPECT_EQ(b.delay(), 0);
  EXPECT_TRUE(b.due(0));
  b.failed(50);
  EXPECT_EQ(b.delay(), 1);
  EXPECT_EQ(b.next(), 51);
}

struct Service {
  bool up = false;
  int attempts = 0;
};

struct Fixture {
  double now = 0;
  Service service;
  Reconnector<int> slot{[this]() -> std::shared_ptr<int> {
                          ++service.attempts;
                          return service.up ? std::make_shared<int>(service.attempts) : nullptr;
                        },
                        [this] { return now; }};
};

TEST(Reconnector, ALateServiceIsTriedOnTheScheduleAndTakenWhenItAnswers) {
  Fixture f;
  // The tool asks every quarter second for 20 s; the service comes at 9.5 s.
  std::vector<double> attemptTimes;
  for (int step = 0; step <= 80; ++step) {
    f.now = step * 0.25;
    f.service.up = f.now >= 9.5;
    const int before = f.service.attempts;
    auto b = f.slot.get();
    if (f.service.attempts != before) attemptTimes.push_back(f.now);
    EXPECT_EQ(b != nullptr, f.now >= 15);
  }
  // Tries at 0, 1, 3, 7, 15 (waits of 1, 2, 4, 8), then holds the backend.
  EXPECT_EQ(attemptTimes, (std::vector<double>{0, 1, 3, 7, 15}));
  EXPECT_EQ(f.slot.generation(), 1u);
}

TEST(Reconnector, ALostBackendIsReplacedAfterOneSecondAndOnlyOnce) {
  Fixture f;
  f.service.up = true;
  auto first = f.slot.get();
  ASSERT_TRUE(first);
  f.now = 10;
  f.slot.lost(first);
  f.slot.lost(first);  // a second report of the same loss changes nothing
  EXPECT_FALSE(f.slot.get());
  EXPECT_EQ(f.slot.delay(), 1);
  f.now = 11;
  auto second = f.slot.get();
  ASSERT_TRUE(second);
  EXPECT_NE(first, second);
  EXPECT_EQ(f.slot.generation(), 2u);
  // A late report about the old backend does not drop the new one.
  f.slot.lost(first);
  EXPECT_EQ(f.slot.get(), second);
  // The old one lives on for whoever still holds it.
  EXPECT_EQ(*first, 1);
}

TEST(Reconnector, AServiceThatStaysAwayIsAskedNoMoreThanEveryThirtySeconds) {
  Fixture f;
  f.service.up = true;
  auto b = f.slot.get();
  f.service.up = false;
  f.slot.lost(b);
  b.reset();
  for (int s = 0; s <= 600; ++s) {
    f.now = s;
    f.slot.get();
  }
  // 1 + 2 + 4 + 8 + 16 = 31 s for the first five tries after the loss, then one
  // every 30 s: 1, 3, 7, 15, 31, 61, ..., 571.
  EXPECT_EQ(f.service.attempts, 1 + 5 + 18);
}

}  // namespace
