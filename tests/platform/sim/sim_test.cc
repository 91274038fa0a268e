#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/sim/scenario.h"
#include "platform/sim/sim.h"

namespace {

using nlohmann::json;

sim::Scenario scenario(const json& j) { return sim::scenarioFromJson(j); }

TEST(ScenarioTest, Defaults) {
  sim::Scenario sc = scenario(json{{"steps", {{{"at", 0}}, {{"at", 12.5}}}}});
  EXPECT_EQ(sc.start, 1767225600);
  EXPECT_TRUE(sc.ax);
  EXPECT_TRUE(sc.screen);
  EXPECT_EQ(sc.end, 17.5);
  EXPECT_TRUE(sc.steps[0].input);
  EXPECT_FALSE(sc.steps[0].front);
}

TEST(ScenarioTest, CommentsAreAllowed) {
  std::string error;
  auto sc = sim::parseScenarioText(R"({ // a comment
      "steps": [ /* another */ {"at": 0, "front": {"pid": 1, "app": "A"}} ] })",
                                   &error);
  ASSERT_TRUE(sc) << error;
  EXPECT_EQ(sc->steps[0].front->app, "A");
}

TEST(ScenarioTest, ErrorsNameTheProblem) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"{", "not valid JSON"},
      {"[]", "a scenario is a JSON object"},
      {R"({"stepz": []})", "unknown key \"stepz\""},
      {R"({"steps": [{"front": null}]})", "steps[0]: missing \"at\""},
      {R"({"steps": [{"at": 2}, {"at": 1}]})", "steps[1].at: steps must be in time order"},
      {R"({"steps": [{"at": 0, "front": {"app": "A"}}]})", "steps[0].front: missing \"pid\""},
      {R"({"steps": [{"at": 0, "front": {"pid": 1, "tree": {"children": [{"rol": "x"}]}}}]})",
       "steps[0].front.tree.children[0]: unknown key \"rol\""},
      {R"({"steps": [{"at": 0, "front": {"pid": "one"}}]})", "steps[0].front.pid: expected an integer"},
      {R"({"steps": [{"at": 0, "front": {"pid": 1, "ocr": [{"text": "x"}]}}]})",
       "steps[0].front.ocr[0]: missing \"box\""},
      {R"({"steps": [{"at": 0, "front": {"pid": 1, "tree": {"frame": [0, 0, 10]}}}]})",
       "steps[0].front.tree.frame: expected an array of 4 numbers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    EXPECT_FALSE(sim::parseScenarioText(c.text, &error));
    EXPECT_EQ(error, c.error);
  }
}

TEST(ScenarioTest, DeepDocumentsAreRefusedBeforeParsing) {
  // A tree as deep as a scenario may hold still gets its own message; anything far
  // deeper is refused as a whole.
  auto tree = [](int levels) {
    std::string open, close;
    for (int i = 0; i < levels; ++i) {
      open += R"({"children": [)";
      close += "]}";
    }
    return R"({"steps": [{"at": 0, "front": {"pid": 1, "tree": )" + open + "{}" + close + "}}]}";
  };
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // how the message ends
  };
  const Case cases[] = {
      {"deep arrays", std::string(200000, '[') + std::string(200000, ']'), "JSON nested deeper than 2064 levels"},
      {"deep objects left open", R"({"steps": )" + std::string(200000, '{'), "JSON nested deeper than 2064 levels"},
      {"a tree one level too deep", tree(1001), "tree deeper than 1000 levels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(sim::parseScenarioText(c.text, &error));
    EXPECT_TRUE(error.ends_with(c.error)) << error.substr(0, 200);
  }
  std::string error;
  EXPECT_TRUE(sim::parseScenarioText("// " + std::string(5000, '[') + "\n" + tree(1000), &error))
      << error.substr(0, 200);
}

TEST(ScenarioTest, MissingFile) {
  std::string error;
  EXPECT_FALSE(sim::loadScenario("/nonexistent/scenario.json", &error));
  EXPECT_EQ(error, "/nonexistent/scenario.json: cannot open");
}

TEST(SimTest, TimelineOfFrontWindows) {
  sim::Sim s(scenario(json{{"steps",
                            {{{"at", 0}, {"front", {{"pid", 10}, {"app", "A"}}}},
                             {{"at", 5}, {"input", false}},  // front unchanged
                             {{"at", 8}, {"front", nullptr}},
                             {{"at", 9}, {"front", {{"pid", 11}, {"bundle", "b.id"}}}}}}}));
  Desktop& d = s.desktop();
  struct Probe {
    double at;
    int32_t pid;
    double idle;
  };
  for (const Probe& p : {Probe{0, 10, 0}, Probe{4.5, 10, 0}, Probe{6, 10, 1}, Probe{8.5, 0, 3.5}, Probe{9, 11, 4}}) {
    SCOPED_TRACE(p.at);
    s.clock().advance(p.at - s.clock().elapsed());
    EXPECT_EQ(d.frontmostPid(), p.pid);
    EXPECT_DOUBLE_EQ(d.secondsSinceLastInput(), p.idle);
  }
  // An application met earlier is still running.
  auto a = d.application(10);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->name, "A");
  EXPECT_FALSE(a->bundle);
  EXPECT_FALSE(d.application(12));
}

