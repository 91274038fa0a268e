// The real vesk-capture binary and a display that is not there yet when it
// starts, then goes away and comes back while it runs: the tool waits, follows
// windows once the server answers, survives the server's end, follows windows
// again on the new server, and still ends with its last stats and bye.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/linux/x11/x11_desktop.h"
#include "support/child_process.h"
#include "x11_support.h"

namespace {

using nlohmann::json;
using x11::X11Desktop;
using x11test::TestWindow;
using x11test::waitFor;
using x11test::WindowSpec;
using x11test::XServer;

struct ToolRun {
  explicit ToolRun(const std::string& display)
      : capture({VESK_CAPTURE_BIN, "--interval", "0.25", "--stats-secs", "1"},
                testsupport::environmentWithout(
                    {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS"},
                    {"DISPLAY=" + display, "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/vesk-test-bus"})) {}

  // Takes lines for `seconds`; false when the output ended.
  bool takeFor(double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      std::optional<std::string> line = capture.readLine(0.2);
      if (line) {
        json j = json::parse(*line, nullptr, false);
        EXPECT_FALSE(j.is_discarded()) << "not JSON: " << *line;
        lines.push_back(std::move(j));
      } else if (capture.ended()) {
        return false;
      }
    }
    return true;
  }
  size_t count(const std::string& kind, size_t from = 0) const {
    size_t n = 0;
    for (size_t i = from; i < lines.size(); ++i) n += lines[i]["t"] == kind;
    return n;
  }
  bool entryFor(const std::string& title, size_t from) const {
    for (size_t i = from; i < lines.size(); ++i) {
      if (lines[i]["t"] == "entry" && lines[i]["title"] == title) return true;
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

// Opens two windows on the display and hands the front back and forth until
// the tool has written an entry for the first one (each turn ends the other
// window's visit). Turns the window manager did not carry out go to `notes`.
bool followed(ToolRun& run, const std::string& display, const std::string& title, std::string& notes) {
  auto first = TestWindow::open(display, WindowSpec(title).withClass("veskfirst", "VeskFirst"));
  auto second = TestWindow::open(display, WindowSpec("Elsewhere").withClass("veskother", "VeskOther"));
  if (!first || !second) {
    notes += "the test windows did not open\n";
    return false;
  }
  X11Desktop desktop(display);
  const size_t from = run.lines.size();
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  for (int turn = 0; std::chrono::steady_clock::now() < limit; ++turn) {
    const uint32_t id = turn % 2 == 0 ? first->id() : second->id();
    x11test::activate(display, id);
    if (!waitFor([&] { return desktop.activeWindow() == id; }, 10)) {
      const std::optional<uint32_t> active = desktop.activeWindow();
      notes += "turn " + std::to_string(turn) + ": window " + std::to_string(id) + " not active, the active one is " +
               (active ? std::to_string(*active) : std::string("none")) + "\n";
    }
    if (!run.takeFor(3)) return false;
    if (run.entryFor(title, from)) return true;
  }
  return false;
}

TEST(Reconnect, FollowsADisplayThatComesLateGoesAwayAndComesBack) {
  // A number of our own: tests running beside this one start servers on the
  // lowest free numbers, and one of them must not take ours while it is down.
  std::string why;
  const int number = XServer::freeNumber();
  ASSERT_GE(number, 0) << "no free display number";
  {
    auto probe = XServer::startOn(number, false, &why);
    if (!probe) GTEST_SKIP() << "no X server for the reconnect test: " << why;
  }
  const std::string display = ":" + std::to_string(number);

  ToolRun run(display);
  ASSERT_TRUE(run.capture.started());
  ASSERT_TRUE(run.takeFor(3)) << run.transcript();
  ASSERT_FALSE(run.lines.empty()) << run.transcript();
  EXPECT_EQ(run.lines.front()["t"], "hello");
  // No display at the start: no accessibility either, capture is not refused.
  EXPECT_EQ(run.lines.front()["ax"], false);
  EXPECT_EQ(run.lines.front()["screen"], true);
  EXPECT_EQ(run.count("entry"), 0u);

  auto server = XServer::startOn(number, true, &why);
  ASSERT_TRUE(server) << why;
  std::string notes;
  EXPECT_TRUE(followed(run, display, "Came Later", notes)) << "no entry once the display came:\n"
                                                           << notes << run.transcript();

  // The server ends mid-run: the tool keeps running (its stats go on).
  server->stop();
  const size_t down = run.lines.size();
  ASSERT_TRUE(run.takeFor(3)) << "the tool ended with the display:\n" << run.transcript();
  EXPECT_GE(run.count("stats", down), 1u);

  server = XServer::startOn(number, true, &why);
  ASSERT_TRUE(server) << why;
  notes.clear();
  EXPECT_TRUE(followed(run, display, "Came Back", notes)) << "no entry once the display came back:\n"
                                                          << notes << run.transcript();

  run.capture.closeStdin();
  for (int i = 0; i < 60 && run.takeFor(1); ++i) {
  }
  EXPECT_TRUE(run.capture.wait(30).clean()) << run.transcript();
  ASSERT_GE(run.lines.size(), 2u);
  EXPECT_EQ(run.lines.back()["t"], "bye") << run.transcript();
  EXPECT_EQ(run.lines[run.lines.size() - 2]["t"], "stats") << run.transcript();
  EXPECT_EQ(run.capture.errors(), "");
}

}  // namespace
