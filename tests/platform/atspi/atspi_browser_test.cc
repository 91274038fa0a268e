// Firefox ESR and Chromium on the private desktop, showing local pages: the
// AT-SPI backend must give the page text, its address, the private-window
// marks and the focused password field, and keep to the walk's limits; the
// real vesk-capture must turn what it reads into entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "platform/atspi/browser_support.h"
#include "privacy/privacy.h"
#include "screen/ax.h"
#include "support/child_process.h"

using atspitest::Browser;
using atspitest::BrowserSpec;
using nlohmann::json;

namespace {

const char* kMail = "http://webmail.example.org/message/42#msg";
const char* kArticle = "http://news.example.org/tides";
const char* kLogin = "http://portal.example.org/login";
const char* kHuge = "http://news.example.org/huge";

bool contains(const std::vector<std::string>& lines, const std::string& s) {
  return std::find(lines.begin(), lines.end(), s) != lines.end();
}

bool anyContains(const std::vector<std::string>& lines, const std::string& s) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(s) != std::string::npos; });
}

struct Read {
  std::string title;
  AXText text;
};

class AtspiBrowser : public ::testing::TestWithParam<BrowserSpec> {
 protected:
  void SetUp() override {
    std::string why;
    if (!atspitest::ensureDesktop(why)) GTEST_SKIP() << "no accessible desktop here: " << why;
    if (!Browser::installed(GetParam()))
      GTEST_SKIP() << GetParam().exe << " is not installed (scripts/setup installs it)";
    server_ = std::make_unique<atspitest::PageServer>();
    ASSERT_NE(server_->port(), 0) << "the page server could not listen";
  }

  // Starts the browser on `url` and waits until its window is there and in front.
  std::unique_ptr<Browser> open(const std::string& url, const std::string& title, bool privateWindow = false) {
    std::string why;
    auto b = Browser::start(GetParam(), url, server_->port(), privateWindow, why);
    EXPECT_TRUE(b) << why;
    if (!b) return nullptr;
    EXPECT_TRUE(b->waitForWindow(title, 90)) << "no window titled " << title;
    atspitest::activate(b->pid());
    return b;
  }

  // Brings `pid` to the front and reads its window until a line contains
  // `want`: the page has loaded and its accessible tree is built. The last read
  // is returned.
  Read readUntil(pid_t pid, const std::string& want, int64_t maxNodes = 2500, int64_t maxChars = 12000,
                 double budget = 5.0) {
    atspitest::activate(pid);
    atspitest::followFront(pid);
    Read out;
    atspitest::TestPlatform tp;
    tp.desktop.front = pid;
    tp.desktop.bundle = GetParam().bundle;
    tp.desktop.name = GetParam().name;
    bool seen = atspitest::pollUntil(
        [&] {
          auto fw = tp.front();
          if (!fw || !fw->axWindow) return false;
          out.title = fw->title;
          out.text = AX::read(tp.platform().accessibility, tp.platform().clock, fw->axWindow, fw->pid, true, maxNodes,
                              maxChars, budget);
          return anyContains(out.text.lines, want);
        },
        60);
    std::string got;
    for (const auto& l : out.text.lines) got += "\n  " + l;
    EXPECT_TRUE(seen) << "never read \"" << want << "\" in \"" << out.title << "\"; read:" << got;
    return out;
  }

  std::unique_ptr<atspitest::PageServer> server_;
};

TEST_P(AtspiBrowser, PageTextTitleAndAddress) {
  auto b = open(kMail, "Quarterly report");
  if (HasFailure()) return;
  Read r = readUntil(b->pid(), "Could we go through the budget figures");
  // The window's name without the browser's own name: the page's title.
  EXPECT_EQ(r.title, "Quarterly report - Webmail");
  EXPECT_TRUE(r.text.hasWebArea);
  EXPECT_EQ(r.text.url, std::optional<std::string>("webmail.example.org/message/42"));
  EXPECT_EQ(r.text.rawURL, std::optional<std::string>("webmail.example.org/message/42#msg"));
  for (const char* want : {"Subject: Quarterly report", "From: Alice Martin <alice@example.com>",
                           "Could we go through the budget figures on Friday at ten?"}) {
    SCOPED_TRACE(want);
    EXPECT_TRUE(contains(r.text.lines, want));
  }
  EXPECT_FALSE(r.text.privateBadge);
  EXPECT_FALSE(r.text.secureFocused);
  EXPECT_FALSE(r.text.truncated);
}

// A Chromium started with accessibility on shows its page to --check.
TEST_P(AtspiBrowser, ChromiumPageTreeIsSeen) {
  if (GetParam().kind != atspitest::BrowserKind::chromium) GTEST_SKIP() << "only Chromium is asked about";
  auto b = open(kMail, "Quarterly report");
  if (HasFailure()) return;
  readUntil(b->pid(), "Could we go through the budget figures");
  EXPECT_EQ(atspitest::backend().chromiumPageTree(), std::optional<bool>(true));
}

