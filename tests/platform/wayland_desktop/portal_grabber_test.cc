// The portal grabber against a stand-in ScreenCast portal on a private session
// bus and a private PipeWire daemon whose monitor streams the test plays: the
// consent and restore-token flow, the pictures cropped from the streams, and
// the ways a cast ends.
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/linux/wayland/grabbers.h"
#include "platform/wayland_desktop/dbus_desktop_support.h"
#include "platform/wayland_desktop/portal_support.h"

namespace {

using portaltest::Monitor;
using portaltest::Portal;
using portaltest::Producer;
using wayland::PortalGrabber;
using wayland::Toplevel;

// Colours as 0xRRGGBB.
constexpr uint32_t kRed = 0xff0000, kGreen = 0x00ff00, kBlue = 0x0000ff, kWhite = 0xffffff;
constexpr uint32_t kCyan = 0x00ffff, kMagenta = 0xff00ff, kYellow = 0xffff00, kGrey = 0x808080;

// What done() and the ended callback were called with.
struct Calls {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<ScreenCastAnswer> answers;
  std::vector<std::string> ended;

  ScreenCastAnswer waitAnswer(size_t n) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(30), [&] { return answers.size() >= n; });
    return answers.size() >= n ? answers[n - 1] : ScreenCastAnswer{false, "", "no answer came"};
  }
  std::optional<std::string> waitEnded() {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(30), [&] { return !ended.empty(); });
    return ended.empty() ? std::nullopt : std::optional<std::string>(ended.front());
  }
};

Toplevel windowAt(double x, double y, double w, double h) {
  Toplevel t;
  t.pid = 1;
  t.rect = Rect{x, y, w, h};
  t.focused = true;
  return t;
}

uint32_t pixel(const Image& image, int32_t x, int32_t y) {
  const uint8_t* p = &image.rgba[(static_cast<size_t>(y) * image.width + x) * 4];
  return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
}

// Monitor A: 200 x 100 logical at the origin, one pixel each. Monitor B: to
// its right, 200 x 100 logical shown in 300 x 150 pixels (a scale of 1.5).
std::vector<Monitor> twoMonitors() {
  return {Monitor{200, 100, Rect{0, 0, 200, 100}, portaltest::quadrants(200, 100, kRed, kGreen, kBlue, kWhite)},
          Monitor{300, 150, Rect{200, 0, 200, 100}, portaltest::quadrants(300, 150, kCyan, kMagenta, kYellow, kGrey)}};
}

class PortalGrabberTest : public ::testing::Test {
 protected:
  // Empty when everything runs; else why the test is skipped.
  std::string start(const std::vector<Monitor>& monitors, uint32_t sourceTypes = 1 | 2) {
    std::string why;
    desktop_ = dbustest::Desktop::start(dbustest::Shell::kNone, &why);
    if (!desktop_) return why;
    if (!portaltest::startPipeWire(*desktop_, &pipewire_, &why)) return why;
    producer_ = Producer::start(monitors, &why);
    if (!producer_) return why;
    std::vector<Portal::Stream> streams;
    for (size_t i = 0; i < monitors.size(); ++i) streams.push_back({producer_->node(i), monitors[i].area});
    portal_ = std::make_unique<Portal>();
    if (!portal_->start(streams, sourceTypes)) return "the stand-in portal cannot take its name";
    return "";
  }

  std::unique_ptr<PortalGrabber> make() {
    auto g = wayland::makePortalGrabber();
    if (g) {
      g->setEnded([this](const std::string& why) {
        std::lock_guard lock(calls_.mutex);
        calls_.ended.push_back(why);
        calls_.changed.notify_all();
      });
    }
    return g;
  }

  ScreenCastAnswer open(PortalGrabber& g, const std::string& token) {
    size_t n;
    {
      std::lock_guard lock(calls_.mutex);
      n = calls_.answers.size() + 1;
    }
    g.open(token, [this](const ScreenCastAnswer& a) {
      std::lock_guard lock(calls_.mutex);
      calls_.answers.push_back(a);
      calls_.changed.notify_all();
    });
    return calls_.waitAnswer(n);
  }

