// The AT-SPI backend against a real GTK 3 application on a private X desktop:
// the front window and the text walk run unchanged on top of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/atspi/desktop_support.h"
#include "screen/ax.h"
#include "support/temp_dir.h"

using atspitest::App;
using atspitest::backend;

namespace {

bool contains(const std::vector<std::string>& lines, const std::string& s) {
  return std::find(lines.begin(), lines.end(), s) != lines.end();
}

bool anyContains(const std::vector<std::string>& lines, const std::string& s) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(s) != std::string::npos; });
}

class AtspiGtk : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!atspitest::ensureDesktop(why)) GTEST_SKIP() << "no accessible desktop here: " << why;
  }

  // Starts the test application and waits until its window is readable and in front.
  std::unique_ptr<App> start(const std::string& title, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{title};
    args.insert(args.end(), extra.begin(), extra.end());
    auto app = std::make_unique<App>(atspitest::gtkApp(args));
    EXPECT_TRUE(app->waitForWindow(title)) << "the GTK application did not show up on the accessibility bus";
    atspitest::activate(app->pid());
    return app;
  }

  AXText readFront(atspitest::TestPlatform& tp, pid_t pid, bool isBrowser = false, int64_t maxNodes = 2500,
                   int64_t maxChars = 12000, double budget = 5.0) {
    auto fw = tp.front();
    EXPECT_TRUE(fw.has_value());
    if (!fw || !fw->axWindow) return {};
    EXPECT_EQ(fw->pid, pid);
    return AX::read(tp.platform().accessibility, tp.platform().clock, fw->axWindow, fw->pid, isBrowser, maxNodes,
                    maxChars, budget);
  }
};

TEST_F(AtspiGtk, FrontWindowAndItsTextLines) {
  auto app = start("Vesk Notes");
  if (HasFailure()) return;
  atspitest::TestPlatform tp;
  tp.desktop.front = app->pid();

  auto fw = tp.front();
  ASSERT_TRUE(fw.has_value());
  EXPECT_EQ(fw->pid, app->pid());
  EXPECT_EQ(fw->title, "Vesk Notes");
  ASSERT_TRUE(fw->axWindow);

  AXText t = AX::read(tp.platform().accessibility, tp.platform().clock, fw->axWindow, fw->pid, false, 2500, 12000, 5.0);
  for (const char* want : {"Quarterly planning notes", "First line of the notes", "Second line with café and 日本",
                           "Third line", "alice@example.com"}) {
    SCOPED_TRACE(want);
    EXPECT_TRUE(contains(t.lines, want));
  }
  // The password field and the menu bar are passed over, the button is a control label.
  EXPECT_FALSE(anyContains(t.lines, "hunter2"));
  EXPECT_FALSE(contains(t.lines, "Quit"));
  EXPECT_FALSE(contains(t.lines, "Send report"));
  EXPECT_TRUE(std::any_of(t.xnodes.begin(), t.xnodes.end(),
                          [](const XNode& n) { return n.role == "AXButton" && n.text == "Send report"; }));
  EXPECT_FALSE(t.truncated);
  EXPECT_FALSE(t.secureFocused);
  EXPECT_FALSE(t.privateBadge);
  EXPECT_FALSE(t.hasWebArea);
  EXPECT_GT(t.nodes, 5);
}

TEST_F(AtspiGtk, FocusedPasswordFieldIsSecureInput) {
  struct Case {
    const char* focus;
    bool secure;
  } cases[] = {{"password", true}, {"entry", false}, {"text", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.focus);
    std::string title = std::string("Focus ") + c.focus;
    auto app = start(title, {"--focus", c.focus});
    if (HasFailure()) return;
    atspitest::TestPlatform tp;
    tp.desktop.front = app->pid();
    // Focus moves once the window is active; wait for the application to say so.
    bool settled = atspitest::pollUntil(
        [&] {
          auto& ax = backend();
          AXElement focused = AX::element(ax, ax.application(app->pid()), "AXFocusedUIElement");
          return focused != nullptr;
        },
        20);
    EXPECT_TRUE(settled);
    AXText t = readFront(tp, app->pid());
    EXPECT_EQ(t.secureFocused, c.secure);
    EXPECT_FALSE(anyContains(t.lines, "hunter2"));
  }
}

