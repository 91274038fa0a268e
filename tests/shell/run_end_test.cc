// The real binaries in the situations a real session brings: no session bus,
// lock paths that cannot be made, a slow or silent model server, a host that
// stops reading for a while, and the end of the run with requests in flight.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;
using testsupport::Child;
using testsupport::lines;
using testsupport::run;
using testsupport::TempDir;

const std::string kBin = VESK_CAPTURE_BIN;
const std::string kSim = VESK_SIM_BIN;
const std::string kRunEnded = "the run ended before the model answered";

// Sets or removes environment variables for the children started while it lives.
class EnvOverride {
 public:
  void set(const std::string& name, const std::optional<std::string>& value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  ~EnvOverride() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

json parse(const std::string& line) { return json::parse(line, nullptr, false); }

std::string kindOf(const json& j) {
  return j.is_object() && j.contains("t") && j["t"].is_string() ? j["t"].get<std::string>() : "?";
}

std::vector<json> parsedLines(const std::string& out) {
  std::vector<json> v;
  for (const auto& l : lines(out)) v.push_back(parse(l));
  return v;
}

std::string condense(const std::string& id) {
  return json({{"cmd", "condense"},
               {"id", id},
               {"from", "09:00"},
               {"to", "10:00"},
               {"entries",
                {{{"app", "Mail"}, {"title", "Budget"}, {"excerpt", "Sarah Johnson wrote about Acme Inc."}},
                 {{"app", "Editor"}, {"title", "Plan"}, {"excerpt", "Costs fell."}, {"dwell_s", 40}}}}})
             .dump() +
         "\n";
}

// An OpenAI-style model server on a loopback port. Chat requests wait `delay`
// seconds (forever when absent) before the answer, or until the server is released.
class ModelStub {
 public:
  explicit ModelStub(std::optional<double> delay) : delay_(delay) {
    server_.Get("/v1/models", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"object":"list","data":[{"id":"stub-model","object":"model"}]})", "application/json");
    });
    server_.Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
      chats_++;
      std::unique_lock<std::mutex> lk(mu_);
      auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(delay_.value_or(3600));
      released_.wait_until(lk, until, [this] { return released; });
      const bool narrative = req.body.find("In 1 to 3 short sentences") != std::string::npos;
      const std::string content = narrative ? "You read the budget mail." : "- Budget: costs fell";
      res.set_content(json{{"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}}}.dump(),
                      "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~ModelStub() {
    {
      std::lock_guard<std::mutex> g(mu_);
      released = true;
    }
    released_.notify_all();
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int chats() const { return chats_.load(); }

 private:
  std::optional<double> delay_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable released_;
  bool released = false;
  std::atomic<int> chats_{0};
};

size_t threadCount(pid_t pid) {
  size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++n;
  }
  return n;
}

// Sends a request over the entry limit and waits for its refusal, which the
// command reader writes itself, without a worker; returns the tool's thread count then.
size_t readerRunning(Child& child) {
  json big = {{"cmd", "condense"}, {"id", "too-big"}, {"entries", json::array()}};
  for (int i = 0; i < 5001; ++i) big["entries"].push_back(json::object());
  child.write(big.dump() + "\n");
  for (auto line = child.readLine(); line; line = child.readLine()) {
    json j = parse(*line);
    if (kindOf(j) != "condensed") continue;
    EXPECT_EQ(j["id"], "too-big");
    EXPECT_EQ(j["why"], "too many entries: 5001 (at most 5000 in one request)");
    break;
  }
  return threadCount(child.pid());
}

// Reads one "Key:\tvalue" line of a /proc status file.
std::string statusField(const std::string& statusPath, const std::string& key) {
  std::ifstream in(statusPath);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key + ":", 0) == 0) {
      size_t v = line.find_first_not_of(" \t", key.size() + 1);
      return v == std::string::npos ? "" : line.substr(v);
    }
  }
  return {};
}

bool blocksStopSignals(const std::string& statusPath) {
  std::string blk = statusField(statusPath, "SigBlk");
  if (blk.empty()) return false;
  unsigned long long mask = std::stoull(blk, nullptr, 16);
  return mask & ((1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1)));
}