  // The first picture of `window` once the streams deliver one.
  std::optional<Image> grabSoon(PortalGrabber& g, const Toplevel& window, int32_t w, int32_t h) {
    std::optional<Image> image;
    dbustest::waitUntil([&] { return (image = g.grab(window, w, h)).has_value(); }, 20);
    return image;
  }

  std::unique_ptr<dbustest::Desktop> desktop_;
  pid_t pipewire_ = -1;
  std::unique_ptr<Producer> producer_;
  std::unique_ptr<Portal> portal_;
  Calls calls_;
};

TEST_F(PortalGrabberTest, AsksOnceThenRestoresWithEachHandedBackToken) {
  if (auto why = start(twoMonitors()); !why.empty()) GTEST_SKIP() << why;
  auto g = make();
  ASSERT_TRUE(g);
  EXPECT_EQ(g->name(), "portal");
  EXPECT_FALSE(g->available());

  // No token: the portal asks, the user grants, a token comes back.
  const ScreenCastAnswer first = open(*g, "");
  ASSERT_TRUE(first.ok) << first.why;
  EXPECT_FALSE(first.token.empty());
  EXPECT_EQ(portal_->asks(), 1);
  const auto sel = portal_->selected();
  EXPECT_EQ(sel.types, 1u);  // monitors
  EXPECT_TRUE(sel.multiple);
  EXPECT_EQ(sel.cursorMode, 1u);  // hidden
  EXPECT_EQ(sel.persistMode, 2u);
  EXPECT_TRUE(sel.restoreToken.empty());
  EXPECT_TRUE(g->available());

  // The handed-back token starts the next session without asking, and a new
  // token replaces it. The open session closes first.
  const ScreenCastAnswer second = open(*g, first.token);
  ASSERT_TRUE(second.ok) << second.why;
  EXPECT_EQ(portal_->asks(), 1);
  EXPECT_EQ(portal_->selected().restoreToken, first.token);
  EXPECT_FALSE(second.token.empty());
  EXPECT_NE(second.token, first.token);
  EXPECT_GE(portal_->closes(), 1);

  // A used token, or one the portal never gave, makes it ask again.
  struct Case {
    std::string token;
    int asks;
  } cases[] = {{first.token, 2}, {"never-handed-out", 3}};
  for (const auto& c : cases) {
    const ScreenCastAnswer a = open(*g, c.token);
    EXPECT_TRUE(a.ok) << a.why;
    EXPECT_EQ(portal_->asks(), c.asks) << c.token;
  }
  EXPECT_TRUE(g->available());
  // Closing a session at our request is no end to report.
  EXPECT_TRUE(calls_.ended.empty());
}

TEST_F(PortalGrabberTest, RefusalsAnswerNotOk) {
  if (auto why = start(twoMonitors()); !why.empty()) GTEST_SKIP() << why;
  auto g = make();
  ASSERT_TRUE(g);
  struct Case {
    Portal::Ask ask;
    const char* why;
  } cases[] = {{Portal::Ask::kCancel, "denied"}, {Portal::Ask::kFail, "the portal failed"}};
  for (const auto& c : cases) {
    portal_->ask = c.ask;
    const ScreenCastAnswer a = open(*g, "");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.why, c.why);
    EXPECT_TRUE(a.token.empty());
    EXPECT_FALSE(g->available());
    EXPECT_FALSE(g->grab(windowAt(0, 0, 100, 50), 10, 10));
  }
}

TEST_F(PortalGrabberTest, NoGrabberWithoutAScreenCastPortalForMonitors) {
  std::string why;
  auto desktop = dbustest::Desktop::start(dbustest::Shell::kNone, &why);
  if (!desktop) GTEST_SKIP() << why;
  // Nobody owns the portal's name.
  EXPECT_FALSE(wayland::makePortalGrabber());
  // A portal that casts windows only.
  Portal windowsOnly;
  ASSERT_TRUE(windowsOnly.start({}, 2));
  EXPECT_FALSE(wayland::makePortalGrabber());
}