TEST_F(AtspiGtk, PrivateChromeLabelMarksBrowserWindowsOnly) {
  auto app = start("Private Window", {"--private"});
  if (HasFailure()) return;
  atspitest::TestPlatform tp;
  tp.desktop.front = app->pid();
  struct Case {
    bool isBrowser;
    bool badge;
  } cases[] = {{true, true}, {false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.isBrowser);
    AXText t = readFront(tp, app->pid(), c.isBrowser);
    EXPECT_EQ(t.privateBadge, c.badge);
    EXPECT_TRUE(contains(t.lines, "Private browsing"));
  }
}

TEST_F(AtspiGtk, WalkLimitsOnALargeWindow) {
  auto app = start("Long List", {"--paragraphs", "3000"});
  if (HasFailure()) return;
  atspitest::TestPlatform tp;
  tp.desktop.front = app->pid();

  AXText byNodes = readFront(tp, app->pid(), false, 800, 1000000, 60.0);
  EXPECT_EQ(byNodes.nodes, 800);
  EXPECT_TRUE(byNodes.truncated);

  // Only the paragraphs in the scrolled view's window are read (the rest are
  // scrolled away), so the character limit is one that the shown text exceeds.
  AXText byChars = readFront(tp, app->pid(), false, 100000, 300, 60.0);
  EXPECT_TRUE(byChars.truncated);
  EXPECT_GE(byChars.chars, 300);
  EXPECT_LT(byChars.chars, 340);  // never more than the last line over

  AXText byTime = readFront(tp, app->pid(), false, 100000, 1000000, 0.0);
  EXPECT_TRUE(byTime.truncated);
  EXPECT_LT(byTime.nodes, 3000);
}

TEST_F(AtspiGtk, TextAttributesOfAMultiLineView) {
  auto app = start("Text Attributes");
  if (HasFailure()) return;
  auto& ax = backend();
  AXElement win = AX::element(ax, ax.application(app->pid()), "AXFocusedWindow");
  ASSERT_TRUE(win);
  // Find the text area depth-first.
  AXElement area;
  std::vector<AXElement> stack{win};
  while (!stack.empty() && !area) {
    AXElement e = stack.back();
    stack.pop_back();
    auto v = ax.copyMultiple(e, {"AXRole", "AXChildren"});
    if (!v) continue;
    if (auto* r = std::get_if<std::string>(&(*v)[0]); r && *r == "AXTextArea") area = e;
    if (auto* kids = std::get_if<std::vector<AXElement>>(&(*v)[1]))
      stack.insert(stack.end(), kids->begin(), kids->end());
  }
  ASSERT_TRUE(area) << "no AXTextArea in the window";
  const std::string whole = "First line of the notes\nSecond line with café and 日本\nThird line";
  EXPECT_EQ(std::get<std::string>(ax.copy(area, "AXValue")), whole);
  // Counts are in code points, as AT-SPI offsets are.
  EXPECT_EQ(std::get<int64_t>(ax.copy(area, "AXNumberOfCharacters")), 63);
  AXValue part = ax.copyParameterized(area, "AXStringForRange", AXRange{6, 4});
  EXPECT_EQ(std::get<std::string>(part), "line");
  AXValue visible = ax.copy(area, "AXVisibleCharacterRange");
  ASSERT_TRUE(std::holds_alternative<AXRange>(visible));
  EXPECT_EQ(std::get<AXRange>(visible).location, 0);
  EXPECT_EQ(std::get<AXRange>(visible).length, 63);
  // A range past the end gives nothing rather than garbage.
  EXPECT_FALSE(std::holds_alternative<std::string>(ax.copyParameterized(area, "AXStringForRange", AXRange{-1, 4})));
}

