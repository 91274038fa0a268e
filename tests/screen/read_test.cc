#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "screen/ax.h"
#include "screen/sim_rig.h"
#include "text/text.h"

namespace {

using nlohmann::json;
using testing_rig::oneWindow;
using testing_rig::SimRig;

constexpr int32_t kPid = 501;

json staticText(const std::string& v) { return {{"role", "AXStaticText"}, {"value", v}}; }

// Reads the front window of a one-step scenario whose window holds `children`.
struct Reader {
  explicit Reader(json children, bool browser = false, json windowExtra = json::object())
      : rig(scenario(std::move(children), browser, std::move(windowExtra))) {}
  Reader(std::initializer_list<json> children, bool browser = false, json windowExtra = json::object())
      : Reader(json::array_t(children), browser, std::move(windowExtra)) {}

  static json scenario(json children, bool browser, json windowExtra) {
    json tree = {{"role", "AXWindow"}, {"children", std::move(children)}};
    for (auto& [k, v] : windowExtra.items()) tree[k] = v;
    return oneWindow(
        {{"pid", kPid}, {"bundle", browser ? "com.google.chrome" : "com.apple.Notes"}, {"app", "App"}, {"tree", tree}});
  }

  AXText read(int64_t maxNodes = 2500, int64_t maxChars = 12000, double budget = 0.3, bool isBrowser = false) {
    AXElement app = rig.platform.accessibility.application(kPid);
    AXElement window = AX::element(rig.platform.accessibility, app, "AXFocusedWindow");
    return AX::read(rig.platform.accessibility, rig.platform.clock, window, kPid, isBrowser, maxNodes, maxChars,
                    budget);
  }

