// vesk-journal as a process: its page's guards, how it keeps a capture child
// alive, and what a kill -9 under a stream of entries leaves on disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "journal/store.h"
#include "support/temp_dir.h"

using nlohmann::json;
using testsupport::TempDir;

namespace {

// The journal started with its own data folder, its stdout read line by line.
class JournalProcess {
 public:
  JournalProcess(const std::string& dataHome, std::vector<std::string> args) {
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
      std::vector<char*> argv;
      static std::string bin = VESK_JOURNAL_BIN;
      argv.push_back(bin.data());
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(bin.c_str(), argv.data());
      _exit(127);
    }
    close(out[1]);
    out_ = fdopen(out[0], "r");
    std::string first = line();
    const std::string mark = "open http://127.0.0.1:";
    auto at = first.find(mark);
    if (at == std::string::npos) {
      ADD_FAILURE() << "no address in: " << first;
      return;
    }
    port_ = std::stoi(first.substr(at + mark.size()));
    key_ = first.substr(first.find("?key=") + 5);
  }
  ~JournalProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (out_) fclose(out_);
  }
  // The next line of standard output, without its line feed; empty at the end.
  std::string line() {
    char* buf = nullptr;
    size_t cap = 0;
    ssize_t n = getline(&buf, &cap, out_);
    std::string s = n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
    free(buf);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  void killHard() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  int stop() {
    kill(pid_, SIGTERM);
    int st = 0;
    waitpid(pid_, &st, 0);
    pid_ = -1;
    return st;
  }
  int port() const { return port_; }
  const std::string& key() const { return key_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // A request as the journal's own page makes it.
  httplib::Result get(const std::string& path) {
    httplib::Client c("127.0.0.1", port_);
    return c.Get(path, httplib::Headers{{"Cookie", "vesk_journal=" + key_}});
  }
  httplib::Result post(const std::string& path, const std::string& body) {
    httplib::Client c("127.0.0.1", port_);
    return c.Post(path, httplib::Headers{{"Cookie", "vesk_journal=" + key_}, {"Origin", origin()}}, body,
                  "application/json");
  }
  json status() {
    auto r = get("/api/status");
    return r && r->status == 200 ? json::parse(r->body) : json();
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  int port_ = 0;
  std::string key_;
};

// Polls until `done` holds; the deadline is a hang guard, not a measurement.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 600; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

std::string script(const TempDir& dir, const std::string& name, const std::string& body) {
  std::string path = dir.path() + "/" + name;
  std::ofstream(path) << "#!/bin/sh\n" << body;
  chmod(path.c_str(), 0755);
  return path;
}

TEST(JournalHttp, RefusesRequestsWithoutTheKeyFromElsewhereOrMalformedAndChangesNothing) {
  TempDir home;
  JournalProcess j(home.path(), {"--port", "0", "--no-capture"});
  ASSERT_GT(j.port(), 0);
  auto before = j.get("/api/settings");
  ASSERT_TRUE(before);
  ASSERT_EQ(before->status, 200);
  const std::string cookie = "vesk_journal=" + j.key();
  const std::string host = "127.0.0.1:" + std::to_string(j.port());
  const std::string big(100 * 1024, ' ');

  struct Case {
    const char* what;
    std::string method, path;
    httplib::Headers headers;
    std::string body, type;
    int status;
  };
  const Case cases[] = {
      {"no key", "GET", "/api/status", {}, "", "", 401},
      {"wrong key", "GET", "/api/status", {{"Cookie", "vesk_journal=" + std::string(64, '0')}}, "", "", 401},
      {"short key", "GET", "/api/status", {{"Cookie", "vesk_journal=abc"}}, "", "", 401},
      {"page without key", "GET", "/", {}, "", "", 401},
      {"wrong key in the address", "GET", "/?key=nope", {}, "", "", 401},
      {"rebound host name",
       "GET",
       "/api/status",
       {{"Cookie", cookie}, {"Host", "evil.example:" + std::to_string(j.port())}},
       "",
       "",
       421},
      {"other site's origin",
       "POST",
       "/api/settings",
       {{"Cookie", cookie}, {"Origin", "http://evil.example"}},
       R"({"paused":true})",
       "application/json",
       403},
      {"other site reading",
       "GET",
       "/api/entries?from=0&to=1",
       {{"Cookie", cookie}, {"Origin", "http://evil.example"}},
       "",
       "",
       403},
      {"change without origin",
       "POST",
       "/api/settings",
       {{"Cookie", cookie}},
       R"({"paused":true})",
       "application/json",
       403},
      {"form post",
       "POST",
       "/api/settings",
       {{"Cookie", cookie}, {"Origin", "http://" + host}},
       "paused=1",
       "application/x-www-form-urlencoded",
       415},
      {"bad JSON",
       "POST",
       "/api/settings",
       {{"Cookie", cookie}, {"Origin", "http://" + host}},
       "{\"paused\":",
       "application/json",
       400},
      {"not an object",
       "POST",
       "/api/forget",
       {{"Cookie", cookie}, {"Origin", "http://" + host}},
       "[1,2]",
       "application/json",
       400},
      {"wrong type",
       "POST",
       "/api/settings",
       {{"Cookie", cookie}, {"Origin", "http://" + host}},
       R"({"retention_days":"7"})",
       "application/json",
       400},
      {"one bad of two",
       "POST",
       "/api/settings",
       {{"Cookie", cookie}, {"Origin", "http://" + host}},
       R"({"retention_days":7,"never_read":[1]})",
       "application/json",
       400},
      {"unknown setting",
       "POST",
       "/api/settings",
       {{"Cookie", cookie}, {"Origin", "http://" + host}},
       R"({"secret":1})",
       "application/json",
       400},
      {"forget nothing",
       "POST",
       "/api/forget",
       {{"Cookie", cookie}, {"Origin", "http://" + host}},
       R"({"from_ms":5,"to_ms":5})",
       "application/json",
       400},
      {"oversized",
       "POST",
       "/api/settings",
       {{"Cookie", cookie}, {"Origin", "http://" + host}},
       R"({"never_read":[")" + big + R"("]})",
       "application/json",
       413},
      {"bad range", "GET", "/api/entries?from=x&to=1", {{"Cookie", cookie}}, "", "", 400},
  };
  for (const auto& c : cases) {
    httplib::Client cl("127.0.0.1", j.port());
    auto r = c.method == "GET" ? cl.Get(c.path, c.headers) : cl.Post(c.path, c.headers, c.body, c.type);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what << ": " << r->body;
    if (r->status >= 400 && r->get_header_value("Content-Type").rfind("application/json", 0) == 0) {
      EXPECT_TRUE(json::parse(r->body).contains("error")) << c.what;
    }
  }
  auto after = j.get("/api/settings");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->body, before->body);

  // The key in the address becomes a cookie the page's scripts cannot read.
  httplib::Client cl("127.0.0.1", j.port());
  auto login = cl.Get("/?key=" + j.key());
  ASSERT_TRUE(login);
  EXPECT_EQ(login->status, 303);
  std::string setCookie = login->get_header_value("Set-Cookie");
  EXPECT_NE(setCookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(setCookie.find("SameSite=Strict"), std::string::npos);
  auto page = j.get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  std::string csp = page->get_header_value("Content-Security-Policy");
  EXPECT_NE(csp.find("script-src 'self'"), std::string::npos);
  EXPECT_EQ(csp.find("unsafe-inline"), std::string::npos);
  EXPECT_EQ(page->get_header_value("X-Content-Type-Options"), "nosniff");

  // And a well-formed change from the page goes through.
  auto ok = j.post("/api/settings", R"({"retention_days":7,"never_read":["KeePassXC"]})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200) << ok->body;
  EXPECT_EQ(json::parse(j.get("/api/settings")->body)["never_read"], json::array({"KeePassXC"}));
}

TEST(JournalHttp, OneJournalPerUserAndItsFilesAreTheUsersAlone) {
  TempDir home;
  JournalProcess first(home.path(), {"--port", "0", "--no-capture"});
  ASSERT_GT(first.port(), 0);
  std::string cmd = "XDG_DATA_HOME=" + home.path() + " " + VESK_JOURNAL_BIN + " --port 0 --no-capture 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  char buf[512] = {};
  size_t n = fread(buf, 1, sizeof buf - 1, p);
  int st = pclose(p);
  EXPECT_EQ(WEXITSTATUS(st), 75);
  EXPECT_NE(std::string(buf, n).find("another vesk-journal holds"), std::string::npos);
  for (const char* f : {"/vesk", "/vesk/journal.db", "/vesk/journal.key"}) {
    struct stat s {};
    ASSERT_EQ(stat((home.path() + f).c_str(), &s), 0) << f;
    EXPECT_EQ(s.st_mode & 0077, 0u) << f;
  }
}

TEST(JournalCapture, RestartsAChildThatDiesAndSaysWhy) {
  TempDir dir;
  // A tool that says hello with its pid and then waits: the test kills it.
  std::string waits = script(dir, "waits.sh",
                             "echo \"{\\\"t\\\":\\\"hello\\\",\\\"v\\\":2,\\\"pid\\\":$$,\\\"ax\\\":false,"
                             "\\\"screen\\\":false,\\\"model\\\":\\\"available\\\"}\"\nexec sleep 600\n");
  // A tool that prints garbage around one good entry, then fails.
  std::string garbage =
      script(dir, "garbage.sh",
             "echo 'not json at all'\necho '[1,2'\necho '{\"t\":\"mystery\"}'\n"
             "echo '{\"t\":\"entry\",\"start_ms\":1000,\"end_ms\":5000,\"app\":\"A\",\"bundle\":\"a\","
             "\"title\":\"t\",\"dwell_s\":4,\"linger_s\":1,\"changes\":0,\"source\":\"title\","
             "\"cont\":false,\"excerpt\":\"\"}'\nhead -c 70000 /dev/zero | tr '\\0' x\necho\nexit 3\n");

  {
    JournalProcess j(dir.path(), {"--port", "0", "--capture-command", waits});
    int64_t pid = 0;
    ASSERT_TRUE(eventually([&] {
      json s = j.status();
      if (!s.contains("hello")) return false;
      pid = s["hello"]["pid"].get<int64_t>();
      return s["capture"]["state"] == "running";
    }));
    kill(static_cast<pid_t>(pid), SIGKILL);
    ASSERT_TRUE(eventually([&] {
      json s = j.status();
      return s["capture"]["restarts"].get<int>() >= 1 && s["capture"]["state"] == "running" &&
             s["hello"]["pid"].get<int64_t>() != pid;
    }));
    EXPECT_EQ(j.status()["capture"]["last_exit"], "killed by signal SIGKILL");
    // The journal's own stop ends the child too.
    int64_t second = j.status()["hello"]["pid"].get<int64_t>();
    EXPECT_EQ(WEXITSTATUS(j.stop()), 0);
    EXPECT_TRUE(eventually([&] { return kill(static_cast<pid_t>(second), 0) != 0; }));
  }
  {
    TempDir home;
    JournalProcess j(home.path(), {"--port", "0", "--capture-command", garbage});
    ASSERT_TRUE(eventually([&] {
      json s = j.status();
      return s["capture"]["restarts"].get<int>() >= 1 && s["capture"].contains("last_exit");
    }));
    json s = j.status();
    EXPECT_EQ(s["capture"]["last_exit"], "exited with status 3");
    EXPECT_EQ(s["entries"], 1);  // the good line, kept once however often it is replayed
    EXPECT_GE(s["ignored_lines"].get<int>(), 1);
  }
  {
    TempDir home;
    JournalProcess j(home.path(), {"--port", "0", "--capture-command", dir.path() + "/no-such-tool"});
    ASSERT_TRUE(eventually([&] { return j.status()["capture"]["restarts"].get<int>() >= 1; }));
    json s = j.status();
    EXPECT_NE(s["capture"]["last_exit"].get<std::string>().find("could not start"), std::string::npos) << s.dump();
    // The page still answers.
    EXPECT_EQ(j.get("/api/settings")->status, 200);
  }
}

TEST(JournalCapture, AKillNineLosesNoEntryItAcknowledged) {
  TempDir home;
  // An endless stream of distinct entries.
  std::string stream =
      script(home, "stream.sh",
             "i=0\nwhile :; do i=$((i+1))\n"
             "echo \"{\\\"t\\\":\\\"entry\\\",\\\"start_ms\\\":$i,\\\"end_ms\\\":$((i+1)),"
             "\\\"app\\\":\\\"A\\\",\\\"bundle\\\":\\\"a\\\",\\\"title\\\":\\\"t$i\\\",\\\"dwell_s\\\":2,"
             "\\\"linger_s\\\":0,\\\"changes\\\":1,\\\"source\\\":\\\"ax\\\",\\\"cont\\\":false,"
             "\\\"excerpt\\\":\\\"line $i\\\"}\"\ndone\n");
  std::set<int64_t> acked;
  {
    JournalProcess j(home.path(), {"--port", "0", "--ack", "--capture-command", stream});
    while (acked.size() < 300) {
      std::string l = j.line();
      ASSERT_FALSE(l.empty());
      ASSERT_EQ(l.rfind("stored ", 0), 0u) << l;
      acked.insert(std::stoll(l.substr(7)));
    }
    j.killHard();
  }
  journal::Store store(home.path() + "/vesk/journal.db");
  std::set<int64_t> kept;
  for (const auto& e : store.entries(0, INT64_MAX, 1'000'000)) kept.insert(e["id"].get<int64_t>());
  for (int64_t id : acked) EXPECT_TRUE(kept.count(id)) << "acknowledged entry " << id << " is gone";
  // And the index agrees with the table.
  journal::SearchQuery q;
  q.text = "line";
  EXPECT_EQ(store.search(q).size(), std::min<size_t>(kept.size(), 50));
}

}  // namespace
