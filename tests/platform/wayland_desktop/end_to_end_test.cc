// The real vesk-capture binary on headless Wayland compositors: native GTK
// windows take turns in front while a virtual keyboard types, and the tool's
// JSON lines must name each window's application, bundle and title and count
// the time the user was there. Every line is checked against the protocol
// schema as it is read.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/wayland_session.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
using testsupport::Child;
using testsupport::Compositor;
using testsupport::WaylandSession;
using testsupport::WaylandWindow;

// Two applications as a user has them: one named by its own desktop entry,
// one known to the tables under another identifier than its app_id (the same
// one it gets under X11).
struct App {
  const char* title;
  const char* appId;
  const char* entryName;  // Name= of its desktop entry
  const char* bundle;     // what the tool must call it
  const char* text;
};
const App kNotes{"Notes - Garden plan", "org.example.GardenNotes", "Garden Notes", "org.example.GardenNotes",
                 "Plant tomatoes\nWater the roses\nCut the grass"};
const App kMail{"Inbox - Quarterly report", "thunderbird", "Thunderbird Mail", "org.mozilla.thunderbird",
                "Quarterly report\nSales meeting this month"};

// The tool's output as it comes, kept for the checks at the end.
class Transcript {
 public:
  explicit Transcript(Child& tool) : tool_(tool) {}

  // Reads lines for `seconds` (the tool keeps running).
  void pump(double seconds) {
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < until) {
      const double left = std::chrono::duration<double>(until - Clock::now()).count();
      if (!take(std::max(0.01, left)) && tool_.ended()) return;
    }
  }
  // Ends the run as a host does and reads the rest.
  bool finish() {
    tool_.closeStdin();
    while (take(60)) {
    }
    return tool_.wait(60).clean();
  }
  bool waitHello() { return take(60) && lines_.front()["t"] == "hello"; }

  const std::vector<json>& lines() const { return lines_; }
  std::vector<json> entries(const std::string& title) const {
    std::vector<json> out;
    for (const json& j : lines_) {
      if (j["t"] == "entry" && j["title"] == title) out.push_back(j);
    }
    return out;
  }
  int64_t dwell(const std::string& title) const {
    int64_t total = 0;
    for (const json& e : entries(title)) total += e["dwell_s"].get<int64_t>();
    return total;
  }
  std::string text() const {
    std::string s;
    for (const json& j : lines_) s += j.dump() + "\n";
    return s + "stderr: " + tool_.errors();
  }

 private:
  bool take(double seconds) {
    const std::optional<std::string> line = tool_.readLine(seconds);
    if (!line) return false;
    json j = json::parse(*line, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << "not JSON: " << *line;
    if (!j.is_discarded()) lines_.push_back(std::move(j));
    return true;
  }
  Child& tool_;
  std::vector<json> lines_;
};

class WaylandEndToEnd : public testing::TestWithParam<Compositor> {
 protected:
  void SetUp() override {
    std::string why;
    session_ = WaylandSession::start(GetParam(), &why);
    if (!session_) GTEST_SKIP() << "no headless " << compositorName(GetParam()) << ": " << why;
    for (const App* app : {&kNotes, &kMail}) {
      session_->addDesktopEntry(app->appId, app->entryName);
      windows_.push_back(session_->openWindow(app->title, app->appId, app->text));
      ASSERT_TRUE(windows_.back()) << app->title << " never appeared; " << session_->log();
    }
  }

  std::unique_ptr<Child> startTool(const std::vector<std::string>& options) {
    std::vector<std::string> argv = {VESK_CAPTURE_BIN, "--interval", "0.25", "--stats-secs", "1"};
    argv.insert(argv.end(), options.begin(), options.end());
    return std::make_unique<Child>(session_->asUser(argv), session_->environment());
  }