  SimRig rig;
};

TEST(ReadTest, ReadsTextInPreOrder) {
  Reader r({staticText("one"),
            {{"role", "AXGroup"}, {"children", {staticText("two"), staticText("three")}}},
            {{"role", "AXTextField"}, {"value", "four"}},
            {{"role", "AXHeading"}, {"title", "five"}}});
  AXText t = r.read();
  EXPECT_EQ(t.lines, (std::vector<std::string>{"one", "two", "three", "four", "five"}));
  EXPECT_EQ(t.chars, 19);
  EXPECT_EQ(t.nodes, 7);
  EXPECT_FALSE(t.truncated);
  EXPECT_FALSE(t.hasWebArea);
  EXPECT_FALSE(t.url);
  ASSERT_EQ(t.xnodes.size(), 5u);
  EXPECT_EQ(t.xnodes[1], (XNode{"AXStaticText", "two", 2}));
  EXPECT_EQ(t.xnodes[4], (XNode{"AXHeading", "five", 1}));
  EXPECT_GE(t.ms, 0);
}

TEST(ReadTest, WindowThatCannotBeReadCountsOnce) {
  Reader r({staticText("hidden")}, false, {{"fail", true}});
  AXText t = r.read();
  EXPECT_TRUE(t.lines.empty());
  EXPECT_EQ(t.nodes, 1);
  EXPECT_FALSE(t.truncated);
}

TEST(ReadTest, NodeLimitKeepsTheFirstInPreOrder) {
  json kids = json::array();
  for (int i = 0; i < 3000; ++i) kids.push_back(staticText("t" + std::to_string(i)));
  Reader r(kids);
  AXText t = r.read(2500);
  EXPECT_EQ(t.nodes, 2500);
  EXPECT_TRUE(t.truncated);
  ASSERT_EQ(t.lines.size(), 2499u);  // the window is the first of the 2,500
  EXPECT_EQ(t.lines.front(), "t0");
  EXPECT_EQ(t.lines.back(), "t2498");
}

TEST(ReadTest, DepthSixtyIsReadButNotItsChildren) {
  json node = staticText("too deep");
  for (int i = 0; i < 70; ++i) node = {{"role", "AXGroup"}, {"children", {node}}};
  Reader r({node});
  AXText t = r.read();
  EXPECT_TRUE(t.lines.empty());
  EXPECT_EQ(t.nodes, 61);
  EXPECT_FALSE(t.truncated);
}

TEST(ReadTest, CharacterLimit) {
  json kids = json::array();
  for (int i = 0; i < 20; ++i) kids.push_back(staticText(std::string(1000, static_cast<char>('a' + i))));
  Reader r(kids);
  AXText t = r.read();
  EXPECT_EQ(t.lines.size(), 12u);
  EXPECT_EQ(t.chars, 12000);
  EXPECT_TRUE(t.truncated);
  EXPECT_EQ(t.nodes, 13);
}

TEST(ReadTest, CharacterLimitStopsSplittingOneText) {
  Reader r({staticText("aaaa\nbbbb\ncccc\ndddd"), staticText("never")});
  AXText t = r.read(2500, 6);
  EXPECT_EQ(t.lines, (std::vector<std::string>{"aaaa", "bbbb"}));  // the last line may overrun
  EXPECT_EQ(t.chars, 8);
  EXPECT_TRUE(t.truncated);
}

TEST(ReadTest, TimeBudgetIsCheckedBetweenElements) {
  // Each group's attribute request takes a quarter of a second of simulated time.
  json kids = json::array();
  for (int i = 0; i < 5; ++i) {
    kids.push_back({{"role", "AXGroup"}, {"delay", 0.25}, {"children", {staticText("g" + std::to_string(i))}}});
  }
  Reader r(kids);
  AXText t = r.read();
  // The window, g0's group (to 0.25 s), its text, g1's group (taken at 0.25 s,
  // done at 0.5 s); g1's text finds 0.5 s gone and ends the walk.
  EXPECT_EQ(t.lines, (std::vector<std::string>{"g0"}));
  EXPECT_EQ(t.nodes, 4);
  EXPECT_TRUE(t.truncated);
  EXPECT_DOUBLE_EQ(t.ms, 500);
}

TEST(ReadTest, PasswordFields) {
  json field = {{"role", "AXSecureTextField"}, {"value", "hunter2"}, {"children", {staticText("inside")}}};
  json subroleField = {{"role", "AXTextField"}, {"subrole", "AXSecureTextField"}, {"value", "hunter2"}};
  struct Case {
    const char* name;
    json field;
    bool focused;
  };
  const Case cases[] = {
      {"focused", field, true},
      {"elsewhere", field, false},
      {"focused by subrole", subroleField, true},
      {"subrole elsewhere", subroleField, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json f = c.field;
    f["focused"] = c.focused;
    Reader r({staticText("before"), f, staticText("after")});
    AXText t = r.read();
    EXPECT_EQ(t.secureFocused, c.focused);
    EXPECT_EQ(t.lines, (std::vector<std::string>{"before", "after"}));
    EXPECT_EQ(t.nodes, 4);  // the field is counted, its subtree never visited
  }
}

TEST(ReadTest, FocusedPlainFieldIsNotSecure) {
  Reader r({{{"role", "AXTextField"}, {"value", "me"}, {"focused", true}}});
  EXPECT_FALSE(r.read().secureFocused);
}

TEST(ReadTest, LinesAreSplitAndTrimmed) {
  Reader r({staticText("Hello\r\n  world  \n\n")});
  AXText t = r.read();
  EXPECT_EQ(t.lines, (std::vector<std::string>{"Hello", "world"}));
  EXPECT_EQ(t.chars, 10);
  ASSERT_EQ(t.xnodes.size(), 1u);
  EXPECT_EQ(t.xnodes[0].text, "Hello\r\n  world  \n\n");
}

TEST(ReadTest, EveryLineBreakSplits) {
  Reader r({staticText("a\vb\fc\rd\u0085e\u2028f\u2029g\t \u00a0")});
  AXText t = r.read();
  EXPECT_EQ(t.lines, (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g"}));
}

TEST(ReadTest, ExtractorNodeTextIsCapped) {
  std::string longText = std::string(1300, 'x');
  Reader r({staticText(longText)});
  AXText t = r.read();
  ASSERT_EQ(t.xnodes.size(), 1u);
  EXPECT_EQ(t.xnodes[0].text, std::string(1200, 'x'));
  EXPECT_EQ(t.lines[0], longText);
}

TEST(ReadTest, LongTexts) {
  // Words, not one run of letters: a run of 40 or more is an opaque string the
  // scrubber takes out before the cut.
  std::string doc;
  for (int i = 0; i < 10000; ++i) doc += i % 10 == 4 ? ' ' : static_cast<char>('a' + i % 26);
  struct Case {
    const char* name;
    json extra;
    std::string expected;
  };
  const Case cases[] = {
      {"visible range", {{"length", 10000}, {"visible", {100, 7000}}}, doc.substr(100, 6000)},
      {"visible range, short", {{"length", 10000}, {"visible", {50, 20}}}, doc.substr(50, 20)},
      {"no range", {{"length", 10000}}, doc.substr(6000)},
      {"not a range value", {{"length", 10000}, {"visible", "somewhere"}}, doc.substr(6000)},
      {"count at the limit", {{"length", 4000}, {"visible", {0, 10}}}, doc},
      {"count not an integer", {{"visible", {0, 10}}}, doc},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json area = {{"role", "AXTextArea"}, {"value", doc}};
    for (auto& [k, v] : c.extra.items()) area[k] = v;
    Reader r({area});
    AXText t = r.read(2500, 1000000);
    ASSERT_EQ(t.lines.size(), 1u);
    EXPECT_EQ(t.lines[0], c.expected);
  }
}

// A long text is scrubbed before it is cut to its visible range or its end, so
// a secret across the cut leaves nothing behind.
TEST(ReadTest, LongTextScrubbedBeforeTheCut) {
  const std::string key = "sk_live_4eC39HqLyjWDarjtT1zdp7dcAbCdEfGhIj";
  std::string words;
  while (words.size() < 5990) words += "word ";
  const std::string head = words.substr(0, 5990);
  std::string doc = head + key + " ";
  while (doc.size() < 10000) doc += "tail ";
  std::string tailDoc = key + " ";
  while (tailDoc.size() < 10000 - 3990) tailDoc = "lead " + tailDoc;
  tailDoc += words.substr(0, 10000 - tailDoc.size() - 1) + "x";
  struct Case {
    const char* name;
    std::string value;
    json extra;
  } cases[] = {
      {"visible range", doc, {{"length", 10000}, {"visible", {0, 9000}}}},
      {"end of the text", tailDoc, {{"length", 10000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json area = {{"role", "AXTextArea"}, {"value", c.value}};
    for (auto& [k, v] : c.extra.items()) area[k] = v;
    Reader r({area});
    AXText t = r.read(2500, 1000000);
    ASSERT_EQ(t.lines.size(), 1u);
    EXPECT_EQ(t.lines[0].find("sk_live"), std::string::npos);
    EXPECT_EQ(t.lines[0].find("AbCdEfGhIj"), std::string::npos);
    EXPECT_EQ(t.lines[0].find("4eC39Hq"), std::string::npos);
  }
}

TEST(ReadTest, ValueOfWrongTypeIsNoText) {
  Reader r({{{"role", "AXStaticText"}, {"value", 7}}, {{"role", "AXTextField"}, {"value", true}}});
  AXText t = r.read();
  EXPECT_TRUE(t.lines.empty());
  EXPECT_TRUE(t.xnodes.empty());
}

TEST(ReadTest, TitlesOfChildlessElements) {
  struct Case {
    const char* name;
    json node;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"childless link", {{"role", "AXLink"}, {"title", "Docs"}}, {"Docs"}},
      {"link with a text",
       {{"role", "AXLink"}, {"title", "Docs"}, {"children", {staticText("Read the docs")}}},
       {"Read the docs"}},
      {"link with an empty child list", {{"role", "AXLink"}, {"title", "Docs"}, {"children", json::array()}}, {"Docs"}},
      {"cell", {{"role", "AXCell"}, {"title", "B2"}}, {"B2"}},
      {"group titles are not text", {{"role", "AXGroup"}, {"title", "Sidebar"}}, {}},
      {"empty title", {{"role", "AXTab"}, {"title", ""}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reader r({c.node});
    EXPECT_EQ(r.read().lines, c.lines);
  }
}

TEST(ReadTest, ControlLabelsGoToExtractorsOnly) {
  struct Case {
    const char* name;
    json node;
    std::vector<XNode> xnodes;
  };
  const Case cases[] = {
      {"description", {{"role", "AXButton"}, {"title", ""}, {"description", "Send"}}, {{"AXButton", "Send", 1}}},
      {"title first",
       {{"role", "AXPopUpButton"}, {"title", "Reply"}, {"description", "x"}},
       {{"AXPopUpButton", "Reply", 1}}},
      {"60 characters",
       {{"role", "AXMenuButton"}, {"title", std::string(60, 'm')}},
       {{"AXMenuButton", std::string(60, 'm'), 1}}},
      {"61 characters", {{"role", "AXButton"}, {"title", std::string(61, 'b')}}, {}},
      {"no label", {{"role", "AXButton"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reader r({c.node});
    AXText t = r.read();
    EXPECT_TRUE(t.lines.empty());
    EXPECT_EQ(t.xnodes, c.xnodes);
  }
}

TEST(ReadTest, ExtractorNodesStopAt1500) {
  json kids = json::array();
  for (int i = 0; i < 1600; ++i) kids.push_back({{"role", "AXButton"}, {"title", "b"}});
  kids.push_back(staticText("still a line"));
  Reader r(kids);
  AXText t = r.read();
  EXPECT_EQ(t.xnodes.size(), 1500u);
  EXPECT_EQ(t.lines, (std::vector<std::string>{"still a line"}));
}

TEST(ReadTest, SkippedRolesHideTheirSubtrees) {
  Reader r({{{"role", "AXMenuBar"}, {"children", {staticText("File")}}},
            {{"role", "AXScrollBar"}, {"value", "50%"}, {"children", {staticText("thumb")}}},
            {{"role", "AXMenu"}, {"children", {{{"role", "AXButton"}, {"title", "Quit"}}}}},
            staticText("body")});
  AXText t = r.read();
  EXPECT_EQ(t.lines, (std::vector<std::string>{"body"}));
  EXPECT_EQ(t.xnodes.size(), 1u);
  EXPECT_EQ(t.nodes, 5);
}

TEST(ReadTest, PrivateBadge) {
  json toolbarText = {{"role", "AXToolbar"}, {"children", {staticText("Private")}}};
  json toolbarTitle = {{"role", "AXToolbar"}, {"children", {{{"role", "AXButton"}, {"title", "InPrivate"}}}}};
  json toolbarDesc = {{"role", "AXGroup"}, {"description", "Incognito"}};
  json longLabel = {{"role", "AXToolbar"}, {"children", {staticText("private browsing is on for you")}}};
  json inPage = {{"role", "AXWebArea"}, {"children", {staticText("Private")}}};
  struct Case {
    const char* name;
    json node;
    bool browser;
    bool badge;
  };
  const Case cases[] = {
      {"toolbar text in a browser", toolbarText, true, true}, {"toolbar button title", toolbarTitle, true, true},
      {"chrome description", toolbarDesc, true, true},        {"longer than 23 characters", longLabel, true, false},
      {"inside the web area", inPage, true, false},           {"not a browser", toolbarText, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reader r({c.node}, c.browser);
    AXText t = r.read(2500, 12000, 0.3, c.browser);
    EXPECT_EQ(t.privateBadge, c.badge);
  }
  // Chrome text is still read as text.
  Reader r({toolbarText}, true);
  EXPECT_EQ(r.read(2500, 12000, 0.3, true).lines, (std::vector<std::string>{"Private"}));
}

TEST(ReadTest, WebAreaAddress) {
  std::string path = "/";
  for (int i = 0; i < 99; ++i) path += static_cast<char>('a' + i % 26);
  path.replace(1, 3, "%C3%A9");  // "é", decoded in the short form
  std::string url = "https://user:pw@mail.example.com:8443" + path + "?q=1#inbox/FMfcg";
  Reader r({{{"role", "AXWebArea"}, {"url", url}, {"children", {staticText("page")}}}}, true);
  AXText t = r.read(2500, 12000, 0.3, true);
  EXPECT_TRUE(t.hasWebArea);
  std::string decoded = "/\u00e9" + path.substr(7);
  EXPECT_EQ(t.url, "mail.example.com" + text::prefix(decoded, 80) + "\u2026");
  EXPECT_EQ(t.rawURL, "mail.example.com:8443" + path + "#inbox/FMfcg");
  EXPECT_EQ(t.lines, (std::vector<std::string>{"page"}));
}

TEST(ReadTest, FirstWebAreaWithAHostGivesTheAddress) {
  Reader r({{{"role", "AXWebArea"}},
            {{"role", "AXWebArea"}, {"url", "about:blank"}},
            {{"role", "AXWebArea"}, {"url", "https://one.example/a#x"}},
            {{"role", "AXWebArea"}, {"url", "https://two.example/b#y"}}},
           true);
  AXText t = r.read(2500, 12000, 0.3, true);
  EXPECT_EQ(t.url, "one.example/a");
  EXPECT_EQ(t.rawURL, "one.example/a#x");
}

// An application's own interface written as a document names no page outside
// a browser; a browser's own pages were opened by its user.
TEST(ReadTest, AnApplicationsOwnDocumentGivesNoAddress) {
  for (bool browser : {false, true}) {
    SCOPED_TRACE(browser ? "browser" : "mail client");
    Reader r({{{"role", "AXWebArea"}, {"url", "chrome://chat/content/conv.html"}},
              {{"role", "AXWebArea"}, {"url", "https://one.example/a"}}},
             browser);
    AXText t = r.read(2500, 12000, 0.3, browser);
    EXPECT_EQ(t.url, browser ? "chat/content/conv.html" : "one.example/a");
  }
}

// Where a browser's page lies in its window: the first web area's frame in the
// window's, as fractions, cut at the window's edges; nothing for other windows.
TEST(ReadTest, PageWithinTheBrowserWindow) {
  const json window = {{"frame", {100, 50, 1000, 800}}};
  auto area = [](json frame) { return json{{"role", "AXWebArea"}, {"frame", frame}}; };
  auto bar = [](const char* role, json frame) { return json{{"role", role}, {"frame", frame}}; };
  const json tabs = bar("AXTabGroup", {100, 50, 1000, 40}), toolbar = bar("AXToolbar", {100, 90, 1000, 40});
  struct Case {
    const char* name;
    json children;
    json window;
    bool browser;
    std::optional<Rect> page;
  };
  const Case cases[] = {
      {"below tab strip and toolbar", {area({100, 210, 1000, 640})}, window, true, Rect{0, 0.2, 1, 0.8}},
      {"first web area",
       {area({600, 450, 500, 400}), area({100, 50, 1000, 800})},
       window,
       true,
       Rect{0.5, 0.5, 0.5, 0.5}},
      {"cut at the window's edge", {area({100, 450, 1200, 800})}, window, true, Rect{0, 0.5, 1, 0.5}},
      {"outside the window", {area({2000, 50, 100, 100})}, window, true, std::nullopt},
      {"web area without a frame", {json{{"role", "AXWebArea"}}}, window, true, std::nullopt},
      {"below the bars, without the page's frame",
       {tabs, toolbar, json{{"role", "AXWebArea"}}},
       window,
       true,
       Rect{0, 0.1, 1, 0.9}},
      {"the page's frame over the bars'", {toolbar, area({100, 210, 1000, 640})}, window, true, Rect{0, 0.2, 1, 0.8}},
      {"bars low in the window or narrow do not count",
       {bar("AXToolbar", {100, 600, 1000, 40}), bar("AXToolbar", {100, 50, 300, 400})},
       window,
       true,
       std::nullopt},
      {"bars inside the page do not count",
       {json{{"role", "AXWebArea"}, {"children", {toolbar}}}},
       window,
       true,
       std::nullopt},
      {"window without a frame", {area({100, 210, 1000, 640})}, json::object(), true, std::nullopt},
      {"not a browser", {area({100, 210, 1000, 640})}, window, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reader r(c.children, c.browser, c.window);
    AXText t = r.read(2500, 12000, 0.3, c.browser);
    ASSERT_EQ(t.page.has_value(), c.page.has_value());
    if (!c.page) continue;
    EXPECT_NEAR(t.page->x, c.page->x, 1e-9);
    EXPECT_NEAR(t.page->y, c.page->y, 1e-9);
    EXPECT_NEAR(t.page->width, c.page->width, 1e-9);
    EXPECT_NEAR(t.page->height, c.page->height, 1e-9);
  }
}

// The address bar gives the address only when no web area did, only in a
// browser's chrome, and not while the user types into it.
TEST(ReadTest, AddressBarWhenNoPageGivesTheAddress) {
  auto bar = [](const std::string& name, const std::string& shown, bool focused = false) {
    return json{{"role", "AXTextField"}, {"title", name}, {"value", shown}, {"focused", focused}};
  };
  const json chromium = bar("Address and search bar", "news.example.org/tides?id=7#top");
  const json firefox = bar("Search with Google or enter address", "https://mail.example.com/inbox");
  const json page = {{"role", "AXWebArea"}, {"url", "https://page.example/a"}};
  const json emptyPage = {{"role", "AXWebArea"}, {"children", {staticText("text")}}};
  struct Case {
    const char* name;
    json children;
    bool browser;
    std::optional<std::string> url, rawURL;
    bool fromBar;
  };
  const Case cases[] = {
      {"Chromium's bar, no web area", {chromium}, true, "news.example.org/tides", "news.example.org/tides#top", true},
      {"web area without an address",
       {chromium, emptyPage},
       true,
       "news.example.org/tides",
       "news.example.org/tides#top",
       true},
      {"Firefox's bar", {firefox}, true, "mail.example.com/inbox", "mail.example.com/inbox", true},
      {"a file",
       {bar("Address and search bar", "/tmp/pages/short.html")},
       true,
       "file://\u2026/short.html",
       std::nullopt,
       true},
      {"the web area's address wins", {chromium, page}, true, "page.example/a", "page.example/a", false},
      {"inside the page",
       {json{{"role", "AXWebArea"}, {"children", {chromium}}}},
       true,
       std::nullopt,
       std::nullopt,
       false},
      {"typed words", {bar("Address and search bar", "harbour crane news")}, true, std::nullopt, std::nullopt, false},
      {"one word being typed", {bar("Address and search bar", "harbour")}, true, std::nullopt, std::nullopt, false},
      {"focused",
       {bar("Address and search bar", "news.example.org/tides", true)},
       true,
       std::nullopt,
       std::nullopt,
       false},
      {"another field", {bar("Email address", "ann@example.org")}, true, std::nullopt, std::nullopt, false},
      {"not a browser", {chromium}, false, std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reader r(c.children, c.browser);
    AXText t = r.read(2500, 12000, 0.3, c.browser);
    EXPECT_EQ(t.url, c.url);
    if (c.url) {
      EXPECT_EQ(t.rawURL, c.rawURL);
    }
    EXPECT_EQ(t.urlFromAddressBar, c.fromBar);
  }
}

TEST(ReadTest, ElementsAreReleased) {
  int64_t before = sim::Sim::liveElements();
  {
    Reader r({staticText("a"), {{"role", "AXGroup"}, {"children", {staticText("b")}}}});
    AXText t = r.read(3);
    EXPECT_TRUE(t.truncated);
  }
  EXPECT_EQ(sim::Sim::liveElements(), before);
}

}  // namespace

// A tree far deeper than any stack could follow: the focused-element search and
// the walk both keep their own stacks, and the walk stops at its depth bound.
TEST(ReadTest, TreeDeeperThanAnyStackIsWalked) {
  constexpr int kDepth = 200000;
  std::vector<std::shared_ptr<sim::Node>> chain;
  chain.reserve(kDepth);
  for (int i = 0; i < kDepth; ++i) {
    auto n = std::make_shared<sim::Node>();
    n->role = i == 2 ? "AXStaticText" : "AXGroup";
    if (i == 2) n->value = std::string("near the top");
    if (i == kDepth - 1) {
      n->role = "AXStaticText";
      n->value = std::string("at the bottom");
    }
    chain.push_back(std::move(n));
  }
  for (int i = 0; i + 1 < kDepth; ++i) chain[i]->children = std::vector<std::shared_ptr<const sim::Node>>{chain[i + 1]};
  chain[0]->role = "AXWindow";
  {
    sim::Scenario sc = sim::scenarioFromJson(Reader::scenario(json::array(), false, json::object()));
    auto window = std::make_shared<sim::Window>(*sc.steps.at(0).front);
    window->tree = chain[0];
    sc.steps[0].front = window;
    NullLanguageModel model{"none"};
    NullNameTagger names;
    sim::Sim s(std::move(sc));
    Platform platform = s.platform(model, names);
    AXElement app = platform.accessibility.application(kPid);
    AXElement root = AX::element(platform.accessibility, app, "AXFocusedWindow");
    AXText t = AX::read(platform.accessibility, platform.clock, root, kPid, false, 2500, 12000, 0.3);
    EXPECT_EQ(t.lines, std::vector<std::string>{"near the top"});
    EXPECT_FALSE(t.secureFocused);
    EXPECT_LE(t.nodes, 62);
  }
  // Taken apart from the top, so that no release follows the chain down.
  for (auto& n : chain) n->children.reset();
}

namespace {

// Reads one window holding `child` and returns the extractor nodes' texts.
std::vector<std::string> nodeTexts(const json& child, bool browser = false) {
  Reader r({child}, browser);
  AXText t = r.read(2500, 12000, 0.3, browser);
  std::vector<std::string> out;
  for (const XNode& n : t.xnodes) out.push_back(n.text);
  return out;
}

}  // namespace

TEST(ReadTest, NamesThatLabelWhatTheyHold) {
  const json fromList = {{"role", "AXList"}, {"title", "From"}, {"children", {staticText("Ann Lee")}}};
  const json subject = {{"role", "AXStaticText"}, {"title", "Subject: Budget review"}, {"value", "Budget review"}};
  struct Case {
    const char* name;
    json child;
    bool browser;
    std::vector<std::string> nodes;
  };
  const Case cases[] = {
      {"a named list labels its items", fromList, false, {"From", "Ann Lee"}},
      {"a long name is no label",
       {{"role", "AXList"}, {"title", "Messages from the last four weeks"}, {"children", {staticText("Ann Lee")}}},
       false,
       {"Ann Lee"}},
      {"an empty named group labels nothing", {{"role", "AXGroup"}, {"title", "From"}}, false, {}},
      {"inside a page names stay out", {{"role", "AXWebArea"}, {"children", {fromList}}}, true, {"Ann Lee"}},
      {"a name that labels the text replaces it for the readers", subject, false, {"Subject: Budget review"}},
      {"a name without a colon does not",
       {{"role", "AXStaticText"}, {"title", "Re Budget review"}, {"value", "Budget review"}},
       false,
       {"Budget review"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nodeTexts(c.child, c.browser), c.nodes);
  }
  // The line is the text as shown, not its label.
  Reader r({subject});
  EXPECT_EQ(r.read().lines, (std::vector<std::string>{"Budget review"}));
}