TEST_F(PortalGrabberTest, GrabsCropTheWindowFromTheStreamItLiesOn) {
  if (auto why = start(twoMonitors()); !why.empty()) GTEST_SKIP() << why;
  auto g = make();
  ASSERT_TRUE(g);
  ASSERT_TRUE(open(*g, "").ok);
  struct Case {
    const char* what;
    Rect window;
    int32_t width, height;
    // Expected colours at the picture's corners: top left, bottom right.
    uint32_t topLeft, bottomRight;
  } cases[] = {
      {"A's top left quadrant", {0, 0, 100, 50}, 40, 20, kRed, kRed},
      {"A's bottom right quadrant", {100, 50, 100, 50}, 40, 20, kWhite, kWhite},
      {"B's top right quadrant, at 1.5 pixels a point", {300, 0, 100, 50}, 30, 15, kMagenta, kMagenta},
      {"the middle of B across its quadrants", {250, 20, 100, 60}, 4, 2, kCyan, kGrey},
      {"mostly on B: the part on A is black", {180, 0, 100, 50}, 10, 5, 0x000000, kCyan},
      {"enlarged past the stream's pixels", {0, 50, 10, 10}, 64, 64, kBlue, kBlue},
  };
  for (const auto& c : cases) {
    auto image = grabSoon(*g, windowAt(c.window.x, c.window.y, c.window.width, c.window.height), c.width, c.height);
    ASSERT_TRUE(image) << c.what;
    EXPECT_EQ(image->width, c.width) << c.what;
    EXPECT_EQ(image->height, c.height) << c.what;
    ASSERT_EQ(image->rgba.size(), static_cast<size_t>(c.width) * c.height * 4) << c.what;
    EXPECT_EQ(pixel(*image, 0, 0), c.topLeft) << c.what;
    EXPECT_EQ(pixel(*image, c.width - 1, c.height - 1), c.bottomRight) << c.what;
  }
  // Off every stream, or without a rectangle: no picture.
  EXPECT_FALSE(g->grab(windowAt(1000, 1000, 50, 50), 10, 10));
  Toplevel noRect = windowAt(0, 0, 1, 1);
  noRect.rect.reset();
  EXPECT_FALSE(g->grab(noRect, 10, 10));
  EXPECT_FALSE(g->grab(windowAt(0, 0, 100, 50), 0, 10));
}

TEST_F(PortalGrabberTest, SeesAChangedPictureAndKeepsTheLastOneWhenFramesStop) {
  if (auto why = start({twoMonitors()[0]}); !why.empty()) GTEST_SKIP() << why;
  auto g = make();
  ASSERT_TRUE(g);
  ASSERT_TRUE(open(*g, "").ok);
  const Toplevel window = windowAt(0, 0, 100, 50);
  auto image = grabSoon(*g, window, 8, 8);
  ASSERT_TRUE(image);
  EXPECT_EQ(pixel(*image, 4, 4), kRed);

  producer_->setPicture(0, portaltest::quadrants(200, 100, kYellow, kGreen, kBlue, kWhite));
  EXPECT_TRUE(dbustest::waitUntil(
      [&] {
        auto now = g->grab(window, 8, 8);
        return now && pixel(*now, 4, 4) == kYellow;
      },
      20));

  // An unchanged screen sends nothing; the frame held is still there.
  producer_->setSending(false);
  const uint64_t sent = producer_->sent(0);
  for (int i = 0; i < 3; ++i) {
    auto again = g->grab(window, 8, 8);
    ASSERT_TRUE(again);
    EXPECT_EQ(pixel(*again, 4, 4), kYellow);
  }
  EXPECT_EQ(producer_->sent(0), sent);
}

enum class End { kPortalClosed, kProducerGone, kPipeWireGone };

class PortalEndTest : public PortalGrabberTest, public ::testing::WithParamInterface<End> {};

