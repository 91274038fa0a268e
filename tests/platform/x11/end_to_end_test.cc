// The real vesk-capture binary on a real X server: two windows take turns in
// front, and the tool's JSON lines must tell the story. Accessibility has no
// bus to reach, so the window text comes from the screen through OCR.
#include <cctype>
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

using Clock = std::chrono::steady_clock;
using nlohmann::json;
using x11::X11Desktop;
using x11test::TestWindow;
using x11test::waitFor;
using x11test::WindowSpec;
using x11test::XServer;

// This process's environment with the display set and the session bus pointing
// nowhere: no accessibility, so the text must come through OCR.
std::vector<std::string> captureEnvironment(const std::string& display) {
  return testsupport::environmentWithout(
      {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS"},
      {"DISPLAY=" + display, "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/vesk-test-bus"});
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

TEST(EndToEnd, CaptureRecordsVisitsOfTwoWindows) {
  std::string why;
  auto server = XServer::start(true, &why);
  if (!server) GTEST_SKIP() << "no X server for the end-to-end test: " << why;
  const std::string& display = server->display();

  struct App {
    const char* instance;
    const char* cls;
    const char* title;
    const char* text;  // the blown-up core font reads a "D" as "II": none here
    const char* word;  // one word of `text` that OCR should give back
  };
  const App apps[] = {
      {"veskmail", "VeskMail", "Inbox - Quarterly report", "QUARTERLY REPORT\nSALES MEETING\nTHIS MONTH", "meeting"},
      {"vesknotes", "VeskNotes", "Notes - Garden", "PLANT TOMATOES\nWATER ROSES\nCUT THE GRASS", "tomatoes"},
  };
  std::vector<std::unique_ptr<TestWindow>> windows;
  for (const App& app : apps) {
    windows.push_back(TestWindow::open(display, WindowSpec(app.title)
                                                    .withClass(app.instance, app.cls)
                                                    .withSize(720, 400)
                                                    .withColours(0xffffff, 0xffffff)
                                                    .withText(app.text)));
    ASSERT_TRUE(windows.back()) << "test window did not appear";
  }

  X11Desktop desktop(display);
  auto bringToFront = [&](size_t i) {
    x11test::activate(display, windows[i]->id());
    return waitFor([&] { return desktop.activeWindow() == windows[i]->id(); });
  };
  ASSERT_TRUE(bringToFront(0)) << "window never became active";

  testsupport::Child capture({VESK_CAPTURE_BIN, "--interval", "0.25", "--stats-secs", "1"},
                             captureEnvironment(display));
  ASSERT_TRUE(capture.started());
  std::vector<json> lines;
  auto take = [&](double seconds) {
    std::optional<std::string> line = capture.readLine(seconds);
    if (!line) return false;
    json j = json::parse(*line, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << "not JSON: " << *line;
    lines.push_back(std::move(j));
    return true;
  };
  auto lastOcrCount = [&] {
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
      if ((*it)["t"] == "stats") return (*it)["ocr"].get<int64_t>();
    }
    return int64_t{0};
  };
  // Reads lines for at least `hold` seconds and, when asked, on until the tool
  // has run a recognition (bounded by a safety limit). Only a window's first
  // turn waits for one: content seen before is not read again.
  auto holdFront = [&](double hold, bool untilRecognised) {
    const int64_t ocrBefore = untilRecognised ? lastOcrCount() : -1;
    const auto start = Clock::now();
    const auto limit = start + std::chrono::seconds(90);
    while (Clock::now() < limit) {
      const bool held = Clock::now() - start >= std::chrono::duration<double>(hold);
      if (held && lastOcrCount() > ocrBefore) return;
      if (!take(0.5) && capture.ended()) return;
    }
  };

  ASSERT_TRUE(take(60)) << capture.errors();
  for (size_t turn = 0; turn < 4; ++turn) {
    const size_t i = turn % 2;
    SCOPED_TRACE(apps[i].cls);
    if (turn > 0) {
      ASSERT_TRUE(bringToFront(i)) << "window never became active";
    }
    holdFront(3.5, turn < 2);
  }
  capture.closeStdin();
  while (take(60)) {
  }
  EXPECT_TRUE(capture.wait(60).clean()) << capture.errors();

  std::string transcript;
  for (const json& line : lines) transcript += line.dump() + "\n";
  ASSERT_GE(lines.size(), 2u) << capture.errors();
  EXPECT_EQ(lines.front()["t"], "hello");
  EXPECT_EQ(lines.back()["t"], "bye");
  for (const App& app : apps) {
    SCOPED_TRACE(app.cls);
    bool found = false, ocr = false, read = false;
    for (const json& e : lines) {
      if (e["t"] != "entry" || e["app"] != app.cls) continue;
      found = true;
      EXPECT_EQ(e["bundle"], lower(app.cls));
      EXPECT_EQ(e["title"], app.title);
      EXPECT_GT(e["dwell_s"].get<int64_t>(), 0);
      const std::string source = e["source"];
      if (source.find("ocr") == std::string::npos) continue;
      ocr = true;
      read = read || lower(e["excerpt"].get<std::string>()).find(app.word) != std::string::npos;
    }
    EXPECT_TRUE(found) << "no entry for " << app.cls;
    EXPECT_TRUE(ocr) << "no entry from OCR for " << app.cls;
    EXPECT_TRUE(read) << "OCR never read \"" << app.word << "\" in " << app.cls << "; the tool wrote:\n" << transcript;
  }
}

}  // namespace
