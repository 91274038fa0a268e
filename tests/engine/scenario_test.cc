// End-to-end runs of the capture engine on the simulated desktop: each
// tests/scenarios/NAME.expect.json names a scenario (NAME.json beside it unless
// it says otherwise), the tool's arguments, and what stdout must hold.
//
// Expectation keys:
//   "scenario"  path of the scenario relative to the source tree (optional)
//   "args"      the tool's own arguments
//   "kinds"     the exact sequence of "t" values written
//   "entries"   one object per entry line, in order (the count must match); each
//               key must equal the entry's value; "absent" lists keys that must
//               be missing; "excerpt_lengths" gives the characters of each excerpt
//               line; "item_kinds" the "kind" of each item
//   "last_stats" keys the final stats line must have
//   "stats_at"  {"N": {...}}: keys the N-th stats line (1-based) must have
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/protocol_schema.h"

#include "text/text.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path kScenarios = fs::path(VESK_SOURCE_DIR) / "tests" / "scenarios";

struct SimRun {
  std::vector<json> lines;
  std::string raw;
  int status = -1;
  bool timedOut = false;
};

// Runs the sim binary with stdin held open (so only the scenario's end stops
// it) and collects stdout until the process closes it. The limit only catches a
// hang: the longest scenario takes about 2 s, but some 50 s under the thread
// sanitizer and more on a loaded machine.
SimRun runSim(const std::vector<std::string>& args, double limitSeconds = 400) {
  SimRun run;
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return run;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) dup2(devnull, 2);
    std::vector<char*> argv;
    std::string bin = VESK_SIM_BIN;
    argv.push_back(bin.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(bin.c_str(), argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limitSeconds);
  char buf[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      run.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    run.raw.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  close(in[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::istringstream lines(run.raw);
  for (std::string line; std::getline(lines, line);) {
    testsupport::expectProtocolLine(line);
    json j = json::parse(line, nullptr, false);
    run.lines.push_back(j);
  }
  return run;
}

json readJson(const fs::path& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return json::parse(s.str(), nullptr, false, /*ignore_comments=*/true);
}

void expectKeys(const json& actual, const json& want, const std::string& what) {
  for (const auto& [key, value] : want.items()) {
    if (key == "absent") {
      for (const auto& k : value) EXPECT_FALSE(actual.contains(k.get<std::string>())) << what << " has " << k;
    } else if (key == "excerpt_lengths") {
      std::vector<int64_t> lengths;
      if (actual.contains("excerpt") && !actual["excerpt"].get<std::string>().empty()) {
        for (const auto& l : text::splitLines(actual["excerpt"].get<std::string>())) lengths.push_back(text::length(l));
      }
      EXPECT_EQ(json(lengths), value) << what << ": excerpt line lengths";
    } else if (key == "item_kinds") {
      json kinds = json::array();
      for (const auto& item : actual.value("items", json::array())) kinds.push_back(item.value("kind", ""));
      EXPECT_EQ(kinds, value) << what << ": kinds of its items";
    } else if (!actual.contains(key)) {
      ADD_FAILURE() << what << " lacks \"" << key << "\"";
    } else {
      EXPECT_EQ(actual[key], value) << what << " \"" << key << "\"";
    }
  }
}

std::vector<std::string> expectations() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(kScenarios)) {
    std::string f = e.path().filename().string();
    const std::string suffix = ".expect.json";
    if (f.size() > suffix.size() && f.ends_with(suffix)) names.push_back(f.substr(0, f.size() - suffix.size()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

class Scenario : public testing::TestWithParam<std::string> {};

TEST_P(Scenario, WritesWhatIsExpected) {
  const json expect = readJson(kScenarios / (GetParam() + ".expect.json"));
  ASSERT_TRUE(expect.is_object()) << "unreadable expectation";
  fs::path scenario = expect.contains("scenario") ? fs::path(VESK_SOURCE_DIR) / expect["scenario"].get<std::string>()
                                                  : kScenarios / (GetParam() + ".json");
  std::vector<std::string> args = {scenario.string()};
  for (const auto& a : expect.value("args", json::array())) args.push_back(a.get<std::string>());

  SimRun run = runSim(args);
  ASSERT_FALSE(run.timedOut);
  SCOPED_TRACE("stdout:\n" + run.raw);
  EXPECT_EQ(run.status, 0);
  std::vector<json> entries, stats;
  std::vector<std::string> kinds;
  for (const json& line : run.lines) {
    ASSERT_TRUE(line.is_object() && line.contains("t")) << line;
    kinds.push_back(line["t"].get<std::string>());
    if (kinds.back() == "entry") entries.push_back(line);
    if (kinds.back() == "stats") stats.push_back(line);
  }
  ASSERT_GE(kinds.size(), 3u);
  EXPECT_EQ(kinds.front(), "hello");
  EXPECT_EQ(kinds.back(), "bye");
  EXPECT_EQ(kinds[kinds.size() - 2], "stats");

  if (expect.contains("kinds")) {
    EXPECT_EQ(json(kinds), expect["kinds"]);
  }
  if (expect.contains("entries")) {
    const json& want = expect["entries"];
    ASSERT_EQ(entries.size(), want.size()) << "entry count";
    for (size_t i = 0; i < entries.size(); ++i) expectKeys(entries[i], want[i], "entry " + std::to_string(i + 1));
  }
  if (expect.contains("last_stats")) {
    expectKeys(stats.back(), expect["last_stats"], "last stats");
  }
  if (expect.contains("stats_at")) {
    for (const auto& [index, want] : expect["stats_at"].items()) {
      size_t n = std::stoul(index);
      ASSERT_LE(n, stats.size()) << "stats line " << n;
      expectKeys(stats[n - 1], want, "stats line " + index);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sim, Scenario, testing::ValuesIn(expectations()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           std::string name;
                           for (char c : info.param) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

}  // namespace