TEST_P(AtspiBrowser, PrivateWindowIsMarkedByTitleAndChrome) {
  auto b = open(kArticle, "Tide tables", true);
  if (HasFailure()) return;
  Read r = readUntil(b->pid(), "The harbour master published");
  EXPECT_TRUE(Privacy::isPrivateTitle(r.title)) << r.title;
  EXPECT_TRUE(r.text.privateBadge);
}

TEST_P(AtspiBrowser, FocusedPasswordFieldIsSecureInput) {
  auto b = open(kLogin, "Sign in");
  if (HasFailure()) return;
  Read r = readUntil(b->pid(), "Sign in to the staff portal");
  // The field takes focus once the page has settled.
  bool secure = atspitest::pollUntil([&] { return (r = readUntil(b->pid(), "Sign in")).text.secureFocused; }, 30);
  EXPECT_TRUE(secure);
  EXPECT_FALSE(anyContains(r.text.lines, "hunter2secret"));
}

TEST_P(AtspiBrowser, WalkLimitsOnAHugePage) {
  auto b = open(kHuge, "The long report");
  if (HasFailure()) return;
  const std::string first = "Paragraph 0 of the long report";
  readUntil(b->pid(), first, 100000, 1000000, 60.0);

  Read byNodes = readUntil(b->pid(), first, 300, 1000000, 60.0);
  EXPECT_EQ(byNodes.text.nodes, 300);
  EXPECT_TRUE(byNodes.text.truncated);

  Read byChars = readUntil(b->pid(), first, 100000, 1000, 60.0);
  EXPECT_TRUE(byChars.text.truncated);
  EXPECT_GE(byChars.text.chars, 1000);
  EXPECT_LT(byChars.text.chars, 1100);  // never more than the last line over
  // The page's text in order, every paragraph up to the limit, none skipped.
  // (Whether the heading comes before them as a line of its own varies with Firefox's tree.)
  auto start = std::find_if(byChars.text.lines.begin(), byChars.text.lines.end(),
                            [](const std::string& line) { return line.rfind("Paragraph 0 of", 0) == 0; });
  ASSERT_NE(start, byChars.text.lines.end()) << testing::PrintToString(byChars.text.lines);
  std::vector<std::string> paragraphs(start, byChars.text.lines.end()), expected;
  for (size_t i = 0; i < paragraphs.size(); ++i)
    expected.push_back("Paragraph " + std::to_string(i) + " of the long report, with a few words to read.");
  EXPECT_EQ(paragraphs, expected) << testing::PrintToString(byChars.text.lines);
  EXPECT_GE(paragraphs.size(), 10u);

  // No time at all: the walk stops after its first look.
  atspitest::TestPlatform tp;
  tp.desktop.front = b->pid();
  tp.desktop.bundle = GetParam().bundle;
  auto fw = tp.frontWithin();
  ASSERT_TRUE(fw && fw->axWindow);
  AXText byTime =
      AX::read(tp.platform().accessibility, tp.platform().clock, fw->axWindow, fw->pid, true, 100000, 1000000, 0.0);
  EXPECT_TRUE(byTime.truncated);
  EXPECT_LT(byTime.nodes, 300);
}

