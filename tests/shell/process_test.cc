// Drives the real vesk-capture binary through its standard streams.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/config.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;
using testsupport::Child;
using testsupport::lines;
using testsupport::run;

const std::string kBin = VESK_CAPTURE_BIN;
const std::string kUsageText = kUsage;
const std::string kVersionText = kVersionLine;

using testsupport::TempDir;

// The "t" of every stdout line, in order; a line that is not a JSON object gives "?".
std::vector<std::string> kinds(const std::string& out) {
  std::vector<std::string> ts;
  for (const auto& l : lines(out)) {
    json j = json::parse(l, nullptr, false);
    ts.push_back(j.is_object() && j.contains("t") && j["t"].is_string() ? j["t"].get<std::string>() : "?");
  }
  return ts;
}

std::vector<json> parsedLines(const std::string& out) {
  std::vector<json> v;
  for (const auto& l : lines(out)) v.push_back(json::parse(l, nullptr, false));
  return v;
}

TEST(ProcessTest, CommandLineErrorsAndHelp) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } cases[] = {
      {{"--bogus"}, 2, "", "unknown argument: --bogus\n" + kUsageText + "\n"},
      {{"--bogus", "-h"}, 2, "", "unknown argument: --bogus\n" + kUsageText + "\n"},
      {{"-h", "--bogus"}, 0, kUsageText + "\n", ""},
      {{"--help"}, 0, kUsageText + "\n", ""},
      {{"--version"}, 0, kVersionText + "\n", ""},
      {{"--version", "--bogus"}, 0, kVersionText + "\n", ""},
      {{"--bogus", "--version"}, 2, "", "unknown argument: --bogus\n" + kUsageText + "\n"},
      {{"--lock"}, 2, "", "missing value for --lock\n"},
      {{"--interval", "2", "--stats-secs"}, 2, "", "missing value for --stats-secs\n"},
      {{"--ocr"}, 2, "", "--ocr needs a path\n"},
      {{"--interval", "1", "--ocr"}, 2, "", "--ocr needs a path\n"},
      // The one-shot OCR wins over the fixture runner and reads nothing else.
      {{"--extract-fixture", "x.json", "--ocr", "/nonexistent.png", "--bogus"},
       1,
       "{\"ok\":false,\"why\":\"could not read image\"}\n",
       ""},
      {{"--extract-fixture"}, 0, "", ""},
      {{"--extract-fixture", "/nonexistent.json", "--check"}, 2, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> argv{kBin};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto e = run(argv);
    EXPECT_TRUE(e.exited);
    EXPECT_EQ(e.status, c.status);
    if (c.args[0] == "--extract-fixture" && c.args.size() == 3) {
      EXPECT_EQ(lines(e.out).size(), 2u);  // two unreadable fixtures, one verdict each
    } else {
      EXPECT_EQ(e.out, c.out);
    }
    EXPECT_EQ(e.err, c.err);
  }
}

TEST(ProcessTest, CheckWritesOneLineAndTakesNoLock) {
  TempDir dir;
  const std::string lock = dir.path() + "/sub/x.lock";
  auto e = run({kBin, "--lock", lock, "--check"});
  EXPECT_TRUE(e.exited);
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(e.err, "");
  auto ls = lines(e.out);
  ASSERT_EQ(ls.size(), 1u);
  json j = json::parse(ls[0], nullptr, false);
  ASSERT_TRUE(j.is_object());
  EXPECT_EQ(j["t"], "check");
  EXPECT_TRUE(j["ax"].is_boolean());
  EXPECT_TRUE(j["screen"].is_boolean());
  ASSERT_TRUE(j["model"].is_string());
  EXPECT_EQ(j["model_ok"], j["model"] == "available");
  // "chromium_ax" is there only while a Chromium-based browser runs in this session.
  if (j.contains("chromium_ax")) {
    EXPECT_TRUE(j["chromium_ax"].is_boolean());
  }
  // "desktop" is there only when a desktop session is named.
  if (j.contains("desktop")) {
    EXPECT_TRUE(j["desktop"].is_object());
  }
  EXPECT_EQ(j.size(), 5u + j.contains("chromium_ax") + j.contains("desktop"));
  struct stat st {};
  EXPECT_NE(stat((dir.path() + "/sub").c_str(), &st), 0);
}

