// A Wayland session asks its compositor's sources, in order, each made when
// it answers and again on the back-off when it goes; an X11 session does not.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>

#include "platform/linux/session/desktop_session.h"

namespace {

using wayland::FrontSource;
using wayland::IdleSource;
using wayland::Toplevel;

struct World {
  double now = 100;
  bool kwinUp = false;  // the KWin script's service answers
  int kwinMade = 0;     // attempts to make it
  bool kwinAlive = true;
};

class FakeKWin : public FrontSource {
 public:
  explicit FakeKWin(World& w) : w_(w) {}
  std::string name() const override { return "kwin"; }
  bool available() override { return w_.kwinAlive; }
  std::optional<Toplevel> front() override {
    Toplevel t;
    t.pid = getpid();
    t.appId = "org.kde.kate";
    t.focused = true;
    return t;
  }

 private:
  World& w_;
};

class FakeIdle : public IdleSource {
 public:
  std::string name() const override { return "mutter"; }
  bool available() override { return true; }
  std::optional<double> secondsSinceLastInput() override { return 42; }
};

session::DesktopSession::Options options(World& w, bool wayland) {
  session::DesktopSession::Options o;
  o.accessibility = false;
  o.display = ":9999";  // no X server: nothing may come from X11 on either session
  o.now = [&w] { return w.now; };
  o.wayland = wayland;
  o.frontSources = {{"sway", [] { return nullptr; }}, {"kwin", [&w]() -> std::unique_ptr<FrontSource> {
                                                         ++w.kwinMade;
                                                         if (!w.kwinUp) return nullptr;
                                                         w.kwinAlive = true;
                                                         return std::make_unique<FakeKWin>(w);
                                                       }}};
  o.idleSources = {{"mutter", [] { return std::make_unique<FakeIdle>(); }}};
  return o;
}

TEST(SessionSelection, WaylandAsksItsSourcesOnTheBackOff) {
  World w;
  session::DesktopSession s(options(w, true));
  Desktop& d = s.desktop();

  EXPECT_EQ(d.frontmostPid(), 0) << "KWin's service has not answered yet";
  EXPECT_EQ(w.kwinMade, 1);
  EXPECT_EQ(d.frontmostPid(), 0);
  EXPECT_EQ(w.kwinMade, 1) << "not tried again before the back-off allows";

  w.kwinUp = true;
  w.now += 1;
  EXPECT_EQ(d.frontmostPid(), getpid());
  const auto app = d.application(getpid());
  ASSERT_TRUE(app);
  EXPECT_EQ(app->bundle, "org.kde.kate");
  EXPECT_EQ(d.secondsSinceLastInput(), 42) << "from the compositor, never XScreenSaver";

  // The service goes away: dropped, and made again after the back-off.
  w.kwinAlive = false;
  EXPECT_EQ(d.frontmostPid(), 0);
  const int made = w.kwinMade;
  w.now += 1;
  EXPECT_EQ(d.frontmostPid(), getpid());
  EXPECT_EQ(w.kwinMade, made + 1);

  const auto report = d.sessionReport();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->session, "wayland");
  EXPECT_EQ(report->front, std::vector<std::string>{"kwin"});
  EXPECT_EQ(report->idle, std::vector<std::string>{"mutter"});
  EXPECT_TRUE(d.screenCaptureAllowed()) << "a display is named: XWayland windows can be captured";
}

TEST(SessionSelection, X11SessionLeavesTheWaylandSourcesAlone) {
  World w;
  w.kwinUp = true;
  session::DesktopSession s(options(w, false));
  Desktop& d = s.desktop();
  EXPECT_EQ(d.frontmostPid(), 0);
  EXPECT_EQ(d.secondsSinceLastInput(), 0);
  EXPECT_EQ(w.kwinMade, 0);
  const auto report = d.sessionReport();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->session, "x11");
  EXPECT_TRUE(report->front.empty());
}

}  // namespace
