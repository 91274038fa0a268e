// The real vesk-capture on a Wayland session where only the desktop portal's
// screen cast can capture (no wlroots screencopy, no KWin): the host asks for
// consent with the screencast command, keeps the token it gets, and passes it
// to the next run, which starts able to capture without asking.
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "platform/wayland_desktop/dbus_desktop_support.h"
#include "platform/wayland_desktop/portal_support.h"
#include "support/child_process.h"
#include "support/protocol_schema.h"

namespace {

using nlohmann::json;
using portaltest::Monitor;
using portaltest::Portal;
using portaltest::Producer;
using testsupport::Child;

class PortalToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    desktop_ = dbustest::Desktop::start(dbustest::Shell::kNone, &why);
    if (!desktop_) GTEST_SKIP() << why;
    if (!portaltest::startPipeWire(*desktop_, &pipewire_, &why)) GTEST_SKIP() << why;
    producer_ = Producer::start({Monitor{320, 200, Rect{0, 0, 320, 200},
                                         portaltest::quadrants(320, 200, 0xff0000, 0x00ff00, 0x0000ff, 0xffffff)}},
                                &why);
    if (!producer_) GTEST_SKIP() << why;
    portal_ = std::make_unique<Portal>();
    ASSERT_TRUE(portal_->start({{producer_->node(0), Rect{0, 0, 320, 200}}}));
  }

  // The tool with the private bus and no X display; `token` in VESK_SCREENCAST_TOKEN when given.
  std::unique_ptr<Child> tool(const std::string& token = "") {
    std::vector<std::string> extra = {"XDG_SESSION_TYPE=wayland"};
    if (!token.empty()) extra.push_back("VESK_SCREENCAST_TOKEN=" + token);
    auto env = testsupport::environmentWithout({"DISPLAY", "AT_SPI_BUS_ADDRESS", "VESK_SCREENCAST_TOKEN"}, extra);
    return std::make_unique<Child>(std::vector<std::string>{VESK_CAPTURE_BIN, "--no-ocr"}, env);
  }

  // The next line of kind `t`, skipping stats lines; null when none comes.
  static json next(Child& p, const std::string& t) {
    while (auto line = p.readLine(30)) {
      testsupport::expectProtocolLine(*line);
      json j = json::parse(*line, nullptr, false);
      if (j.is_object() && j.value("t", "") == t) return j;
      if (!j.is_object() || j.value("t", "") != "stats") return nullptr;
    }
    return nullptr;
  }

  // Ends the run; the kinds of the lines after the last one read.
  static std::vector<std::string> finish(Child& p) {
    p.write("{\"cmd\":\"quit\"}\n");
    std::vector<std::string> kinds;
    while (auto line = p.readLine(30)) kinds.push_back(json::parse(*line, nullptr, false).value("t", "?"));
    EXPECT_TRUE(p.wait(10).clean()) << p.errors();
    return kinds;
  }

  std::unique_ptr<dbustest::Desktop> desktop_;
  pid_t pipewire_ = -1;
  std::unique_ptr<Producer> producer_;
  std::unique_ptr<Portal> portal_;
};

TEST_F(PortalToolTest, ConsentOnceThenEachRunRestoresWithTheLatestToken) {
  // First run: no consent, so no capture; the host asks, the user grants.
  auto first = tool();
  json hello = next(*first, "hello");
  ASSERT_TRUE(hello.is_object()) << first->errors();
  EXPECT_EQ(hello["screen"], false);
  first->write("{\"cmd\":\"screencast\"}\n");
  json granted = next(*first, "screencast");
  ASSERT_TRUE(granted.is_object()) << first->errors();
  EXPECT_EQ(granted["ok"], true) << granted.dump();
  ASSERT_TRUE(granted["token"].is_string());
  const std::string token = granted["token"];
  EXPECT_EQ(portal_->asks(), 1);
  EXPECT_EQ(finish(*first).back(), "bye");

  // Next run with that token: restored before hello, without a dialog, and
  // the next token follows hello.
  auto second = tool(token);
  hello = next(*second, "hello");
  ASSERT_TRUE(hello.is_object()) << second->errors();
  EXPECT_EQ(hello["screen"], true);
  json restored = next(*second, "screencast");
  ASSERT_TRUE(restored.is_object());
  EXPECT_EQ(restored["ok"], true) << restored.dump();
  ASSERT_TRUE(restored["token"].is_string());
  EXPECT_NE(restored["token"], token);
  EXPECT_EQ(portal_->selected().restoreToken, token);
  EXPECT_EQ(portal_->asks(), 1);

  // The user stops sharing: the host hears of it.
  portal_->closeSession();
  json ended = next(*second, "screencast");
  ASSERT_TRUE(ended.is_object());
  EXPECT_EQ(ended, json({{"t", "screencast"}, {"ok", false}, {"why", "the screen cast ended"}}));
  EXPECT_EQ(finish(*second).back(), "bye");
}

// A token the portal no longer honours makes it ask; start-up does not wait
// for the user, and an answer that never comes is never written after bye.
TEST_F(PortalToolTest, AStaleTokenAsksWithoutHoldingTheRunUp) {
  portal_->ask = Portal::Ask::kHold;
  auto run = tool("a-token-used-before");
  json hello = next(*run, "hello");
  ASSERT_TRUE(hello.is_object()) << run->errors();
  EXPECT_EQ(hello["screen"], false);
  EXPECT_EQ(portal_->asks(), 1);
  const std::vector<std::string> rest = finish(*run);
  ASSERT_FALSE(rest.empty());
  EXPECT_EQ(rest.back(), "bye");
  EXPECT_EQ(std::count(rest.begin(), rest.end(), "screencast"), 0);
}

TEST_F(PortalToolTest, ADeclinedDialogIsReported) {
  portal_->ask = Portal::Ask::kCancel;
  auto run = tool();
  ASSERT_TRUE(next(*run, "hello").is_object()) << run->errors();
  run->write("{\"cmd\":\"screencast\"}\n");
  json answer = next(*run, "screencast");
  EXPECT_EQ(answer, json({{"t", "screencast"}, {"ok", false}, {"why", "denied"}}));
  EXPECT_EQ(finish(*run).back(), "bye");
}

}  // namespace