TEST(SimTest, ClockEndsTheScenarioOnce) {
  sim::Sim s(scenario(json{{"end", 10}, {"steps", {{{"at", 0}}}}}));
  int calls = 0;
  s.clock().onEnd([&] { ++calls; });
  s.clock().sleep(9.5);
  EXPECT_EQ(calls, 0);
  s.clock().sleep(0.5);
  EXPECT_EQ(calls, 1);
  s.clock().sleep(100);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(s.clock().now(), 1767225600 + 110.0);
  EXPECT_TRUE(s.clock().isVirtual());

  // Installed after the end: asked at once.
  sim::Sim late(scenario(json{{"end", 1}}));
  late.clock().advance(2);
  int lateCalls = 0;
  late.clock().onEnd([&] { ++lateCalls; });
  EXPECT_EQ(lateCalls, 1);
}

TEST(SimTest, Pictures) {
  Image a = sim::Sim::picture("inbox", 64, 40);
  EXPECT_EQ(a.width, 64);
  EXPECT_EQ(a.height, 40);
  ASSERT_EQ(a.rgba.size(), 64u * 40 * 4);
  EXPECT_EQ(a.rgba, sim::Sim::picture("inbox", 64, 40).rgba);
  Image b = sim::Sim::picture("inbox-2", 64, 40);
  size_t differing = 0;
  for (size_t i = 0; i < a.rgba.size(); ++i) differing += a.rgba[i] != b.rgba[i];
  EXPECT_GT(differing, a.rgba.size() / 2);
}

TEST(SimTest, RecognizerAnswersForTheCapturedWindow) {
  json ocrA = {{{"text", "from A"}, {"box", {0, 0.5, 0.5, 0.1}}}};
  json ocrB = {{{"text", "from B"}, {"box", {0, 0.5, 0.5, 0.1}}}};
  sim::Sim s(scenario(
      json{{"steps",
            {{{"at", 0}, {"front", {{"pid", 1}, {"app", "A"}, {"window", 1}, {"picture", "a"}, {"ocr", ocrA}}}},
             {{"at", 1}, {"front", {{"pid", 2}, {"app", "B"}, {"window", 2}, {"picture", "b"}, {"ocr", ocrB}}}}}}}));
  auto content = s.capture().shareableContent();
  ASSERT_TRUE(content);
  ASSERT_EQ(content->windows.size(), 1u);
  auto filter = s.capture().filter(content->windows[0]);
  ASSERT_TRUE(filter);
  auto image = s.capture().screenshot(*filter, 100, 60);
  ASSERT_TRUE(image);
  s.clock().advance(1);  // B is in front now; the image still shows A
  Recognition r = s.recognizer().recognize(*image, false);
  ASSERT_EQ(r.text.size(), 1u);
  EXPECT_EQ(r.text[0].candidates[0].text, "from A");
  // An image the sim never made: the window in front answers.
  Recognition other = s.recognizer().recognize(Image{}, false);
  ASSERT_EQ(other.text.size(), 1u);
  EXPECT_EQ(other.text[0].candidates[0].text, "from B");
}

// A part of the window reads as the observations whose centre lies in it,
// their boxes in the part's own coordinates.
TEST(SimTest, PartOfAWindowReadsWhatLiesInIt) {
  json ocr = {{{"text", "tab strip"}, {"box", {0.1, 0.9, 0.4, 0.05}}},
              {{"text", "page"}, {"box", {0.1, 0.4, 0.4, 0.1}}}};
  sim::Sim s(scenario(
      json{{"steps",
            {{{"at", 0},
              {"front",
               {{"pid", 1}, {"app", "A"}, {"window", 1}, {"size", {1000, 800}}, {"picture", "a"}, {"ocr", ocr}}}}}}}));
  auto content = s.capture().shareableContent();
  ASSERT_TRUE(content);
  auto filter = s.capture().filter(content->windows[0]);
  ASSERT_TRUE(filter);
  // The lower four fifths of the window, at half size.
  auto image = s.capture().screenshotPart(*filter, Rect{0, 160, 1000, 640}, 500, 320);
  ASSERT_TRUE(image);
  EXPECT_EQ(std::pair(image->width, image->height), std::pair(500, 320));
  Recognition r = s.recognizer().recognize(*image, false);
  ASSERT_EQ(r.text.size(), 1u);
  EXPECT_EQ(r.text[0].candidates[0].text, "page");
  EXPECT_NEAR(r.text[0].box.y, 0.5, 1e-9);
  EXPECT_NEAR(r.text[0].box.height, 0.125, 1e-9);
  EXPECT_NEAR(r.text[0].box.x, 0.1, 1e-9);
}