TEST_F(AtspiGtk, FocusedApplicationAndPid) {
  auto first = start("First App");
  auto second = start("Second App");
  if (HasFailure()) return;
  auto& ax = backend();
  for (App* app : {first.get(), second.get()}) {
    SCOPED_TRACE(app->pid());
    atspitest::activate(app->pid());
    bool named = atspitest::pollUntil(
        [&] { return ax.pid(AX::element(ax, ax.systemWide(), "AXFocusedApplication")) == app->pid(); }, 20);
    EXPECT_TRUE(named);
    EXPECT_EQ(ax.pid(ax.application(app->pid())), app->pid());
    // The same window as the Wayland session's last front-window source sees it.
    const auto active = ax.activeWindow();
    ASSERT_TRUE(active);
    EXPECT_EQ(active->pid, app->pid());
    EXPECT_EQ(active->title, app == first.get() ? "First App" : "Second App");
    EXPECT_FALSE(active->application.empty());
  }
  // An unknown process has an empty application element whose requests give nothing.
  AXElement none = ax.application(999999);
  ASSERT_TRUE(none);
  EXPECT_EQ(ax.pid(none), 0);
  EXPECT_FALSE(ax.copyMultiple(none, {"AXRole"}).has_value());
  EXPECT_TRUE(std::holds_alternative<std::monostate>(ax.copy(none, "AXTitle")));
}

// An application whose bus name vanishes while the backend first meets it (an
// office suite restarting itself on a new profile does so as it comes up): the
// backend passes it over and goes on reading the others.
TEST_F(AtspiGtk, ApplicationThatVanishesWhileMetIsPassedOver) {
  testsupport::TempDir dir("vesk-vanishing");
  const std::string ready = dir.path() + "/ready";
  App gone(atspitest::vanishingApp(ready, "Vanishing"));
  ASSERT_TRUE(atspitest::pollUntil([&] { return std::ifstream(ready).good(); }, 20))
      << "the vanishing application did not register";
  auto& ax = backend();
  // Meeting it asks for its toolkit, which is what makes it go.
  ax.application(gone.pid());
  EXPECT_TRUE(atspitest::pollUntil(
      [&] {
        char s = atspitest::processState(gone.pid());
        return s == 'Z' || s == '?';
      },
      10))
      << "the application was not asked for its toolkit";
  EXPECT_EQ(ax.pid(ax.application(gone.pid())), 0);

  auto app = start("After The Gone");
  if (HasFailure()) return;
  atspitest::TestPlatform tp;
  tp.desktop.front = app->pid();
  AXText t = readFront(tp, app->pid());
  EXPECT_TRUE(contains(t.lines, "Quarterly planning notes"));
}

TEST_F(AtspiGtk, WakeSetsAndRestoresTheSessionStatus) {
  auto app = start("Wake Me");
  if (HasFailure()) return;
  auto before = atspitest::a11yStatus("IsEnabled");
  auto beforeReader = atspitest::a11yStatus("ScreenReaderEnabled");
  ASSERT_TRUE(before.has_value() && beforeReader.has_value()) << "org.a11y.Status not readable";

  atspitest::TestPlatform tp;
  tp.desktop.front = app->pid();
  tp.desktop.bundle = "chromium";  // a browser: both wake attributes are asked for
  std::set<int32_t> woken;
  ASSERT_TRUE(AX::front(tp.platform().accessibility, tp.platform().desktop, true, woken).has_value());
  EXPECT_EQ(woken.count(app->pid()), 1u);
  EXPECT_EQ(atspitest::a11yStatus("IsEnabled"), std::optional<bool>(true));
  // The screen reader switch is never touched: desktops start a screen reader on it.
  EXPECT_EQ(atspitest::a11yStatus("ScreenReaderEnabled"), beforeReader);

  AX::unwake(tp.platform().accessibility, woken);
  EXPECT_TRUE(woken.empty());
  EXPECT_EQ(atspitest::a11yStatus("IsEnabled"), before);
  EXPECT_EQ(atspitest::a11yStatus("ScreenReaderEnabled"), beforeReader);
}

