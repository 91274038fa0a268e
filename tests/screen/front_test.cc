#include <gtest/gtest.h>

#include <set>

#include "screen/ax.h"
#include "screen/sim_rig.h"

namespace {

using nlohmann::json;
using sim::SetCall;
using testing_rig::oneWindow;
using testing_rig::SimRig;

json chrome(int pid = 501) {
  return {{"pid", pid}, {"bundle", "com.google.chrome"}, {"app", "Google Chrome"}, {"title", "Inbox"}, {"window", 7}};
}

TEST(FrontTest, ReadsTheFrontWindow) {
  SimRig rig(oneWindow(chrome()));
  std::set<int32_t> woken;
  auto w = AX::front(rig.platform.accessibility, rig.platform.desktop, false, woken);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->pid, 501);
  EXPECT_EQ(w->bundle, "com.google.chrome");
  EXPECT_EQ(w->app, "Google Chrome");
  EXPECT_EQ(w->title, "Inbox");
  EXPECT_EQ(w->windowID, 7u);
  ASSERT_TRUE(w->axWindow);
  EXPECT_EQ(AX::string(rig.platform.accessibility, w->axWindow, "AXRole"), "AXWindow");
}

TEST(FrontTest, WhichProcessAndName) {
  struct Case {
    const char* name;
    json front;
    bool ax;
    std::optional<int32_t> pid;  // absent: no front window
    std::string app, bundle;
    bool hasAXWindow;
  };
  const Case cases[] = {
      // Focused application reports pid 0: the workspace's frontmost is used.
      {"focused app pid 0",
       {{"pid", 501}, {"app", "Notes"}, {"bundle", "com.apple.Notes"}, {"axPid", 0}},
       true,
       501,
       "Notes",
       "com.apple.Notes",
       true},
      // No focused-application element at all: the same.
      {"no focused app", {{"pid", 501}, {"app", "Notes"}, {"axPid", nullptr}}, true, 501, "Notes", "", true},
      // The focused application wins over the workspace when it names a process.
      {"focused app elsewhere", {{"pid", 501}, {"app", "Notes"}, {"axPid", 777}}, true, std::nullopt, "", "", false},
      {"bundle without name", {{"pid", 501}, {"bundle", "com.example.x"}}, true, 501, "", "com.example.x", true},
      {"neither name nor bundle", {{"pid", 501}}, true, std::nullopt, "", "", false},
      {"not trusted", {{"pid", 501}, {"app", "Notes"}}, false, 501, "Notes", "", false},
      {"no window element", {{"pid", 501}, {"app", "Notes"}, {"tree", nullptr}}, true, 501, "Notes", "", false},
      {"main window only", {{"pid", 501}, {"app", "Notes"}, {"focusedWindow", false}}, true, 501, "Notes", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json sc = oneWindow(c.front);
    sc["ax"] = c.ax;
    SimRig rig(sc);
    std::set<int32_t> woken;
    auto w = AX::front(rig.platform.accessibility, rig.platform.desktop, true, woken);
    ASSERT_EQ(w.has_value(), c.pid.has_value());
    if (!w) continue;
    EXPECT_EQ(w->pid, *c.pid);
    EXPECT_EQ(w->app, c.app);
    EXPECT_EQ(w->bundle, c.bundle);
    EXPECT_EQ(w->axWindow != nullptr, c.hasAXWindow);
  }
}

TEST(FrontTest, NoFrontApplication) {
  SimRig rig(json{{"steps", {{{"at", 0}, {"front", nullptr}}}}});
  std::set<int32_t> woken;
  EXPECT_FALSE(AX::front(rig.platform.accessibility, rig.platform.desktop, true, woken));
  EXPECT_TRUE(woken.empty());
}

TEST(FrontTest, WakesEachProcessOnce) {
  struct Case {
    const char* name;
    std::string bundle;
    bool wake;
    std::vector<SetCall> expected;
  };
  const Case cases[] = {
      {"browser",
       "com.google.chrome",
       true,
       {{501, "AXManualAccessibility", true}, {501, "AXEnhancedUserInterface", true}}},
      {"safari", "com.apple.safari", true, {{501, "AXManualAccessibility", true}}},
      {"safari, capitals", "com.apple.Safari", true, {{501, "AXManualAccessibility", true}}},
      {"not a browser", "com.apple.Notes", true, {{501, "AXManualAccessibility", true}}},
      {"wake off", "com.google.chrome", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimRig rig(oneWindow({{"pid", 501}, {"bundle", c.bundle}}));
    std::set<int32_t> woken;
    ASSERT_TRUE(AX::front(rig.platform.accessibility, rig.platform.desktop, c.wake, woken));
    ASSERT_TRUE(
        AX::front(rig.platform.accessibility, rig.platform.desktop, c.wake, woken));  // a second look sets nothing
    EXPECT_EQ(rig.sim.setCalls(), c.expected);
    EXPECT_EQ(woken.size(), c.wake ? 1u : 0u);
  }
}

TEST(FrontTest, WithoutTrustNothingIsWoken) {
  json sc = oneWindow(chrome());
  sc["ax"] = false;
  SimRig rig(sc);
  std::set<int32_t> woken;
  auto w = AX::front(rig.platform.accessibility, rig.platform.desktop, true, woken);
  ASSERT_TRUE(w);
  EXPECT_TRUE(rig.sim.setCalls().empty());
  EXPECT_TRUE(woken.empty());
  EXPECT_EQ(w->title, "Inbox");  // from the window list
}

TEST(FrontTest, UnwakeRestoresEveryProcess) {
  json steps = json::array();
  int at = 0;
  for (int pid : {501, 502, 503}) {
    json front = {{"pid", pid}, {"bundle", pid == 501 ? "com.google.chrome" : "com.x"}};
    steps.push_back({{"at", at++}, {"front", front}});
  }
  SimRig rig(json{{"steps", steps}});
  std::set<int32_t> woken;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(AX::front(rig.platform.accessibility, rig.platform.desktop, true, woken));
    rig.sim.clock().advance(1);
  }
  ASSERT_EQ(woken, (std::set<int32_t>{501, 502, 503}));
  size_t before = rig.sim.setCalls().size();
  AX::unwake(rig.platform.accessibility, woken);
  EXPECT_TRUE(woken.empty());
  std::vector<SetCall> calls = rig.sim.setCalls();
  std::vector<SetCall> restore(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end());
  std::vector<SetCall> expected;
  for (int pid : {501, 502, 503}) {
    expected.push_back({pid, "AXEnhancedUserInterface", false});
    expected.push_back({pid, "AXManualAccessibility", false});
  }
  EXPECT_EQ(restore, expected);

  // Met again after the restore: woken again.
  ASSERT_TRUE(AX::front(rig.platform.accessibility, rig.platform.desktop, true, woken));
  EXPECT_EQ(woken, (std::set<int32_t>{503}));
  EXPECT_EQ(rig.sim.setCalls().back(), (SetCall{503, "AXManualAccessibility", true}));
}

TEST(FrontTest, ChoosesTheWindowNumber) {
  struct Case {
    const char* name;
    json tree;  // the accessibility window; its title is what AX reports
    json windows;
    std::optional<uint32_t> windowID;
    std::string title;
  };
  const json untitled = {{"role", "AXWindow"}, {"title", ""}};
  const json titled = {{"role", "AXWindow"}, {"title", "AX title"}};
  const Case cases[] = {
      {"120 wide is too small",
       untitled,
       {{{"pid", 501}, {"size", {120, 500}}, {"window", 1}, {"title", "small"}},
        {{"pid", 501}, {"size", {121, 81}}, {"window", 2}, {"title", "big"}}},
       2u,
       "big"},
      {"80 high is too small",
       untitled,
       {{{"pid", 501}, {"size", {500, 80}}, {"window", 1}}, {{"pid", 501}, {"size", {500, 81}}, {"window", 2}}},
       2u,
       ""},
      {"another process in front",
       untitled,
       {{{"pid", 999}, {"size", {800, 600}}, {"window", 1}, {"title", "other"}},
        {{"pid", 501}, {"size", {800, 600}}, {"window", 2}, {"title", "mine"}}},
       2u,
       "mine"},
      {"not layer 0",
       untitled,
       {{{"pid", 501}, {"layer", 25}, {"size", {800, 600}}, {"window", 1}},
        {{"pid", 501}, {"size", {800, 600}}, {"window", 2}}},
       2u,
       ""},
      {"no number, then no layer",
       untitled,
       {{{"pid", 501}, {"size", {800, 600}}}, {{"pid", 501}, {"layer", nullptr}, {"size", {800, 600}}, {"window", 3}}},
       std::nullopt,
       ""},
      {"AX title wins",
       titled,
       {{{"pid", 501}, {"size", {800, 600}}, {"window", 4}, {"title", "list name"}}},
       4u,
       "AX title"},
      {"nothing qualifies",
       untitled,
       {{{"pid", 501}, {"size", {100, 600}}, {"window", 4}, {"title", "list name"}}},
       std::nullopt,
       ""},
      {"list unavailable", titled, nullptr, std::nullopt, "AX title"},
      {"a title of spaces is none",
       {{"role", "AXWindow"}, {"title", " \u00a0 "}},
       {{{"pid", 501}, {"size", {800, 600}}, {"window", 4}, {"title", "list name"}}},
       4u,
       "list name"},
      {"nor a list name of spaces",
       {{"role", "AXWindow"}, {"title", " "}},
       {{{"pid", 501}, {"size", {800, 600}}, {"window", 4}, {"title", "\t "}}},
       4u,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimRig rig(oneWindow({{"pid", 501}, {"app", "App"}, {"tree", c.tree}}, {{"windows", c.windows}}));
    std::set<int32_t> woken;
    auto w = AX::front(rig.platform.accessibility, rig.platform.desktop, false, woken);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->windowID, c.windowID);
    EXPECT_EQ(w->title, c.title);
  }
}

TEST(FrontTest, AttributeReadersCheckTypes) {
  SimRig rig(oneWindow({{"pid", 501},
                        {"app", "App"},
                        {"tree", {{"title", "T"}, {"value", 42}, {"children", {{{"role", "AXGroup"}}}}}}}));
  Accessibility& ax = rig.platform.accessibility;
  AXElement app = ax.application(501);
  AXElement win = AX::element(ax, app, "AXFocusedWindow");
  ASSERT_TRUE(win);
  EXPECT_EQ(AX::string(ax, win, "AXTitle"), "T");
  EXPECT_FALSE(AX::string(ax, win, "AXValue"));      // an integer
  EXPECT_FALSE(AX::string(ax, win, "AXSubrole"));    // not delivered
  EXPECT_FALSE(AX::element(ax, win, "AXTitle"));     // a string, not an element
  EXPECT_FALSE(AX::element(ax, win, "AXChildren"));  // a list, not an element
  EXPECT_FALSE(AX::element(ax, nullptr, "AXFocusedWindow"));
}

}  // namespace