  // Holds window `i` in front for `seconds`, typing now and then when asked.
  void hold(Transcript& out, size_t i, double seconds, bool typing) {
    ASSERT_TRUE(session_->bringToFront(*windows_[i])) << windows_[i]->title() << " never came to the front";
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < until) {
      if (typing) {
        ASSERT_TRUE(session_->type("ab")) << "the virtual keyboard did not type";
      }
      out.pump(0.5);
    }
  }

  std::unique_ptr<WaylandSession> session_;
  std::vector<std::unique_ptr<WaylandWindow>> windows_;
};

TEST_P(WaylandEndToEnd, WindowsTakingTurnsGiveEntriesWithAppBundleTitleAndDwell) {
  ASSERT_TRUE(session_->bringToFront(*windows_[0]));
  auto tool = startTool({});
  ASSERT_TRUE(tool->started());
  Transcript out(*tool);
  ASSERT_TRUE(out.waitHello()) << out.text();
  for (size_t turn = 0; turn < 4; ++turn) hold(out, turn % 2, 4, true);
  EXPECT_TRUE(out.finish()) << out.text();

  ASSERT_GE(out.lines().size(), 2u);
  EXPECT_EQ(out.lines().back()["t"], "bye");
  for (const App* app : {&kNotes, &kMail}) {
    SCOPED_TRACE(app->title);
    const std::vector<json> entries = out.entries(app->title);
    ASSERT_FALSE(entries.empty()) << "no entry for the window; the tool wrote:\n" << out.text();
    for (const json& e : entries) {
      EXPECT_EQ(e["app"], app->entryName) << e.dump();
      EXPECT_EQ(e["bundle"], app->bundle) << e.dump();
    }
    EXPECT_GT(out.dwell(app->title), 0) << out.text();
  }
}

// Nobody types while the second window is in front: its visit may start with
// a little dwell but stops accruing once the input is --idle-secs old.
TEST_P(WaylandEndToEnd, DwellStopsAccruingWithoutInput) {
  ASSERT_TRUE(session_->bringToFront(*windows_[0]));
  auto tool = startTool({"--idle-secs", "2"});
  ASSERT_TRUE(tool->started());
  Transcript out(*tool);
  ASSERT_TRUE(out.waitHello()) << out.text();
  hold(out, 0, 6, true);
  hold(out, 1, 14, false);
  EXPECT_TRUE(out.finish()) << out.text();

  EXPECT_GT(out.dwell(kNotes.title), 0) << "no dwell while typing; the tool wrote:\n" << out.text();
  EXPECT_LT(out.dwell(kMail.title), 7) << "14 s in front without input counted as presence:\n" << out.text();
}

INSTANTIATE_TEST_SUITE_P(Compositors, WaylandEndToEnd,
                         testing::Values(Compositor::kSway, Compositor::kKWin, Compositor::kMutter),
                         [](const testing::TestParamInfo<Compositor>& info) {
                           return testsupport::compositorName(info.param);
                         });

// weston's headless backend has no seat: no window is ever active and there
// is no way to ask for one. The tool must run its course all the same.
TEST(WaylandNothingAllowed, WestonRunsCleanlyWithoutEntries) {
  std::string why;
  testsupport::WaylandOptions options;
  options.keyboard = false;
  auto session = WaylandSession::start(Compositor::kWeston, &why, options);
  if (!session) GTEST_SKIP() << "no headless weston: " << why;
  session->addDesktopEntry(kNotes.appId, kNotes.entryName);
  auto window = session->openWindow(kNotes.title, kNotes.appId, kNotes.text);
  ASSERT_TRUE(window) << "the window never appeared; " << session->log();

  Child tool(session->asUser({VESK_CAPTURE_BIN, "--interval", "0.25", "--stats-secs", "1"}), session->environment());
  ASSERT_TRUE(tool.started());
  Transcript out(tool);
  ASSERT_TRUE(out.waitHello()) << out.text();
  out.pump(5);
  EXPECT_TRUE(out.finish()) << out.text();

  ASSERT_GE(out.lines().size(), 3u) << out.text();
  EXPECT_EQ(out.lines().back()["t"], "bye");
  bool stats = false;
  for (const json& j : out.lines()) {
    stats = stats || j["t"] == "stats";
    EXPECT_NE(j["t"], "entry") << "an entry with no window in front: " << j.dump();
  }
  EXPECT_TRUE(stats) << out.text();
}

}  // namespace

