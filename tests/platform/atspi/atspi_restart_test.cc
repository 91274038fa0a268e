// The real tool while the accessibility bus goes away and comes back, or while
// the front application leaves the bus as the tool first meets it: it keeps
// running and following windows, and ends with its last stats and bye.
// (libatspi keeps its table of applications, the registry's among them, across
// atspi_exit, so a client process cannot read through a second bus: window
// text comes from the screen until the tool is started again.)
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop_support.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

using atspitest::App;
using nlohmann::json;

std::string output(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// The accessibility bus launcher of this test's session bus, and every process
// under it (the accessibility bus and its registry).
std::vector<pid_t> accessibilityBusProcesses() {
  const std::string reply = output(
      "dbus-send --session --print-reply --dest=org.freedesktop.DBus / "
      "org.freedesktop.DBus.GetConnectionUnixProcessID string:org.a11y.Bus 2>/dev/null");
  const auto at = reply.find("uint32 ");
  if (at == std::string::npos) return {};
  std::vector<pid_t> out{static_cast<pid_t>(std::stol(reply.substr(at + 7)))};
  for (size_t i = 0; i < out.size(); ++i) {
    std::ifstream children("/proc/" + std::to_string(out[i]) + "/task/" + std::to_string(out[i]) + "/children");
    pid_t child = 0;
    while (children >> child) out.push_back(child);
  }
  return out;
}

struct ToolRun {
  ToolRun()
      : capture({VESK_CAPTURE_BIN, "--interval", "0.25", "--stats-secs", "1"},
                testsupport::environmentWithout({}, {})) {}
  bool takeFor(double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (auto line = capture.readLine(0.2)) {
        json j = json::parse(*line, nullptr, false);
        EXPECT_FALSE(j.is_discarded()) << "not JSON: " << *line;
        lines.push_back(std::move(j));
      } else if (capture.ended()) {
        return false;
      }
    }
    return true;
  }
  // An entry for `title`, with its text read through accessibility when asked.
  bool entryFor(const std::string& title, size_t from, bool byAccessibility) const {
    for (size_t i = from; i < lines.size(); ++i) {
      const json& e = lines[i];
      if (e["t"] != "entry" || e["title"] != title) continue;
      if (!byAccessibility) return true;
      if (e["source"].get<std::string>().find("ax") == std::string::npos) continue;
      if (e["excerpt"].get<std::string>().find("Quarterly planning notes") != std::string::npos) return true;
    }
    return false;
  }
  std::string transcript() const {
    std::string out;
    for (const json& j : lines) out += j.dump() + "\n";
    return out + capture.errors();
  }
  testsupport::Child capture;
  std::vector<json> lines;
};

// Hands the front between `app` and `other` until the tool wrote an entry for
// `title` (read through accessibility when asked).
bool follows(ToolRun& run, const App& app, const App& other, const std::string& title, bool byAccessibility) {
  const size_t from = run.lines.size();
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  for (int turn = 0; std::chrono::steady_clock::now() < limit; ++turn) {
    atspitest::activate(turn % 2 == 0 ? app.pid() : other.pid());
    if (!run.takeFor(3)) return false;
    if (run.entryFor(title, from, byAccessibility)) return true;
  }
  return false;
}

TEST(AtspiRestart, TheToolSurvivesTheBusGoingAwayAndComingBack) {
  std::string why;
  if (!atspitest::ensureDesktop(why)) GTEST_SKIP() << "no accessible desktop here: " << why;
  App before(atspitest::gtkApp({"Before Restart"}));
  App other(atspitest::gtkApp({"Other Window"}));
  ASSERT_TRUE(before.waitForWindow("Before Restart"));
  ASSERT_TRUE(other.waitForWindow("Other Window"));

  ToolRun run;
  ASSERT_TRUE(run.capture.started());
  // hello comes once the accessibility registry has answered its first question.
  std::optional<std::string> hello = run.capture.readLine(60);
  ASSERT_TRUE(hello) << run.transcript();
  run.lines.push_back(json::parse(*hello, nullptr, false));
  EXPECT_EQ(run.lines.front()["ax"], true) << run.transcript();
  ASSERT_TRUE(follows(run, before, other, "Before Restart", true)) << run.transcript();

  // The bus goes away: the launcher, the bus and the registry end at once.
  const std::vector<pid_t> bus = accessibilityBusProcesses();
  ASSERT_FALSE(bus.empty()) << "no accessibility bus launcher on the session bus";
  for (pid_t p : bus) kill(p, SIGKILL);
  ASSERT_TRUE(run.takeFor(3)) << "the tool ended with the bus:\n" << run.transcript();

  // The bus comes back on demand through the session bus (an application
  // started now asks for it); windows are still followed.
  App after(atspitest::gtkApp({"After Restart"}));
  EXPECT_TRUE(follows(run, after, other, "After Restart", false))
      << "windows no longer followed after the bus came back:\n"
      << run.transcript();

  run.capture.closeStdin();
  for (int i = 0; i < 60 && run.takeFor(1); ++i) {
  }
  EXPECT_TRUE(run.capture.wait(30).clean()) << run.transcript();
  ASSERT_GE(run.lines.size(), 2u);
  EXPECT_EQ(run.lines.back()["t"], "bye");
  EXPECT_EQ(run.lines[run.lines.size() - 2]["t"], "stats");
  EXPECT_EQ(run.capture.errors(), "");
}

// The front application's bus name vanishes while the tool asks it its first
// question (an office suite restarting itself on a new profile as the user
// starts it for the first time): the tool goes on reading the next window.
TEST(AtspiRestart, TheToolGoesOnWhenTheFrontApplicationVanishesAsItIsMet) {
  std::string why;
  if (!atspitest::ensureDesktop(why)) GTEST_SKIP() << "no accessible desktop here: " << why;
  testsupport::TempDir dir("vesk-vanishing");
  const std::string ready = dir.path() + "/ready";
  App gone(atspitest::vanishingApp(ready, "Vanishing Window"));
  App other(atspitest::gtkApp({"Other Window"}));
  ASSERT_TRUE(atspitest::pollUntil([&] { return std::ifstream(ready).good(); }, 20))
      << "the vanishing application did not register";
  ASSERT_TRUE(other.waitForWindow("Other Window"));
  atspitest::activate(gone.pid());

  ToolRun run;
  ASSERT_TRUE(run.capture.started());
  const bool left = atspitest::pollUntil(
      [&] {
        const char s = atspitest::processState(gone.pid());
        return s == 'Z' || s == '?' || !run.takeFor(0.2);
      },
      30);
  ASSERT_TRUE(run.takeFor(1)) << "the tool ended as it met the application:\n" << run.transcript();
  EXPECT_TRUE(left) << "the tool never asked the application for its toolkit";

  App after(atspitest::gtkApp({"After Vanishing"}));
  ASSERT_TRUE(after.waitForWindow("After Vanishing"));
  EXPECT_TRUE(follows(run, after, other, "After Vanishing", true)) << run.transcript();

  run.capture.closeStdin();
  for (int i = 0; i < 60 && run.takeFor(1); ++i) {
  }
  EXPECT_TRUE(run.capture.wait(30).clean()) << run.transcript();
  ASSERT_GE(run.lines.size(), 2u);
  EXPECT_EQ(run.lines.back()["t"], "bye");
  EXPECT_EQ(run.capture.errors(), "");
}

}  // namespace