TEST(SimTest, ImageFiles) {
  sim::Sim s(scenario(json{{"files",
                            {{"/tmp/shot.png",
                              {{"size", {200, 100}},
                               {"ocr", {{{"text", "hello"}, {"box", {0, 0, 1, 1}}, {"conf", 0.8}}}},
                               {"classes", {{{"id", "document"}, {"conf", 0.7}}}}}}}}}));
  auto image = s.images().firstImage("/tmp/shot.png");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 200);
  EXPECT_FALSE(s.images().firstImage("/tmp/other.png"));
  auto small = s.images().scaled(*image, 50, 25);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->rgba.size(), 50u * 25 * 4);
  Recognition r = s.recognizer().recognize(*small, true);
  ASSERT_EQ(r.text.size(), 1u);
  EXPECT_EQ(r.text[0].candidates[0].text, "hello");
  EXPECT_FLOAT_EQ(r.text[0].candidates[0].confidence, 0.8f);
  ASSERT_EQ(r.classes.size(), 1u);
  EXPECT_EQ(r.classes[0].identifier, "document");
}

TEST(SimTest, AccessibilityTree) {
  sim::Sim s(scenario(json{{"steps",
                            {{{"at", 0},
                              {"front",
                               {{"pid", 7},
                                {"app", "A"},
                                {"title", "Doc"},
                                {"tree",
                                 {{"children",
                                   {{{"role", "AXTextField"}, {"value", "x"}, {"focused", true}},
                                    {{"role", "AXGroup"}, {"fail", true}}}}}}}}}}}}));
  Accessibility& ax = s.accessibility();
  AXValue app = ax.copy(ax.systemWide(), "AXFocusedApplication");
  ASSERT_TRUE(std::holds_alternative<AXElement>(app));
  EXPECT_EQ(ax.pid(std::get<AXElement>(app)), 7);
  AXValue win = ax.copy(ax.application(7), "AXFocusedWindow");
  ASSERT_TRUE(std::holds_alternative<AXElement>(win));
  AXElement w = std::get<AXElement>(win);

  auto batch = ax.copyMultiple(w, {"AXRole", "AXSubrole", "AXTitle", "AXChildren"});
  ASSERT_TRUE(batch);
  ASSERT_EQ(batch->size(), 4u);
  EXPECT_EQ(std::get<std::string>((*batch)[0]), "AXWindow");
  EXPECT_TRUE(std::holds_alternative<AXOther>((*batch)[1]));  // not delivered
  EXPECT_EQ(std::get<std::string>((*batch)[2]), "Doc");       // the window's title
  auto kids = std::get<std::vector<AXElement>>((*batch)[3]);
  ASSERT_EQ(kids.size(), 2u);
  EXPECT_FALSE(ax.copyMultiple(kids[1], {"AXRole"}));  // a failing element

  AXValue focused = ax.copy(ax.application(7), "AXFocusedUIElement");
  ASSERT_TRUE(std::holds_alternative<AXElement>(focused));
  EXPECT_EQ(std::get<std::string>(ax.copy(std::get<AXElement>(focused), "AXRole")), "AXTextField");
  // Another process has no windows.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(ax.copy(ax.application(8), "AXFocusedWindow")));
}

TEST(SimTest, WithoutPermissions) {
  sim::Sim s(scenario(json{{"ax", false},
                           {"screen", false},
                           {"steps", {{{"at", 0}, {"front", {{"pid", 7}, {"app", "A"}, {"window", 3}}}}}}}));
  EXPECT_FALSE(s.accessibility().trusted());
  EXPECT_TRUE(std::holds_alternative<std::monostate>(
      s.accessibility().copy(s.accessibility().systemWide(), "AXFocusedApplication")));
  EXPECT_FALSE(s.desktop().screenCaptureAllowed());
  EXPECT_FALSE(s.capture().shareableContent());
  // The window list does not need a permission.
  auto list = s.desktop().windowList();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].number, 3u);
}

// ---- the vesk-capture-sim binary -------------------------------------------

struct SimRun {
  int status = -1;
  std::string err;
};

SimRun runSim(const std::string& args) {
  SimRun r;
  std::string cmd = std::string(VESK_SIM_BIN) + " " + args + " </dev/null 2>&1 >/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  std::array<char, 512> buf{};
  while (fgets(buf.data(), buf.size(), p) != nullptr) r.err += buf.data();
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

TEST(SimBinaryTest, UnreadableScenario) {
  if (!std::filesystem::exists(VESK_SIM_BIN)) GTEST_SKIP() << "vesk-capture-sim not built";
  auto dir = std::filesystem::temp_directory_path() / "vesk-sim-test";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "bad.json") << "{\"steps\": [{\"at\": \"soon\"}]}";
  struct Case {
    std::string args;
    std::string err;
  };
  const Case cases[] = {
      {(dir / "missing.json").string(), "cannot read scenario: " + (dir / "missing.json").string() + ": cannot open\n"},
      {(dir / "bad.json").string(),
       "cannot read scenario: " + (dir / "bad.json").string() + ": steps[0].at: expected a number\n"},
      {"", "usage: vesk-capture-sim SCENARIO.json [options]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    SimRun r = runSim(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
