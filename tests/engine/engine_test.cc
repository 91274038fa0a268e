// The engine run in-process on the simulated desktop, for what a process-level
// scenario cannot arrange deterministically: commands queued before the first tick.
#include "engine/engine.h"

#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/platform.h"
#include "platform/basic/basic.h"
#include "platform/sim/sim.h"

namespace {

using nlohmann::json;

const json kSlack = json::parse(R"({
  "steps": [{"at": 0, "front": {"pid": 600, "bundle": "com.tinyspeck.slackmacgap", "app": "Slack", "title": "#team",
             "window": 9, "picture": "team",
             "tree": {"children": [{"role": "AXStaticText", "value": "Standup moved to ten tomorrow"}]}}}],
  "end": 5
})");

// Runs one engine over the scenario; `before` may queue commands ahead of the first tick.
std::vector<json> runEngine(const json& scenario, Config cfg, const std::function<void(Engine&)>& before = {},
                            bool recognise = false) {
  sim::Sim desktop(sim::scenarioFromJson(scenario));
  NullLanguageModel model{"none"};
  NullNameTagger names;
  Platform platform = desktop.platform(model, names);
  cfg.noOCR = !recognise;
  std::vector<json> lines;
  {
    Engine engine(cfg, platform, [&lines](const json& message) { lines.push_back(message); });
    if (before) before(engine);
    platform.onRunning([&engine] { engine.requestStop(); });
    std::promise<void> finished;
    engine.start([&finished] { finished.set_value(); });
    finished.get_future().wait();
  }
  return lines;
}

std::vector<json> ofKind(const std::vector<json>& lines, const std::string& kind) {
  std::vector<json> out;
  for (const json& l : lines)
    if (l["t"] == kind) out.push_back(l);
  return out;
}

TEST(Engine, ExcludedListTable) {
  struct Case {
    std::vector<std::string> in;
    std::vector<std::string> want;
  } cases[] = {
      {{"  Slack ", "", "1Password"}, {"slack", "1password"}},
      {{}, {}},
      {{"\t\u00c9COLE\u3000", "Mail", "mail"}, {"\u00e9cole", "mail", "mail"}},
      {{" \t "}, {}},
      {{"Notes\n"}, {"notes\n"}},  // line breaks are not trimmed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(Engine::excludedList(c.in), c.want);
  }
}

TEST(Engine, NeverReadListReplacedBeforeTheFirstTick) {
  auto lines = runEngine(kSlack, Config{}, [](Engine& e) { e.setExcluded({"  Slack ", "", "1Password"}); });
  EXPECT_TRUE(ofKind(lines, "entry").empty());
  auto stats = ofKind(lines, "stats");
  ASSERT_FALSE(stats.empty());
  EXPECT_EQ(stats.back()["skipped_never_log"], 5);
  EXPECT_EQ(stats.back()["processed"], 0);
}

TEST(Engine, AnEmptyListClearsWhatTheCommandLineGave) {
  Config cfg;
  cfg.neverLog = {"slack"};
  auto lines = runEngine(kSlack, cfg, [](Engine& e) { e.setExcluded({}); });
  auto entries = ofKind(lines, "entry");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["excerpt"], "Standup moved to ten tomorrow");
  EXPECT_EQ(ofKind(lines, "stats").back()["skipped_never_log"], 0);
}

TEST(Engine, StopBeforeTheFirstTickWritesOnlyTheLastStats) {
  auto lines = runEngine(kSlack, Config{}, [](Engine& e) { e.requestStop(); });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["t"], "stats");
  EXPECT_EQ(lines[0]["seen"], 0);
  EXPECT_EQ(lines[0]["processed"], 0);
}

TEST(Engine, AnIntervalTooLongToSleepStillEnds) {
  Config cfg;
  cfg.interval = std::numeric_limits<double>::infinity();
  cfg.statsSeconds = 1e12;
  auto lines = runEngine(kSlack, cfg);
  ASSERT_EQ(lines.size(), 1u);  // one tick: its visit is too short for an entry
  EXPECT_EQ(lines[0]["t"], "stats");
  EXPECT_EQ(lines[0]["processed"], 1);
}