// A backend that ends without being asked to unwake (the engine's orderly end
// destroys it) still puts the session's status back; the screen reader switch
// stays as it was throughout.
TEST_F(AtspiGtk, WakeIsUndoneWhenTheBackendEnds) {
  auto app = start("Wake And Go");
  if (HasFailure()) return;
  ASSERT_TRUE(atspitest::a11yStatus("IsEnabled").has_value()) << "org.a11y.Status not readable";
  // From a known starting point: off, as on a desktop without assistive tools.
  ASSERT_EQ(std::system("dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus "
                        "org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:IsEnabled "
                        "variant:boolean:false >/dev/null 2>&1"),
            0);
  auto reader = atspitest::a11yStatus("ScreenReaderEnabled");
  {
    AtspiAccessibility own;
    ASSERT_TRUE(own.trusted());
    own.setBool(own.application(app->pid()), "AXEnhancedUserInterface", true);
    own.setBool(own.application(app->pid()), "AXManualAccessibility", true);
    EXPECT_EQ(atspitest::a11yStatus("IsEnabled"), std::optional<bool>(true));
    EXPECT_EQ(atspitest::a11yStatus("ScreenReaderEnabled"), reader);
  }
  EXPECT_EQ(atspitest::a11yStatus("IsEnabled"), std::optional<bool>(false));
  EXPECT_EQ(atspitest::a11yStatus("ScreenReaderEnabled"), reader);
}

// An application that stops answering in the middle of a walk costs the walk
// its budget, not a timeout per element: the walk comes back while the
// application is still stopped, with the text read before it stopped.
TEST_F(AtspiGtk, WalkReturnsWhileTheApplicationIsStopped) {
  auto app = start("Stopped Midway", {"--paragraphs", "3000"});
  if (HasFailure()) return;
  atspitest::TestPlatform tp;
  tp.desktop.front = app->pid();
  auto fw = tp.frontWithin();
  ASSERT_TRUE(fw && fw->axWindow);

  atspitest::StoppingAccessibility stopping(backend(), app->pid());
  // Only the paragraphs in the scrolled view are read: stop while some of them
  // are still to come, so that the walk has shown text left to ask for.
  stopping.beforeElement = 18;
  const atspitest::StoppedWalk walk = atspitest::walkWhileStopping(stopping, [&] {
    return AX::read(stopping, tp.platform().clock, fw->axWindow, fw->pid, false, 100000, 1000000, 2.0);
  });
  const AXText& t = walk.text;

  EXPECT_TRUE(stopping.stopped());
  EXPECT_FALSE(walk.rescued) << "the walk waited for the application";
  EXPECT_EQ(walk.state, 'T');
  EXPECT_TRUE(t.truncated) << t.nodes << " nodes, " << t.lines.size() << " lines, " << t.ms << " ms";
  EXPECT_TRUE(contains(t.lines, "Quarterly planning notes"));
  EXPECT_TRUE(contains(t.lines, "Paragraph 0 of the long list"));
  EXPECT_FALSE(contains(t.lines, "Paragraph 2999 of the long list"));

  // Once the application runs again, so do walks.
  AXText again =
      AX::read(tp.platform().accessibility, tp.platform().clock, fw->axWindow, fw->pid, false, 100000, 1000000, 60.0);
  EXPECT_TRUE(contains(again.lines, "Paragraph 3 of the long list"));
  EXPECT_FALSE(contains(again.lines, "Paragraph 2999 of the long list"));  // scrolled away
}

}  // namespace