// A native window whose text is only painted (no accessible text), as in a
// terminal or a canvas: the tool must take its picture through the
// compositor, recognise the text, and see the picture change.
namespace {
struct CaptureCase {
  Compositor compositor;
  // The bus name the compositor's grabber asks, where it has one: the tool
  // starts once the compositor offers it.
  const char* service;
};
void PrintTo(const CaptureCase& c, std::ostream* os) { *os << testsupport::compositorName(c.compositor); }
}  // namespace

class WaylandCaptureEndToEnd : public testing::TestWithParam<CaptureCase> {};

TEST_P(WaylandCaptureEndToEnd, PaintedTextIsRecognisedAndItsChangeSeen) {
  const CaptureCase& param = GetParam();
  std::string why;
  testsupport::WaylandOptions options;
  options.tool = VESK_CAPTURE_BIN;  // installed as the package installs it
  auto session = WaylandSession::start(param.compositor, &why, options);
  if (!session) GTEST_SKIP() << "no headless " << compositorName(param.compositor) << ": " << why;
  if (*param.service) {
    ASSERT_TRUE(session->waitForBusName(param.service)) << param.service << " never appeared; " << session->log();
  }
  const std::string title = "Build log";
  session->addDesktopEntry("org.example.BuildLog", "Build Log");
  auto window = session->openWindow(title, "org.example.BuildLog",
                                    "@drawn\nBuild finished with two warnings\nAll tests passed on the server");
  ASSERT_TRUE(window) << "the window never appeared; " << session->log();
  // The only window: the compositor focuses it as it maps.
  ASSERT_TRUE(window->waitActive()) << session->log();

  Child tool(session->asUser({VESK_CAPTURE_BIN, "--interval", "0.25", "--stats-secs", "1"}), session->environment());
  ASSERT_TRUE(tool.started());
  Transcript out(tool);
  ASSERT_TRUE(out.waitHello()) << out.text();
  EXPECT_EQ(out.lines().front()["screen"], true) << out.text();
  auto typeFor = [&](double seconds) {
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < until) {
      ASSERT_TRUE(session->type("ab"));
      out.pump(0.5);
    }
  };
  typeFor(8);
  // New lines and a new background: a change the thumbnail cannot miss.
  ASSERT_TRUE(window->command("text Deploying the release candidate|Upload complete for every mirror"));
  ASSERT_TRUE(window->command("colour #f0e0b0"));
  typeFor(10);
  EXPECT_TRUE(out.finish()) << out.text();

  const std::vector<json> entries = out.entries(title);
  ASSERT_FALSE(entries.empty()) << "no entry for the window; the tool wrote:\n" << out.text();
  std::string excerpts;
  int64_t changes = 0;
  for (const json& e : entries) {
    EXPECT_NE(e["source"].get<std::string>().find("ocr"), std::string::npos) << e.dump() << "\nthe tool wrote:\n"
                                                                             << out.text();
    EXPECT_EQ(e["bundle"], "org.example.BuildLog") << e.dump();
    excerpts += e["excerpt"].get<std::string>() + "\n";
    changes += e["changes"].get<int64_t>();
  }
  EXPECT_NE(excerpts.find("two warnings"), std::string::npos) << out.text();
  EXPECT_NE(excerpts.find("Upload complete"), std::string::npos) << "the new text was not read:\n" << out.text();
  EXPECT_GE(changes, 2) << "the change of the picture was not seen:\n" << out.text();
}

INSTANTIATE_TEST_SUITE_P(Compositors, WaylandCaptureEndToEnd,
                         testing::Values(CaptureCase{Compositor::kSway, ""},
                                         CaptureCase{Compositor::kKWin, "org.kde.KWin.ScreenShot2"}),
                         [](const testing::TestParamInfo<CaptureCase>& info) {
                           return testsupport::compositorName(info.param.compositor);
                         });