// Hands each recognition to the simulated desktop's recogniser and notes the
// window's hints (whether it was to be read as one column) and the picture's size.
class HintRecorder : public TextRecognizer {
 public:
  explicit HintRecorder(TextRecognizer& inner) : inner_(inner) {}
  Recognition recognize(const Image& image, bool classify) override { return recognize(image, classify, {}); }
  Recognition recognize(const Image& image, bool classify, const RecognitionHints& hints) override {
    singleColumn.push_back(hints.singleColumn);
    sizes.emplace_back(image.width, image.height);
    return inner_.recognize(image, classify);
  }
  std::vector<bool> singleColumn;
  std::vector<std::pair<int32_t, int32_t>> sizes;

 private:
  TextRecognizer& inner_;
};

// An engine run over the scenario with every recognition passing the recorder.
// The recorder is only read afterwards: the recogniser it handed on to ends with the run.
struct Recorded {
  std::vector<json> lines;
  std::unique_ptr<HintRecorder> recorder;
};

Recorded runRecorded(const json& scenario) {
  sim::Sim desktop(sim::scenarioFromJson(scenario));
  NullLanguageModel model{"none"};
  NullNameTagger names;
  Platform sim = desktop.platform(model, names);
  Recorded run{{}, std::make_unique<HintRecorder>(sim.recognizer)};
  Platform platform{sim.desktop, sim.accessibility, sim.capture, *run.recorder, sim.images,
                    sim.clock,   sim.model,         sim.names,   sim.process,   sim.onRunning};
  {
    Engine engine(Config{}, platform, [&run](const json& message) { run.lines.push_back(message); });
    platform.onRunning([&engine] { engine.requestStop(); });
    std::promise<void> finished;
    engine.start([&finished] { finished.set_value(); });
    finished.get_future().wait();
  }
  return run;
}

TEST(Engine, ATerminalIsRecognisedAsOneColumn) {
  const json scenario = json::parse(R"({
    "steps": [
      {"at": 0, "front": {"pid": 700, "bundle": "xterm", "app": "XTerm", "title": "shell", "window": 7,
                          "picture": "shell", "tree": {"children": []},
                          "ocr": [{"text": "drwxr-xr-x 2 alice staff 4096 Mar 3 09:14 Documents", "box": [0, 0.9, 0.9, 0.04]}]}},
      {"at": 3, "front": {"pid": 701, "bundle": "org.gnome.TextEditor", "app": "Text Editor", "title": "notes",
                          "window": 8, "picture": "notes", "tree": {"children": []},
                          "ocr": [{"text": "Order compost before the weekend", "box": [0, 0.9, 0.9, 0.04]}]}}],
    "end": 6
  })");
  Recorded run = runRecorded(scenario);
  const HintRecorder& recorder = *run.recorder;
  const std::vector<json>& lines = run.lines;
  // One recognition of each window: the terminal's as one column, the editor's not.
  EXPECT_EQ(recorder.singleColumn, (std::vector<bool>{true, false}));
  auto entries = ofKind(lines, "entry");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["source"], "ocr");
}