TEST(ProcessTest, EndOfInputEndsTheRunInOrder) {
  auto e = run({kBin, "--stats-secs", "1"});
  EXPECT_TRUE(e.exited);
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(e.err, "");
  auto ts = kinds(e.out);
  ASSERT_GE(ts.size(), 3u);
  EXPECT_EQ(ts.front(), "hello");
  EXPECT_EQ(ts[ts.size() - 2], "stats");
  EXPECT_EQ(ts.back(), "bye");
  json hello = parsedLines(e.out).front();
  EXPECT_EQ(hello["v"], 2);
  EXPECT_TRUE(hello["pid"].is_number_integer());
  EXPECT_TRUE(hello["ax"].is_boolean());
  EXPECT_TRUE(hello["screen"].is_boolean());
  EXPECT_TRUE(hello["model"].is_string());
  EXPECT_EQ(parsedLines(e.out).back(), json({{"t", "bye"}}));
}

TEST(ProcessTest, SecondInstanceIsRefusedByTheLock) {
  TempDir dir;
  const std::string lock = dir.path() + "/a/b/vesk.lock";
  Child first({kBin, "--lock", lock});
  auto hello = first.readLine();
  ASSERT_TRUE(hello);
  EXPECT_EQ(kinds(*hello), std::vector<std::string>{"hello"});

  auto second = run({kBin, "--lock", lock});
  EXPECT_TRUE(second.exited);
  EXPECT_EQ(second.status, 75);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, "another vesk-capture holds " + lock + "\n");

  struct stat st {};
  ASSERT_EQ(stat((dir.path() + "/a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((dir.path() + "/a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(lock.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  first.closeStdin();
  auto e = first.wait();
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(kinds(e.out).back(), "bye");
  // The file stays; the lock went with the process.
  EXPECT_EQ(stat(lock.c_str(), &st), 0);
  auto third = run({kBin, "--lock", lock});
  EXPECT_EQ(third.status, 0);
}

TEST(ProcessTest, UnopenableLockPath) {
  TempDir dir;
  auto e = run({kBin, "--lock", dir.path()});  // a directory cannot be opened for writing
  // Not held by anyone: a failure with its reason, and not the status of a held lock.
  EXPECT_EQ(e.status, 73);
  EXPECT_EQ(e.out, "");
  EXPECT_EQ(e.err, "cannot open the lock file " + dir.path() + ": Is a directory\n");
}

TEST(ProcessTest, CommandsAndGarbage) {
  const std::string deep(100000, '[');
  const std::string input =
      std::string("not json\n") + "\n" + "[1,2]\n" + "\"quit\"\n" + "{\"nocmd\":1}\n" + "{\"cmd\":\"reboot\"}\n" +
      "{\"cmd\":5}\n" + deep + "\n" + std::string("\xFF\xFE\0garbage\n", 11) + "{\"cmd\":\"config\"}\n" +
      "{\"cmd\":\"config\",\"excluded\":[\"Slack\"]}\n" +
      "{\"cmd\":\"condense\",\"id\":7,\"entries\":[{\"app\":\"Mail\"}],\"from\":\"a\",\"to\":\"b\"}\n";
  Child c({kBin});
  ASSERT_EQ(kinds(*c.readLine()), std::vector<std::string>{"hello"});
  c.write(input);
  // The only answer any command gets is the condensed line.
  std::optional<std::string> answer;
  while ((answer = c.readLine()) && kinds(*answer)[0] == "stats") {
  }
  ASSERT_TRUE(answer);
  json j = json::parse(*answer, nullptr, false);
  EXPECT_EQ(j["t"], "condensed");
  EXPECT_EQ(j["id"], "");
  EXPECT_TRUE(j["ok"].is_boolean());

  c.write("{\"cmd\":\"quit\"}\n");
  auto e = c.wait();
  EXPECT_TRUE(e.exited);
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(e.err, "");
  auto ts = kinds(e.out);
  ASSERT_GE(ts.size(), 2u);
  EXPECT_EQ(ts[ts.size() - 2], "stats");
  EXPECT_EQ(ts.back(), "bye");
}

// The screencast line on a desktop that needs no consent: at once, after hello,
// never after bye, whether asked by command or by a token from the host.
TEST(ProcessTest, ScreencastAnswers) {
  TempDir dir;
  struct Case {
    bool screen;
    const char* token;  // VESK_SCREENCAST_TOKEN, or null
    bool command;
    std::vector<json> expected;  // the screencast lines, in order
  } cases[] = {
      {true, nullptr, true, {{{"t", "screencast"}, {"ok", true}}}},
      {false, nullptr, true, {{{"t", "screencast"}, {"ok", false}, {"why", "no screen capture here"}}}},
      {true, "earlier-token", false, {{{"t", "screencast"}, {"ok", true}}}},
      {true, "", false, {}},
      {true, nullptr, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("screen ") + (c.screen ? "true" : "false") + ", token " + (c.token ? c.token : "none"));
    const std::string path = dir.path() + "/screen.json";
    std::ofstream(path)
        << R"({"end": 1000, "screen": )" << (c.screen ? "true" : "false")
        << R"(, "steps": [{"at": 0, "front": {"pid": 7, "bundle": "org.example.Editor", "app": "Editor", "title": "Doc", "window": 3}}]})";
    if (c.token) setenv("VESK_SCREENCAST_TOKEN", c.token, 1);
    Child child({VESK_SIM_BIN, path});
    unsetenv("VESK_SCREENCAST_TOKEN");
    auto hello = child.readLine();
    ASSERT_TRUE(hello);
    EXPECT_EQ(kinds(*hello), std::vector<std::string>{"hello"});
    if (c.command) child.write("{\"cmd\":\"screencast\"}\n");
    std::vector<json> got;
    if (!c.expected.empty()) {
      // Answered while the run goes on, between its stats lines.
      std::optional<std::string> line;
      while ((line = child.readLine()) && kinds(*line)[0] == "stats") {
      }
      ASSERT_TRUE(line);
      got.push_back(json::parse(*line));
    }
    child.write("{\"cmd\":\"quit\"}\n");
    auto e = child.wait();
    EXPECT_EQ(e.status, 0);
    for (const json& j : parsedLines(e.out)) {
      if (j["t"] == "screencast") got.push_back(j);
    }
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(kinds(e.out).back(), "bye");
  }
}

TEST(ProcessTest, OverlongLineIsSkippedAndReadingGoesOn) {
  std::string input = "{\"cmd\":\"condense\",\"id\":\"" + std::string(17u << 20, 'x') + "\"}\n";
  input += "{\"cmd\":\"condense\",\"id\":\"after\"}\n";
  Child c({kBin});
  ASSERT_TRUE(c.readLine());
  c.write(input);
  std::optional<std::string> answer;
  while ((answer = c.readLine()) && kinds(*answer)[0] == "stats") {
  }
  ASSERT_TRUE(answer);
  EXPECT_EQ(json::parse(*answer)["id"], "after");
  c.closeStdin();
  auto e = c.wait();
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(kinds(e.out).back(), "bye");
}

TEST(ProcessTest, StopSignalsEndTheRunWithBye) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    Child c({kBin});
    ASSERT_TRUE(c.readLine());
    c.signal(sig);
    auto e = c.wait();
    EXPECT_TRUE(e.exited);
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(e.err, "");
    auto ts = kinds(e.out);
    ASSERT_FALSE(ts.empty());
    EXPECT_EQ(ts.back(), "bye");
  }
}

TEST(ProcessTest, DurationEndsTheRunWhileInputStaysOpen) {
  Child c({kBin, "--duration-min", "0"});
  auto e = c.wait();  // stdin is still open
  EXPECT_TRUE(e.exited);
  EXPECT_EQ(e.status, 0);
  auto ts = kinds(e.out);
  ASSERT_GE(ts.size(), 3u);
  EXPECT_EQ(ts.front(), "hello");
  EXPECT_EQ(ts[ts.size() - 2], "stats");
  EXPECT_EQ(ts.back(), "bye");
}

TEST(ProcessTest, ClosedStdoutIsNotACrash) {
  Child c({kBin, "--stats-secs", "1"});
  ASSERT_TRUE(c.readLine());
  c.closeStdout();
  c.closeStdin();
  auto e = c.wait();
  EXPECT_TRUE(e.exited);
  EXPECT_EQ(e.status, 0);
}

// An engine stuck in a platform call: the simulated desktop blocks a request
// for a minute in real time, so only the forced exit can end the run: status 0,
// nothing more written, no bye.
class StuckEngineTest : public ::testing::Test {
 protected:
  // A scenario whose step at `stallAt` seconds blocks; 0 blocks the engine's construction.
  std::string scenario(double stallAt) {
    const std::string front =
        R"("front": {"pid": 7, "bundle": "org.example.Editor", "app": "Editor", "title": "Doc", "window": 3})";
    std::string steps = R"({"at": 0, )" + front + "}";
    if (stallAt > 0) steps += ", ";
    const std::string stalled = R"({"at": )" + std::to_string(stallAt) + R"(, "stall": 60, )" + front + "}";
    steps = stallAt > 0 ? steps + stalled : stalled;
    const std::string path = dir_.path() + "/stuck.json";
    std::ofstream(path) << R"({"end": 1000, "steps": [)" + steps + "]}";
    return path;
  }
  TempDir dir_;
};

TEST_F(StuckEngineTest, SignalDuringATick) {
  Child c({VESK_SIM_BIN, scenario(0.5)});
  auto hello = c.readLine();
  ASSERT_TRUE(hello);
  ASSERT_EQ(kinds(*hello), std::vector<std::string>{"hello"});
  ASSERT_TRUE(testsupport::waitForRealSleep(c.pid()));
  c.signal(SIGTERM);
  auto e = c.wait();
  EXPECT_TRUE(e.exited);
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(e.out, "");
  EXPECT_EQ(e.err, "");
}

TEST_F(StuckEngineTest, SignalDuringStartUp) {
  Child c({VESK_SIM_BIN, scenario(0)});
  ASSERT_TRUE(testsupport::waitForRealSleep(c.pid()));
  c.signal(SIGTERM);
  auto e = c.wait();
  EXPECT_TRUE(e.exited);
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(e.out, "");  // not even hello
  EXPECT_EQ(e.err, "");
}

// The reader goes on after "quit", and a last command without a line feed is
// still carried out before the end of input is handled.
TEST_F(StuckEngineTest, LastCommandWithoutLineFeedIsCarriedOut) {
  Child c({VESK_SIM_BIN, scenario(0.5)});
  ASSERT_TRUE(c.readLine());
  ASSERT_TRUE(testsupport::waitForRealSleep(c.pid()));
  c.write("{\"cmd\":\"quit\"}\n{\"cmd\":\"condense\",\"id\":\"last\"}");
  c.closeStdin();
  auto e = c.wait();
  EXPECT_TRUE(e.exited);
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(e.err, "");
  auto js = parsedLines(e.out);
  ASSERT_EQ(js.size(), 1u);
  EXPECT_EQ(js[0]["t"], "condensed");
  EXPECT_EQ(js[0]["id"], "last");
}

}  // namespace