// Every process whose environment holds `marker` (descendants inherit it), with its command name.
std::map<pid_t, std::string> processesMarked(const std::string& marker) {
  std::map<pid_t, std::string> found;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc", ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream env(it->path() / "environ", std::ios::binary);
    std::stringstream s;
    s << env.rdbuf();
    const std::string text = s.str();
    if (text.find(marker) == std::string::npos) continue;
    found[static_cast<pid_t>(std::stol(name))] = statusField(it->path() / "status", "Name");
  }
  return found;
}

// The stop signals blocked in any thread of `pid`: "" when none, else the thread ids.
std::string threadsBlockingStopSignals(pid_t pid) {
  std::string bad;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (blocksStopSignals(it->path() / "status")) bad += it->path().filename().string() + " ";
  }
  return bad;
}

// A private X server when Xvfb is installed, so that the display-bound
// libraries (and libdbus's X11 autolaunch) come into play; absent otherwise.
class PrivateDisplay {
 public:
  PrivateDisplay() {
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) return;
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 9);
      int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
      execlp("Xvfb", "Xvfb", "-displayfd", "9", "-screen", "0", "800x600x24", "-nolisten", "tcp", nullptr);
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (poll(&p, 1, 30000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(fds[0]);
    if (!number.empty()) name = ":" + number;
  }
  ~PrivateDisplay() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  std::string name;  // empty: no display

 private:
  pid_t pid_ = -1;
};

// ---- no session bus: nothing unkillable, nothing left behind -----------------------

TEST(RunEndTest, WithoutASessionBusNothingBlocksStopSignalsOrStaysBehind) {
  PrivateDisplay display;
  TempDir runtime;
  std::random_device rd;
  const std::string mark = "vesk-" + std::to_string(getpid()) + "-" + std::to_string(rd());
  EnvOverride env;
  env.set("VESK_TEST_MARK", mark);
  env.set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  env.set("AT_SPI_BUS_ADDRESS", std::nullopt);
  env.set("XDG_RUNTIME_DIR", runtime.path());  // no per-user bus socket there
  env.set("DISPLAY", display.name.empty() ? std::nullopt : std::optional<std::string>(display.name));
  SCOPED_TRACE(display.name.empty() ? "without a display" : "on display " + display.name);

  // What a marked process other than the tool may not do: block the stop signals.
  auto expectNoneBlocking = [&](pid_t tool) {
    for (const auto& [pid, name] : processesMarked("VESK_TEST_MARK=" + mark)) {
      if (pid == tool) continue;
      EXPECT_FALSE(blocksStopSignals("/proc/" + std::to_string(pid) + "/status"))
          << name << " (" << pid << ") was started with SIGINT/SIGTERM blocked";
    }
  };

  auto check = run({kBin, "--check"});
  EXPECT_TRUE(check.exited);
  EXPECT_EQ(check.status, 0);
  expectNoneBlocking(-1);
  EXPECT_EQ(processesMarked("VESK_TEST_MARK=" + mark), (std::map<pid_t, std::string>{})) << "left by --check";

  Child c({kBin, "--stats-secs", "1"});
  auto hello = c.readLine();
  ASSERT_TRUE(hello);
  EXPECT_EQ(kindOf(parse(*hello)), "hello");
  // Let a tick or two run (each asks the desktop and accessibility afresh).
  auto stats = c.readLine();
  ASSERT_TRUE(stats);
  EXPECT_EQ(threadsBlockingStopSignals(c.pid()), "");
  expectNoneBlocking(c.pid());
  auto marked = processesMarked("VESK_TEST_MARK=" + mark);
  marked.erase(c.pid());
  EXPECT_EQ(marked, (std::map<pid_t, std::string>{})) << "started by a run";

  c.signal(SIGTERM);
  auto e = c.wait();
  EXPECT_TRUE(e.exited);
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(e.err, "");
  EXPECT_EQ(kindOf(parsedLines(e.out).back()), "bye");
  expectNoneBlocking(-1);
  EXPECT_EQ(processesMarked("VESK_TEST_MARK=" + mark), (std::map<pid_t, std::string>{})) << "left by a run";
}

