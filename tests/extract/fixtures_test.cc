#include "extract/fixtures.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Runs the fixture runner and returns its status and everything it printed.
std::pair<int, std::string> runCaptured(const std::vector<std::string>& paths) {
  testing::internal::CaptureStdout();
  int status = ExtractFixtures::run(paths);
  return {status, testing::internal::GetCapturedStdout()};
}

class FixtureFiles : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vesk_fixtures_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& content) {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }

  fs::path dir_;
};

// A static-text node block that the mail reader reads as one e-mail.
constexpr const char* kMailNodes =
    R"("nodes": [{"text": "Subject: Invoice 42"}, {"role": "AXStaticText", "text": "From: Billing"},
                 {"text": "Your invoice is ready to view."}])";

TEST(FixtureLibrary, EveryFixturePasses) {
  std::vector<std::string> paths;
  for (const auto& e : fs::directory_iterator(fs::path(VESK_SOURCE_DIR) / "tests/fixtures/extract")) {
    if (e.path().extension() == ".json") paths.push_back(e.path().string());
  }
  std::sort(paths.begin(), paths.end());
  ASSERT_FALSE(paths.empty());
  auto [status, out] = runCaptured(paths);
  EXPECT_EQ(status, 0) << out;
}

TEST_F(FixtureFiles, Verdicts) {
  struct Case {
    const char* name;
    std::string content;
    int status;
    std::string output;  // with PATH standing for the file's path
  };
  const Case cases[] = {
      {"no expectations, no items", R"({"title": "Notes", "nodes": [{"text": "hello"}]})", 0, "ok   PATH\n"},
      {"an item nobody expected", std::string(R"({"bundle": "com.example.mail", )") + kMailNodes + R"(, "expect": []})",
       1,
       "FAIL PATH\n  expected 0 items, got 1: "
       R"([{"from":"Billing","kind":"email","snippet":"Your invoice is ready to view.","subject":"Invoice 42"}])"
       "\n"},
      {"null url passes without an address",
       std::string("{") + kMailNodes +
           R"(, "expect": [{"url": null, "subject_contain": "INVOICE"}], "reader": "generic"})",
       0, "ok   PATH\n"},
      {"field mismatches in expectation order",
       std::string("{") + kMailNodes +
           R"(, "expect": [{"subject": "Invoice 43", "from_contain": "Accounts", "at": null, "kind": "email", "snippet_contain": 7}]})",
       1, "FAIL PATH\n  subject: want Invoice 43, got Invoice 42\n  from lacks Accounts: Billing\n"},
      {"missing field counts as nil",
       std::string("{") + kMailNodes + R"(, "expect": [{"at": "today", "url_contain": "x"}]})", 1,
       "FAIL PATH\n  at: want today, got nil\n  url lacks x: nil\n"},
      {"reader mismatch", R"({"bundle": "com.tinyspeck.slackmacgap", "reader": "teams"})", 1,
       "FAIL PATH\n  reader: want teams, got slack\n"},
      {"wrong types fall back to defaults",
       R"({"app": 1, "bundle": ["x"], "title": null, "url": 5, "raw_url": {}, "nodes": [{"text": "a"}, 3], "expect": {"kind": "email"}, "reader": 7})",
       0, "ok   PATH\n"},
      {"nodes that are not an array", R"({"nodes": "From: Ann", "expect": "nothing"})", 0, "ok   PATH\n"},
      {"not JSON", "{\"nodes\": [", 1, "FAIL PATH: unreadable\n"},
      {"empty file", "", 1, "FAIL PATH: unreadable\n"},
      {"top level array", "[]", 1, "FAIL PATH: unreadable\n"},
      {"top level string", "\"hello\"", 1, "FAIL PATH: unreadable\n"},
      {"invalid UTF-8", "{\"title\": \"\xff\xfe\"}", 1, "FAIL PATH: unreadable\n"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write("case" + std::to_string(n++) + ".json", c.content);
    auto [status, out] = runCaptured({path});
    EXPECT_EQ(status, c.status);
    std::string want = c.output;
    for (size_t p; (p = want.find("PATH")) != std::string::npos;) want.replace(p, 4, path);
    EXPECT_EQ(out, want);
  }
}

TEST_F(FixtureFiles, RunGoesOnAndCountsFailures) {
  const std::string good = write("good.json", R"({"nodes": []})");
  const std::string bad = write("bad.json", R"({"reader": "gmail"})");
  const std::string missing = (dir_ / "does-not-exist.json").string();
  auto [status, out] = runCaptured({missing, good, bad});
  EXPECT_EQ(status, 2);
  EXPECT_EQ(out, "FAIL " + missing + ": unreadable\nok   " + good + "\nFAIL " + bad +
                     "\n  reader: want gmail, got generic\n");
}

TEST(FixtureRunner, NoPathsPrintNothing) {
  auto [status, out] = runCaptured({});
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "");
}

TEST_F(FixtureFiles, LongBodiesStayWithinTheLimit) {
  // An expectation can only ever see finished items, so the limit holds: the check
  // stays silent even for a body far longer than 280 characters.
  std::string body(1000, 'x');
  for (size_t i = 10; i < body.size(); i += 11) body[i] = ' ';
  const std::string path =
      write("long.json", R"({"nodes": [{"text": "Subject: Long"}, {"text": "From: Ann"}, {"text": ")" + body +
                             R"("}], "expect": [{"kind": "email"}]})");
  auto [status, out] = runCaptured({path});
  EXPECT_EQ(status, 0) << out;
}

TEST_F(FixtureFiles, DeepDocumentsAreUnreadableNotACrash) {
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  const std::string topLevel = write("top.json", deep);
  const std::string inExpectation =
      write("expect.json", R"({"expect": [{"subject": )" + deep + "}], \"nodes\": [" + deep + "]}");
  const std::string unterminated = write("open.json", "{\"nodes\": " + std::string(200000, '{'));
  // Just inside the limit: read as any other fixture, its odd values rendered as usual.
  const std::string shallow =
      write("shallow.json", R"({"expect": [{"subject": )" + std::string(500, '[') + std::string(500, ']') + "}]}");
  auto [status, out] = runCaptured({topLevel, inExpectation, unterminated, shallow});
  EXPECT_EQ(status, 4);
  const std::string why = ": unreadable (nested deeper than 512 levels)\n";
  EXPECT_EQ(out.substr(0, out.find("FAIL " + shallow)),
            "FAIL " + topLevel + why + "FAIL " + inExpectation + why + "FAIL " + unterminated + why);
  EXPECT_NE(out.find("FAIL " + shallow + "\n  expected 1 items, got 0"), std::string::npos) << out;
}

}  // namespace