// A browser whose page text is thin is recognised without its chrome: only
// the page's part of the window, from the page's accessible frame, reaches
// recognition. The address bar gives the address when the page does not, and a
// private window is still left alone.
TEST(Engine, ABrowsersChromeIsLeftOutOfRecognition) {
  const json addressBar = {
      {"role", "AXTextField"}, {"title", "Address and search bar"}, {"value", "news.example.org/tides?session=81#top"}};
  const json toolbar = {{"role", "AXToolbar"}, {"children", {addressBar}}};
  auto page = [](json extra) {
    json p = {{"role", "AXWebArea"}, {"children", {{{"role", "AXStaticText"}, {"value", "Tides"}}}}};
    for (auto& [k, v] : extra.items()) p[k] = v;
    return p;
  };
  // Recognised lines in the window's coordinates (origin at the lower left):
  // the tab strip and an info bar above the page, which starts a fifth down.
  const json ocr = json::parse(R"([
    {"text": "Tide tables - Memory usage 22.3 MB", "box": [0.05, 0.94, 0.4, 0.03]},
    {"text": "You are using an unsupported command-line flag", "box": [0.05, 0.84, 0.6, 0.03]},
    {"text": "The harbour master published the new tide tables", "box": [0.05, 0.6, 0.7, 0.03]}
  ])");
  const std::string pageLine = "The harbour master published the new tide tables";
  struct Case {
    const char* name;
    json children;
    bool entry;
    std::optional<std::string> url;
    bool chromeRead;
    std::pair<int32_t, int32_t> picture;
  };
  const Case cases[] = {
      {"page frame known, no page address",
       {toolbar, page({{"frame", {100, 260, 1000, 640}}})},
       true,
       "news.example.org/tides",
       false,
       {1000, 640}},
      {"the page's own address",
       {toolbar, page({{"frame", {100, 260, 1000, 640}}, {"url", "https://news.example.org/tides/2026"}})},
       true,
       "news.example.org/tides/2026",
       false,
       {1000, 640}},
      {"no geometry: the whole window", {toolbar, page({})}, true, "news.example.org/tides", true, {1000, 800}},
      {"private window",
       {{{"role", "AXButton"}, {"title", "Incognito"}}, toolbar, page({{"frame", {100, 260, 1000, 640}}})},
       false,
       std::nullopt,
       false,
       {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json front = {{"pid", 900},           {"bundle", "org.chromium.Chromium"},
                        {"app", "Chromium"},    {"title", "Tide tables"},
                        {"window", 14},         {"size", {1000, 800}},
                        {"origin", {100, 100}}, {"picture", "tides"},
                        {"ocr", ocr},           {"tree", {{"frame", {100, 100, 1000, 800}}, {"children", c.children}}}};
    Recorded run = runRecorded({{"steps", {{{"at", 0}, {"front", front}}}}, {"end", 6}});
    const HintRecorder& recorder = *run.recorder;
    const std::vector<json>& lines = run.lines;
    auto entries = ofKind(lines, "entry");
    if (!c.entry) {
      EXPECT_TRUE(entries.empty()) << entries[0].dump();
      EXPECT_TRUE(recorder.sizes.empty()) << "a private window is never captured for recognition";
      continue;
    }
    ASSERT_EQ(entries.size(), 1u);
    const json& e = entries[0];
    SCOPED_TRACE(e.dump());
    ASSERT_FALSE(recorder.sizes.empty());
    EXPECT_EQ(recorder.sizes[0], c.picture);
    EXPECT_EQ(e["source"], "ax+ocr");  // the address bar's text is read as well
    const std::string excerpt = e.value("excerpt", "");
    EXPECT_NE(excerpt.find(pageLine), std::string::npos);
    EXPECT_EQ(excerpt.find("Memory usage") != std::string::npos, c.chromeRead);
    EXPECT_EQ(excerpt.find("unsupported command-line flag") != std::string::npos, c.chromeRead);
    EXPECT_EQ(e.contains("url") ? std::optional<std::string>(e["url"]) : std::nullopt, c.url);
  }
}

// A card number in each way text comes in leaves no trace on the entry line.
TEST(Engine, ASecretInAnyChannelIsGoneFromTheEntry) {
  const std::string card = "4111 1111 1111 1111";
  struct Case {
    const char* channel;
    json front;
    const char* field;           // where the redaction shows
    const char* want = nullptr;  // the field's whole value, where it is worth stating
  };
  const Case cases[] = {
      {"window title",
       {{"bundle", "org.gnome.TextEditor"},
        {"app", "Text Editor"},
        {"title", "Card " + card},
        {"tree", {{"children", {{{"role", "AXStaticText"}, {"value", "Plans for the weekend"}}}}}}},
       "title"},
      {"page address",
       {{"bundle", "com.google.Chrome"},
        {"app", "Google Chrome"},
        {"title", "Order"},
        {"tree",
         {{"children",
           {{{"role", "AXWebArea"},
             {"url", "https://shop.example.com/order/4111111111111111"},
             {"children", {{{"role", "AXStaticText"}, {"value", "Your order is on its way"}}}}}}}}}},
       "url"},
      {"accessibility text",
       {{"bundle", "org.gnome.TextEditor"},
        {"app", "Text Editor"},
        {"title", "notes"},
        {"tree",
         {{"children",
           {{{"role", "AXStaticText"}, {"value", "Card " + card}},
            {{"role", "AXStaticText"}, {"value", "second line"}}}}}}},
       "excerpt",
       "Card [number redacted]\nsecond line"},
      {"recognised text",
       {{"bundle", "org.example.Viewer"},
        {"app", "Viewer"},
        {"title", "scan"},
        {"tree", {{"children", json::array()}}},
        {"ocr", {{{"text", "Card " + card}, {"box", {0.05, 0.9, 0.6, 0.04}}}}}},
       "excerpt"},
      {"extracted item",
       {{"bundle", "com.granola.app"},
        {"app", "Granola"},
        {"title", "Weekly product sync"},
        {"tree",
         {{"children",
           {{{"role", "AXHeading"}, {"title", "Weekly product sync"}},
            {{"role", "AXStaticText"}, {"value", "Wed, 12 Mar · Ann Lee, Priya Raman"}},
            {{"role", "AXHeading"}, {"title", "Summary"}},
            {{"role", "AXStaticText"}, {"value", "Refunds go to card " + card + " by Friday."}}}}}}},
       "items"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel);
    json front = c.front;
    front["pid"] = 800;
    front["window"] = 12;
    front["picture"] = "page";
    const json scenario = {{"steps", {{{"at", 0}, {"front", front}}}}, {"end", 6}};
    auto entries = ofKind(runEngine(scenario, Config{}, {}, /*recognise=*/true), "entry");
    ASSERT_EQ(entries.size(), 1u);
    const std::string line = entries[0].dump();
    EXPECT_EQ(line.find("4111"), std::string::npos) << line;
    ASSERT_TRUE(entries[0].contains(c.field)) << line;
    EXPECT_NE(entries[0][c.field].dump().find("[number redacted]"), std::string::npos) << line;
    if (c.want) {
      EXPECT_EQ(entries[0][c.field], c.want);
    }
  }
}

// Recognition backs off when it finds nothing the memory lacks: a line that
// accessibility gave in the same look is not new, a scrubbed one still is.
TEST(Engine, RecognitionBacksOffUnlessItFindsNewText) {
  const std::string said = "Bulletin: the northern line reopens after repairs";
  struct Case {
    const char* name;
    std::function<std::string(int)> recognised;  // the line read at second `at`
    int runs;
  };
  const Case cases[] = {
      {"the line accessibility gave", [&](int) { return said; }, 2},  // at 0, 8; next due at 24
      {"a new line each look",
       [](int at) { return "Bulletin " + std::to_string(at) + ": trains on the western line run late"; }, 6},
      {"a new line that carries a card number",
       [](int at) { return "Refund " + std::to_string(at) + " to card 4111 1111 1111 1111 today, as agreed"; }, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json steps = json::array();
    for (int at = 0; at <= 20; ++at) {
      steps.push_back({{"at", at},
                       {"front",
                        {{"pid", 381},
                         {"bundle", "org.example.Scanner"},
                         {"app", "Scanner"},
                         {"title", "Feed"},
                         {"window", 101},
                         {"picture", "feed-" + std::to_string(at % 8)},
                         {"tree", {{"children", {{{"role", "AXStaticText"}, {"value", said}}}}}},
                         {"ocr", {{{"text", c.recognised(at)}, {"box", {0.05, 0.9, 0.6, 0.04}}}}}}}});
    }
    auto stats = ofKind(runEngine({{"steps", steps}, {"end", 21}}, Config{}, {}, /*recognise=*/true), "stats");
    ASSERT_FALSE(stats.empty());
    EXPECT_EQ(stats.back()["ocr"], c.runs) << stats.back().dump();
  }
}

}  // namespace