// ---- lock paths that cannot be used ---------------------------------------------------

TEST(RunEndTest, OnlyAHeldLockIsReportedAsHeld) {
  TempDir dir;
  const std::string file = dir.path() + "/plain";
  std::ofstream(file) << "x";
  struct Case {
    std::string path;
    std::string err;
  } cases[] = {
      {"/proc/x.lock", "cannot open the lock file /proc/x.lock: No such file or directory\n"},
      {file + "/x.lock", "cannot open the lock file " + file + "/x.lock: Not a directory\n"},
      {file + "/sub/x.lock", "cannot open the lock file " + file + "/sub/x.lock: Not a directory\n"},
      {dir.path(), "cannot open the lock file " + dir.path() + ": Is a directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto e = run({kBin, "--lock", c.path});
    EXPECT_TRUE(e.exited);
    EXPECT_EQ(e.status, 73);
    EXPECT_EQ(e.out, "");
    EXPECT_EQ(e.err, c.err);
  }
}

// A directory the user may not write to; root may write anywhere, so as root the
// tool runs as nobody for this.
TEST(RunEndTest, UnwritableLockDirectoryIsAFailureNotAHolder) {
  TempDir dir;
  const std::string locked = dir.path() + "/ro";
  ASSERT_EQ(mkdir(locked.c_str(), 0555), 0);
  chmod(dir.path().c_str(), 0755);
  std::vector<std::string> prefix;
  if (geteuid() == 0) {
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "running as root without setpriv";
    prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", kBin};
  } else {
    prefix = {kBin};
  }
  struct Case {
    std::string path;
    std::string err;
  } cases[] = {
      {locked + "/x.lock", "cannot open the lock file " + locked + "/x.lock: Permission denied\n"},
      {locked + "/sub/x.lock", "cannot create the directory " + locked + "/sub for the lock file " + locked +
                                   "/sub/x.lock: Permission denied\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<std::string> argv = prefix;
    argv.insert(argv.end(), {"--lock", c.path});
    auto e = run(argv);
    EXPECT_TRUE(e.exited);
    EXPECT_EQ(e.status, 73);
    EXPECT_EQ(e.out, "");
    EXPECT_EQ(e.err, c.err);
  }
}

// ---- every condense request answered once, also at the end of the run -------------------

TEST(RunEndTest, RequestStillWithTheModelIsAnsweredBeforeBye) {
  enum class End { kQuit, kEndOfInput, kSignal, kDuration };
  struct Case {
    const char* name;
    End end;
  } cases[] = {
      {"quit", End::kQuit},
      {"end of input", End::kEndOfInput},
      {"SIGTERM", End::kSignal},
      {"duration", End::kDuration},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModelStub model(8.0);  // answers long after the run has ended
    std::vector<std::string> argv{kBin, "--model-url", model.url()};
    if (c.end == End::kDuration) argv.insert(argv.end(), {"--duration-min", "0.05"});
    Child child(argv);
    auto hello = child.readLine();
    ASSERT_TRUE(hello);
    EXPECT_EQ(parse(*hello)["model"], "available");
    child.write(condense("slow"));
    // The request is with the model before the run is asked to end.
    for (int i = 0; i < 3000 && model.chats() == 0 && c.end != End::kDuration; ++i) usleep(10000);
    if (c.end != End::kDuration) {
      ASSERT_EQ(model.chats(), 1);
    }
    if (c.end == End::kQuit) child.write("{\"cmd\":\"quit\"}\n");
    if (c.end == End::kEndOfInput) child.closeStdin();
    if (c.end == End::kSignal) child.signal(SIGTERM);
    auto e = child.wait();
    EXPECT_TRUE(e.exited);
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(e.err, "");
    auto js = parsedLines(e.out);
    ASSERT_GE(js.size(), 3u);
    EXPECT_EQ(kindOf(js.back()), "bye");
    EXPECT_EQ(kindOf(js[js.size() - 2]), "condensed");
    int answers = 0;
    for (const auto& j : js) {
      if (kindOf(j) != "condensed") continue;
      ++answers;
      EXPECT_EQ(j["id"], "slow");
      EXPECT_EQ(j["ok"], false);
      EXPECT_EQ(j["why"], kRunEnded);
      EXPECT_EQ(j["narrative"], "");
    }
    EXPECT_EQ(answers, 1);
  }
}

// A silent model and a flood of requests: the threads stay few, the requests
// beyond the queue are answered at once, and "quit" answers the rest before bye.
TEST(RunEndTest, SilentModelAndManyRequestsStayBounded) {
  EnvOverride env;
  env.set("DISPLAY", std::nullopt);  // no desktop threads coming and going while threads are counted
  ModelStub model(std::nullopt);
  Child child({kBin, "--model-url", model.url()});
  ASSERT_TRUE(child.readLine());
  // Counted once the command reader runs.
  const size_t before = readerRunning(child);
  const int n = 300;
  std::string all;
  for (int i = 0; i < n; ++i) all += condense("r" + std::to_string(i));
  child.write(all);

  std::map<std::string, json> answers;
  auto take = [&](const json& j) {
    if (kindOf(j) != "condensed") return;
    const std::string id = j["id"];
    EXPECT_FALSE(answers.count(id)) << id << " answered twice";
    answers[id] = j;
  };
  // Two requests with the model and eight waiting; every other one is refused at once.
  while (answers.size() < static_cast<size_t>(n - 10)) {
    auto line = child.readLine();
    ASSERT_TRUE(line) << answers.size() << " answers";
    take(parse(*line));
  }
  for (int i = 0; i < 3000 && model.chats() < 2; ++i) usleep(10000);
  EXPECT_EQ(model.chats(), 2);
  const size_t during = threadCount(child.pid());
  // The pool adds its two workers and nothing per request.
  EXPECT_LE(during, before + 2) << "threads before the requests: " << before;
  for (const auto& [id, j] : answers) {
    EXPECT_EQ(j["ok"], false);
    EXPECT_EQ(j["why"].get<std::string>().rfind("busy: ", 0), 0u) << j["why"];
  }

  child.write("{\"cmd\":\"quit\"}\n");
  auto e = child.wait();
  EXPECT_TRUE(e.exited);
  EXPECT_EQ(e.status, 0);
  auto js = parsedLines(e.out);
  ASSERT_FALSE(js.empty());
  EXPECT_EQ(kindOf(js.back()), "bye");
  int atEnd = 0;
  for (const auto& j : js) {
    if (kindOf(j) != "condensed") continue;
    take(j);
    if (j["why"] == kRunEnded) {
      ++atEnd;
    } else {
      EXPECT_EQ(j["why"].get<std::string>().rfind("busy: ", 0), 0u) << j["why"];
    }
  }
  // The requests with the model and in the queue (the first may not have reached a worker yet).
  EXPECT_GE(atEnd, 8);
  EXPECT_LE(atEnd, 10);
  EXPECT_EQ(answers.size(), static_cast<size_t>(n));
}

// A host that stops reading stdout for a while: the tool waits with a bounded
// number of threads, and once the host reads again every request is answered
// and the run still ends with bye.
TEST(RunEndTest, HostThatStopsReadingThenResumes) {
  EnvOverride env;
  env.set("DISPLAY", std::nullopt);
  ModelStub model(0.0);
  Child child({kBin, "--model-url", model.url()});
  ASSERT_TRUE(child.readLine());
  // Counted once the command reader runs.
  const size_t before = readerRunning(child);
  const int n = 400;
  std::atomic<int> written{0};
  // The pipes fill up while nobody reads, so the commands go in from a thread of their own.
  std::thread writer([&] {
    for (int i = 0; i < n; ++i) {
      child.write(condense("h" + std::to_string(i)));
      written++;
    }
  });
  // Not reading until the writer has stalled on a full pipe (or is done).
  int last = -1;
  for (int still = 0; still < 50 && written.load() < n;) {
    usleep(20000);
    int now = written.load();
    still = now == last ? still + 1 : 0;
    last = now;
  }
  const size_t stalled = threadCount(child.pid());
  EXPECT_LE(stalled, before + 2) << "threads before the requests: " << before;

  std::map<std::string, int> answered;
  int ok = 0;
  while (answered.size() < static_cast<size_t>(n)) {
    auto line = child.readLine();
    ASSERT_TRUE(line) << answered.size() << " answers";
    json j = parse(*line);
    if (kindOf(j) != "condensed") continue;
    answered[j["id"]]++;
    if (j["ok"] == true) {
      ++ok;
      EXPECT_EQ(j["narrative"], "You read the budget mail.");
    } else {
      EXPECT_EQ(j["why"].get<std::string>().rfind("busy: ", 0), 0u) << j["why"];
    }
  }
  writer.join();
  EXPECT_GT(ok, 0);
  child.write("{\"cmd\":\"quit\"}\n");
  auto e = child.wait();
  EXPECT_TRUE(e.exited);
  EXPECT_EQ(e.status, 0);
  auto js = parsedLines(e.out);
  ASSERT_FALSE(js.empty());
  EXPECT_EQ(kindOf(js.back()), "bye");
  for (const auto& j : js) {
    if (kindOf(j) == "condensed") answered[j["id"]]++;
  }
  for (const auto& [id, count] : answered) EXPECT_EQ(count, 1) << id;
}

// ---- the simulated desktop condenses like the real tool ----------------------------------

class SimModelTest : public ::testing::Test {
 protected:
  // A scenario whose engine blocks in real time after its first tick, so the
  // run lasts while the request is with the model.
  std::string stalledScenario() {
    const std::string front =
        R"("front": {"pid": 7, "bundle": "org.example.Editor", "app": "Editor", "title": "Doc", "window": 3})";
    const std::string path = dir_.path() + "/stalled.json";
    std::ofstream(path) << R"({"end": 1000, "steps": [{"at": 0, )" + front + R"(}, {"at": 0.5, "stall": 60, )" + front +
                               "}]}";
    return path;
  }
  TempDir dir_;
};

TEST_F(SimModelTest, CondenseUsesTheModelServer) {
  ModelStub model(0.0);
  Child child({kSim, stalledScenario(), "--model-url", model.url()});
  auto hello = child.readLine();
  ASSERT_TRUE(hello);
  EXPECT_EQ(parse(*hello)["model"], "available");
  child.write(condense("sim"));
  auto answer = child.readLine();
  ASSERT_TRUE(answer);
  json j = parse(*answer);
  EXPECT_EQ(j["t"], "condensed");
  EXPECT_EQ(j["id"], "sim");
  EXPECT_EQ(j["ok"], true) << j["why"];
  EXPECT_EQ(j["narrative"], "You read the budget mail.");
  EXPECT_EQ(j["read"], json({"Budget: costs fell"}));
  // The real name tagger, not a stand-in that finds nobody.
  EXPECT_EQ(j["people"], json({"Sarah Johnson"}));
  EXPECT_EQ(j["orgs"], json({"Acme Inc"}));
  EXPECT_EQ(model.chats(), 2);
  child.signal(SIGTERM);
  auto e = child.wait();
  EXPECT_TRUE(e.exited);
  EXPECT_EQ(e.status, 0);
}

// An engine stuck in a platform call ends through the forced exit, without bye;
// a request still with the model is answered before that all the same.
TEST_F(SimModelTest, ForcedExitStillAnswersTheRequest) {
  ModelStub model(8.0);
  Child child({kSim, stalledScenario(), "--model-url", model.url()});
  ASSERT_TRUE(child.readLine());
  ASSERT_TRUE(testsupport::waitForRealSleep(child.pid()));
  child.write(condense("stuck"));
  for (int i = 0; i < 3000 && model.chats() == 0; ++i) usleep(10000);
  ASSERT_EQ(model.chats(), 1);
  child.write("{\"cmd\":\"quit\"}\n");
  auto e = child.wait();
  EXPECT_TRUE(e.exited);
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(e.err, "");
  auto js = parsedLines(e.out);
  ASSERT_EQ(js.size(), 1u) << e.out;
  EXPECT_EQ(js[0]["t"], "condensed");
  EXPECT_EQ(js[0]["id"], "stuck");
  EXPECT_EQ(js[0]["ok"], false);
  EXPECT_EQ(js[0]["why"], kRunEnded);
}

}  // namespace