// A browser that stops answering in the middle of a walk (before an element is
// read, or just after a paragraph's text was) costs the walk its budget, not
// one timeout per request: the walk comes back while the browser is still
// stopped, with the text read before the stop.
TEST_P(AtspiBrowser, WalkReturnsWhileTheBrowserIsStopped) {
  auto b = open(kHuge, "The long report");
  if (HasFailure()) return;
  readUntil(b->pid(), "Paragraph 0 of the long report");
  if (HasFailure()) return;
  atspitest::TestPlatform tp;
  tp.desktop.front = b->pid();
  tp.desktop.bundle = GetParam().bundle;
  auto fw = tp.frontWithin();
  ASSERT_TRUE(fw && fw->axWindow);

  struct Case {
    const char* name;
    int beforeElement;
    const char* afterText;
    const char* lastRead;  // a line the walk has read before the stop, if known
  } cases[] = {
      {"before the 12th element", 12, "", nullptr},
      {"after a paragraph's text", 0, "Paragraph 3 of the long report",
       "Paragraph 3 of the long report, with a few words to read."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    atspitest::StoppingAccessibility stopping(atspitest::backend(), b->pid());
    stopping.beforeElement = c.beforeElement;
    stopping.afterText = c.afterText;
    const atspitest::StoppedWalk walk = atspitest::walkWhileStopping(stopping, [&] {
      return AX::read(stopping, tp.platform().clock, fw->axWindow, fw->pid, true, 100000, 1000000, 2.0);
    });
    const AXText& t = walk.text;

    EXPECT_TRUE(stopping.stopped());
    EXPECT_FALSE(walk.rescued) << "the walk waited for the browser";
    EXPECT_EQ(walk.state, 'T');
    EXPECT_TRUE(t.truncated);
    EXPECT_LT(t.nodes, 20000);
    if (c.lastRead) {
      EXPECT_TRUE(contains(t.lines, "Paragraph 0 of the long report, with a few words to read."));
      EXPECT_TRUE(contains(t.lines, c.lastRead));
    }
    EXPECT_FALSE(anyContains(t.lines, "Paragraph 19999 of the long report"));

    // Once the browser runs again, so do walks.
    readUntil(b->pid(), "Paragraph 0 of the long report");
  }
}

// The real tool against three windows of the browser in turn: a mail page, a
// private window and a login page with its password field focused.
TEST_P(AtspiBrowser, CaptureWritesEntriesAndSkipsPrivateAndSecure) {
  auto mail = open(kMail, "Quarterly report");
  auto hidden = open(kArticle, "Tide tables", true);
  auto login = open(kLogin, "Sign in");
  if (HasFailure()) return;
  // Every page must be readable before the tool starts looking.
  readUntil(mail->pid(), "Could we go through");
  readUntil(hidden->pid(), "The harbour master");
  readUntil(login->pid(), "Sign in to the staff portal");
  if (HasFailure()) return;

  atspitest::activate(mail->pid());
  testsupport::Child capture({VESK_CAPTURE_BIN, "--interval", "0.25", "--stats-secs", "1"},
                             testsupport::environmentWithout({}, {}));
  ASSERT_TRUE(capture.started());
  std::vector<json> lines;
  json stats = json::object();
  auto take = [&](double seconds) {
    auto line = capture.readLine(seconds);
    if (!line) return false;
    json j = json::parse(*line, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << "not JSON: " << *line;
    if (j.is_object() && j["t"] == "stats") stats = j;
    lines.push_back(std::move(j));
    return true;
  };
  auto count = [&](const char* key) { return stats.value(key, int64_t{0}); };
  // Reads on until the tool's counter `key` has grown and at least `hold`
  // seconds of its own stats have passed (bounded by a safety limit).
  auto holdUntil = [&](const char* key, int statsLines) {
    const int64_t before = count(key);
    int seen = 0;
    for (int i = 0; i < 240 && !(seen >= statsLines && count(key) > before); ++i) {
      const size_t n = lines.size();
      if (!take(0.5) && capture.ended()) return;
      if (lines.size() > n && lines.back().value("t", "") == "stats") ++seen;
    }
  };

  ASSERT_TRUE(take(60)) << capture.errors();
  holdUntil("ax", 4);
  atspitest::activate(hidden->pid());
  holdUntil("skipped_private", 2);
  atspitest::activate(login->pid());
  holdUntil("skipped_secure", 3);
  atspitest::activate(mail->pid());
  holdUntil("ax", 3);
  capture.closeStdin();
  while (take(60)) {
  }
  EXPECT_TRUE(capture.wait(60).clean()) << capture.errors();

  std::string transcript;
  for (const json& l : lines) transcript += l.dump() + "\n";
  SCOPED_TRACE(transcript);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.back()["t"], "bye");
  EXPECT_GT(count("skipped_private"), 0);
  EXPECT_GT(count("skipped_secure"), 0);

  bool mailEntry = false, mailText = false;
  for (const json& e : lines) {
    if (e["t"] != "entry") continue;
    const std::string title = e["title"];
    const std::string excerpt = e["excerpt"];
    EXPECT_EQ(title.find("Tide tables"), std::string::npos) << "the private window was recorded";
    EXPECT_EQ(excerpt.find("harbour"), std::string::npos);
    if (title.find("Sign in") != std::string::npos) {
      EXPECT_EQ(excerpt.find("ann.lee"), std::string::npos) << "read behind a password field";
    }
    if (title != "Quarterly report - Webmail") continue;
    EXPECT_EQ(e["bundle"], GetParam().bundle);
    EXPECT_EQ(excerpt.find("4242 4242"), std::string::npos) << "card number not scrubbed";
    // A visit has only the lines not seen before; on a busy machine a first
    // read may run out of time and fall back to the screen, so the page's text
    // and its accessible item may come in different visits.
    if (excerpt.find("Could we go through") != std::string::npos) mailText = true;
    if (e["source"].get<std::string>().find("ax") == std::string::npos || !e.contains("items")) continue;
    mailEntry = true;
    EXPECT_EQ(e.value("url", ""), "webmail.example.org/message/42");
    const json& item = e["items"][0];
    EXPECT_EQ(item["kind"], "email");
    EXPECT_EQ(item["from"], "Alice Martin");
    EXPECT_EQ(item["subject"], "Quarterly report");
  }
  EXPECT_TRUE(mailText) << "the mail page's text is in no entry";
  EXPECT_TRUE(mailEntry) << "no entry read through accessibility with the mail item and address";
  EXPECT_EQ(transcript.find("hunter2secret"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Browsers, AtspiBrowser, ::testing::ValuesIn(atspitest::browsers()),
                         [](const ::testing::TestParamInfo<BrowserSpec>& info) { return info.param.name; });

}  // namespace
