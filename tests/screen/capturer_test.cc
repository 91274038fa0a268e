#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <thread>

#include "screen/capturer.h"
#include "screen/sim_rig.h"

namespace {

using nlohmann::json;
using testing_rig::SimRig;

json window(uint32_t number, json size = {1440, 900}, double scale = 1, std::string picture = "pic",
            json origin = {0, 0}) {
  return {{"pid", 501},     {"app", "App"},     {"window", number},  {"size", size},
          {"scale", scale}, {"origin", origin}, {"picture", picture}};
}

// A scenario whose steps are the given front windows, `spacing` seconds apart.
json timeline(std::vector<json> fronts, json extra = json::object(), double spacing = 1) {
  json steps = json::array();
  for (size_t i = 0; i < fronts.size(); ++i) {
    json s = {{"at", static_cast<double>(i) * spacing}, {"front", fronts[i]}};
    for (auto& [k, v] : extra.items()) s[k] = v;
    steps.push_back(s);
  }
  return {{"steps", steps}};
}

TEST(CapturerTest, SizeArithmetic) {
  struct Case {
    const char* name;
    json size;
    double scale;
    int64_t maxSide;
    std::optional<std::pair<int32_t, int32_t>> expected;
  };
  const Case cases[] = {
      {"retina thumbnail", {1440, 900}, 2, 320, std::pair{320, 200}},
      {"retina, large limit", {1440, 900}, 2, 5000, std::pair{2880, 1800}},
      {"never enlarged", {300, 200}, 1, 320, std::pair{300, 200}},
      {"height truncated", {1001, 333}, 1, 320, std::pair{320, 106}},
      {"portrait", {333, 1001}, 1, 320, std::pair{106, 320}},
      {"one pixel wide", {0.5, 600}, 2, 320, std::nullopt},
      {"zero size", {0, 0}, 1, 320, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimRig rig(timeline({window(7, c.size, c.scale)}));
    Capturer capturer(rig.platform.capture, rig.platform.clock);
    auto image = capturer.capture(7, c.maxSide);
    ASSERT_EQ(image.has_value(), c.expected.has_value());
    if (!image) {
      EXPECT_EQ(rig.sim.counts().screenshots, 0);  // no request for an empty window
      continue;
    }
    EXPECT_EQ(std::pair(image->width, image->height), *c.expected);
    EXPECT_EQ(image->rgba.size(), static_cast<size_t>(image->width) * image->height * 4);
  }
}

// A part of the window (fractions of it) is captured at its own size, its
// longer side within the limit, and holds the whole picture's pixels there.
TEST(CapturerTest, PartOfTheWindow) {
  struct Case {
    const char* name;
    Rect part;
    double scale;
    int64_t maxSide;
    std::optional<std::pair<int32_t, int32_t>> expected;
  };
  const Case cases[] = {
      {"lower four fifths", {0, 0.2, 1, 0.8}, 1, 5000, std::pair{1440, 720}},
      {"retina, limited", {0, 0.2, 1, 0.8}, 2, 1440, std::pair{1440, 720}},
      {"right half, limited", {0.5, 0, 0.5, 1}, 1, 450, std::pair{360, 450}},
      {"beyond the window: cut at its edge", {0.75, 0.5, 0.5, 1}, 1, 5000, std::pair{360, 450}},
      {"outside the window", {1.2, 0, 0.5, 1}, 1, 5000, std::nullopt},
      {"empty", {0, 0.5, 1, 0}, 1, 5000, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimRig rig(timeline({window(7, {1440, 900}, c.scale)}));
    Capturer capturer(rig.platform.capture, rig.platform.clock);
    auto image = capturer.capture(7, c.maxSide, c.part);
    ASSERT_EQ(image.has_value(), c.expected.has_value());
    if (!image) continue;
    EXPECT_EQ(std::pair(image->width, image->height), *c.expected);
    ASSERT_EQ(image->rgba.size(), static_cast<size_t>(image->width) * image->height * 4);
    // The part's pixels are the whole picture's at the same scale.
    const int32_t fullW = static_cast<int32_t>(std::lround(image->width / std::min(c.part.width, 1 - c.part.x)));
    const int32_t fullH = static_cast<int32_t>(std::lround(image->height / std::min(c.part.height, 1 - c.part.y)));
    Image whole = sim::Sim::picture("pic", fullW, fullH);
    const int32_t left = static_cast<int32_t>(std::lround(c.part.x * fullW));
    const int32_t top = static_cast<int32_t>(std::lround(c.part.y * fullH));
    for (int32_t y : {0, image->height / 2, image->height - 1}) {
      for (int32_t x : {0, image->width / 2, image->width - 1}) {
        const size_t at = (static_cast<size_t>(y) * image->width + x) * 4;
        const size_t from = (static_cast<size_t>(top + y) * whole.width + left + x) * 4;
        EXPECT_EQ(image->rgba[at], whole.rgba[from]) << x << "," << y;
      }
    }
  }
}

TEST(CapturerTest, SnapshotIsReusedForFiveSeconds) {
  struct Case {
    double wait;
    int64_t snapshots;
  };
  for (const Case& c : {Case{5.0, 1}, Case{5.1, 2}}) {
    SCOPED_TRACE(c.wait);
    SimRig rig(timeline({window(7)}));
    Capturer capturer(rig.platform.capture, rig.platform.clock);
    ASSERT_TRUE(capturer.capture(7, 320));
    rig.sim.clock().advance(c.wait);
    ASSERT_TRUE(capturer.capture(7, 320));
    EXPECT_EQ(rig.sim.counts().snapshots, c.snapshots);
  }
}

TEST(CapturerTest, MissingWindowIsLookedUpOnceMore) {
  struct Case {
    const char* name;
    double age;
    int64_t extraFetches;
  };
  for (const Case& c : {Case{"fresh snapshot", 1, 1}, Case{"stale snapshot", 6, 2}}) {
    SCOPED_TRACE(c.name);
    SimRig rig(timeline({window(7)}));
    Capturer capturer(rig.platform.capture, rig.platform.clock);
    ASSERT_TRUE(capturer.capture(7, 320));
    rig.sim.clock().advance(c.age);
    int64_t before = rig.sim.counts().snapshots;
    EXPECT_FALSE(capturer.capture(99, 320));
    EXPECT_EQ(rig.sim.counts().snapshots - before, c.extraFetches);
  }
}

TEST(CapturerTest, NewWindowIsFoundInAFreshSnapshot) {
  // Window 8 appears at second 1, while the snapshot from second 0 is still fresh.
  SimRig rig(timeline({window(7), window(8, {800, 600}, 1, "other")}));
  Capturer capturer(rig.platform.capture, rig.platform.clock);
  ASSERT_TRUE(capturer.capture(7, 320));
  rig.sim.clock().advance(1);
  EXPECT_TRUE(capturer.capture(8, 320));
  EXPECT_EQ(rig.sim.counts().snapshots, 2);
}

TEST(CapturerTest, NoPermissionOrNoPicture) {
  json denied = timeline({window(7)});
  denied["screen"] = false;
  json noPicture = timeline({{{"pid", 501}, {"app", "App"}, {"window", 7}}});
  for (const json& sc : {denied, noPicture}) {
    SimRig rig(sc);
    Capturer capturer(rig.platform.capture, rig.platform.clock);
    EXPECT_FALSE(capturer.capture(7, 320));
  }
}

TEST(CapturerTest, FilterIsKeptWhileTheWindowStaysPut) {
  struct Case {
    const char* name;
    std::vector<json> fronts;  // one capture per step
    int64_t filters;
  };
  const Case cases[] = {
      {"unmoved", {window(7), window(7)}, 1},
      {"moved by one point", {window(7), window(7, {1440, 900}, 1, "pic", {1, 0})}, 2},
      {"resized", {window(7), window(7, {1441, 900})}, 2},
      {"A, B, A", {window(7), window(8), window(7)}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Six seconds apart, so that every capture sees a fresh snapshot of the frame.
    SimRig rig(timeline(c.fronts, json::object(), 6));
    Capturer capturer(rig.platform.capture, rig.platform.clock);
    for (const json& f : c.fronts) {
      ASSERT_TRUE(capturer.capture(f["window"].get<uint32_t>(), 320));
      rig.sim.clock().advance(6);
    }
    EXPECT_EQ(rig.sim.counts().filters, c.filters);
  }
}

TEST(CapturerTest, SlowCaptureIsDropped) {
  struct Case {
    double delay;
    bool delivered;
  };
  for (const Case& c : {Case{0, true}, Case{3.9, true}, Case{4.0, true}, Case{4.5, false}}) {
    SCOPED_TRACE(c.delay);
    SimRig rig(timeline({window(7)}, {{"captureDelay", c.delay}}));
    Capturer capturer(rig.platform.capture, rig.platform.clock);
    EXPECT_EQ(capturer.capture(7, 320).has_value(), c.delivered);
    EXPECT_EQ(rig.sim.counts().screenshots, 1);  // the slow one was taken, then dropped
  }
}

TEST(CapturerTest, EqualPicturesAreEqual) {
  SimRig rig(
      timeline({window(7, {1440, 900}, 1, "a"), window(7, {1440, 900}, 1, "a"), window(7, {1440, 900}, 1, "b")}));
  Capturer capturer(rig.platform.capture, rig.platform.clock);
  std::vector<Image> images;
  for (int i = 0; i < 3; ++i) {
    auto image = capturer.capture(7, 320);
    ASSERT_TRUE(image);
    images.push_back(std::move(*image));
    rig.sim.clock().advance(1);
  }
  EXPECT_EQ(images[0].rgba, images[1].rgba);
  EXPECT_NE(images[1].rgba, images[2].rgba);
}

// ---- withTimeout on real time ----------------------------------------------

class RealClock : public Clock {
 public:
  double now() override {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  }
  void sleep(double s) override { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }
};

TEST(WithTimeoutTest, QuickOperationWins) {
  RealClock clock;
  auto r = withTimeout<int>(clock, 10, [] { return std::optional<int>(42); });
  EXPECT_EQ(r, 42);
  auto none = withTimeout<int>(clock, 10, [] { return std::optional<int>(); });
  EXPECT_FALSE(none);
}

TEST(WithTimeoutTest, LateResultIsDroppedAndReleased) {
  struct Tracked {
    std::shared_ptr<std::atomic<bool>> released;
    ~Tracked() { released->store(true); }
  };
  RealClock clock;
  std::promise<void> release;
  std::shared_future<void> go = release.get_future().share();
  auto released = std::make_shared<std::atomic<bool>>(false);

  auto r = withTimeout<std::shared_ptr<Tracked>>(clock, 0.01, [go, released] {
    go.wait();  // held until the caller has given up
    auto value = std::make_shared<Tracked>();
    value->released = released;
    return std::optional(value);
  });
  EXPECT_FALSE(r);
  release.set_value();
  // The worker finishes on its own and lets go of its result.
  for (int i = 0; i < 10000 && !released->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(released->load());
}

}  // namespace