TEST_P(PortalEndTest, AnEndedCastIsReportedAndGivesNoPictures) {
  if (auto why = start({twoMonitors()[0]}); !why.empty()) GTEST_SKIP() << why;
  auto g = make();
  ASSERT_TRUE(g);
  ASSERT_TRUE(open(*g, "").ok);
  const Toplevel window = windowAt(0, 0, 100, 50);
  ASSERT_TRUE(grabSoon(*g, window, 8, 8));
  switch (GetParam()) {
    case End::kPortalClosed:
      portal_->closeSession();
      break;
    case End::kProducerGone:
      producer_->remove(0);
      break;
    case End::kPipeWireGone:
      kill(pipewire_, SIGKILL);
      break;
  }
  const auto why = calls_.waitEnded();
  ASSERT_TRUE(why);
  EXPECT_EQ(*why, "the screen cast ended");
  EXPECT_FALSE(g->available());
  EXPECT_FALSE(g->grab(window, 8, 8));
  std::lock_guard lock(calls_.mutex);
  EXPECT_EQ(calls_.ended.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Ends, PortalEndTest,
                         ::testing::Values(End::kPortalClosed, End::kProducerGone, End::kPipeWireGone));

TEST_F(PortalGrabberTest, AnOpenWaitingOnTheDialogIsWithdrawnByTheNextOrByClosing) {
  if (auto why = start({twoMonitors()[0]}); !why.empty()) GTEST_SKIP() << why;
  auto g = make();
  ASSERT_TRUE(g);
  portal_->ask = Portal::Ask::kHold;
  g->open("", [this](const ScreenCastAnswer& a) {
    std::lock_guard lock(calls_.mutex);
    calls_.answers.push_back(a);
    calls_.changed.notify_all();
  });
  ASSERT_TRUE(dbustest::waitUntil([&] { return portal_->asks() == 1; }, 20));
  // The dialog is up; a second open replaces the first, which answers not ok.
  portal_->ask = Portal::Ask::kGrant;
  g->open("", [this](const ScreenCastAnswer& a) {
    std::lock_guard lock(calls_.mutex);
    calls_.answers.push_back(a);
    calls_.changed.notify_all();
  });
  const ScreenCastAnswer second = calls_.waitAnswer(2);
  const ScreenCastAnswer first = calls_.waitAnswer(1);
  EXPECT_FALSE(first.ok);
  EXPECT_FALSE(first.why.empty());
  EXPECT_TRUE(second.ok) << second.why;

  // The grabber going while the dialog is up answers the open at once.
  portal_->ask = Portal::Ask::kHold;
  g->open("", [this](const ScreenCastAnswer& a) {
    std::lock_guard lock(calls_.mutex);
    calls_.answers.push_back(a);
    calls_.changed.notify_all();
  });
  ASSERT_TRUE(dbustest::waitUntil([&] { return portal_->asks() == 3; }, 20));
  g.reset();
  std::lock_guard lock(calls_.mutex);
  ASSERT_EQ(calls_.answers.size(), 3u);
  EXPECT_FALSE(calls_.answers[2].ok);
}

TEST_F(PortalGrabberTest, GrabsRacingTheCastsEndDoNotCrash) {
  if (auto why = start(twoMonitors()); !why.empty()) GTEST_SKIP() << why;
  auto g = make();
  ASSERT_TRUE(g);
  ASSERT_TRUE(open(*g, "").ok);
  ASSERT_TRUE(grabSoon(*g, windowAt(0, 0, 100, 50), 8, 8));
  std::atomic<bool> stop{false};
  std::atomic<int> pictures{0};
  std::vector<std::thread> grabbers;
  for (int t = 0; t < 3; ++t) {
    grabbers.emplace_back([&, t] {
      const Toplevel window = windowAt(t * 120.0, 0, 150, 80);
      while (!stop) {
        if (g->grab(window, 64, 32)) ++pictures;
      }
    });
  }
  // Reopen (closing the running session), then the portal ends the new one.
  EXPECT_TRUE(open(*g, "").ok);
  portal_->closeSession();
  EXPECT_TRUE(calls_.waitEnded());
  EXPECT_TRUE(open(*g, "").ok);
  // The grabs go on through all of it and see the last session's pictures.
  const int before = pictures.load();
  EXPECT_TRUE(dbustest::waitUntil([&] { return pictures.load() > before; }, 20));
  stop = true;
  for (auto& t : grabbers) t.join();
  g.reset();
}

}  // namespace
