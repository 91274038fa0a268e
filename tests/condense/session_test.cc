// Condensation against a real HTTP model server stub on loopback.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "condense/condense.h"
#include "platform/modelserver/model_server.h"
#include "platform/names/rule_tagger.h"

namespace {

using nlohmann::json;

// An OpenAI-style chat-completions server on an ephemeral loopback port.
class StubServer {
 public:
  using Chat = std::function<void(const json& request, httplib::Response& res)>;

  explicit StubServer(Chat chat) : chat_(std::move(chat)) {
    server_.Get("/v1/models", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard<std::mutex> g(mu_);
      res.status = modelsStatus_;
      res.set_content(modelsBody_, "application/json");
    });
    server_.Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
      json body = json::parse(req.body);
      {
        std::lock_guard<std::mutex> g(mu_);
        requests_.push_back(body);
      }
      chat_(body, res);
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~StubServer() {
    server_.stop();
    thread_.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void setModels(int status, std::string body) {
    std::lock_guard<std::mutex> g(mu_);
    modelsStatus_ = status;
    modelsBody_ = std::move(body);
  }
  std::vector<json> requests() {
    std::lock_guard<std::mutex> g(mu_);
    return requests_;
  }

 private:
  Chat chat_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  int modelsStatus_ = 200;
  std::string modelsBody_ = R"({"object":"list","data":[{"id":"tiny-model","object":"model"}]})";
  std::vector<json> requests_;
};

void answer(httplib::Response& res, const std::string& content) {
  res.set_content(json{{"choices", json::array({{{"message", {{"role", "assistant"}, {"content", content}}}}})}}.dump(),
                  "application/json");
}

void refuse(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, "application/json");
}

const std::string& userPrompt(const json& request) {
  return request["messages"][1]["content"].get_ref<const std::string&>();
}
bool wantsNarrative(const json& request) {
  return userPrompt(request).find(Condense::kNarrativeRequest) != std::string::npos;
}

std::vector<CEntry> someEntries(int n) {
  std::vector<CEntry> es;
  for (int i = 0; i < n; ++i) {
    CEntry e;
    e.startMs = 1700000000000LL + i * 60000;
    e.dwell = 10 + i;
    e.app = "Mail";
    e.title = "Thread " + std::to_string(i);
    e.excerpt = "Sarah Johnson wrote about the Acme Inc contract. " + std::string(400, 'x');
    es.push_back(e);
  }
  return es;
}

const char* kReadingAnswer =
    "Here are the documents:\n- List up to 5 documents\n- Budget.xlsx: revenue grew 4%\n  - Plan: costs fell\nnot a "
    "bullet\n- A: 1\n- B: 2\n- C: 3\n- D: 4\n- A: 1\n";

TEST(CondenseSession, AnswersWithNarrativeAndCleanReadingList) {
  StubServer stub([](const json& req, httplib::Response& res) {
    answer(res, wantsNarrative(req) ? "You read mail.\nYou planned.\nYou read mail.\nExtra" : kReadingAnswer);
  });
  ModelServer model;
  model.configure(stub.url(), std::nullopt);
  RuleNameTagger names;
  auto entries = someEntries(2);
  Condensed c = Condense::run(entries, "09:00", "10:00", model, names);
  EXPECT_TRUE(c.ok) << c.why;
  EXPECT_EQ(c.narrative, "You read mail.\nYou planned.");
  EXPECT_EQ(c.read,
            (std::vector<std::string>{"Budget.xlsx: revenue grew 4%", "Plan: costs fell", "A: 1", "B: 2", "C: 3"}));
  EXPECT_EQ(c.people, std::vector<std::string>{"Sarah Johnson"});
  EXPECT_EQ(c.orgs, std::vector<std::string>{"Acme Inc"});
  EXPECT_EQ(c.why, "");

  auto reqs = stub.requests();
  ASSERT_EQ(reqs.size(), 2u);
  for (const auto& r : reqs) {
    EXPECT_EQ(r["model"], "tiny-model");
    EXPECT_EQ(r["messages"][0], (json{{"role", "system"}, {"content", Condense::kInstructions}}));
    EXPECT_EQ(r["temperature"], 0.2);
    EXPECT_EQ(r["stream"], false);
  }
  EXPECT_EQ(reqs[0]["max_tokens"], 200);
  EXPECT_EQ(reqs[1]["max_tokens"], 280);
  std::string log = Condense::body(entries, 5200);
  EXPECT_EQ(userPrompt(reqs[0]), Condense::prompt("09:00", "10:00", log, Condense::kNarrativeRequest));
  EXPECT_EQ(userPrompt(reqs[1]), Condense::prompt("09:00", "10:00", log, Condense::kReadingListRequest));
}

// The forms in which servers say a prompt did not fit.
const char* kOverflowBodies[][2] = {
    {"400",
     R"({"error":{"code":400,"message":"the request exceeds the available context size, try increasing it","type":"exceed_context_size_error","n_prompt_tokens":9000,"n_ctx":4096}})"},
    {"500",
     R"({"error":{"code":500,"message":"the request exceeds the available context size. try increasing the context size or enable context shift","type":"server_error"}})"},
    {"400",
     R"({"object":"error","message":"This model's maximum context length is 4096 tokens. However, you requested 9000 tokens.","type":"BadRequestError","code":400})"},
    {"400",
     R"({"error":"Trying to keep the first 9000 tokens when context the overflows. However, the model is loaded with context length of only 4096 tokens"})"},
    {"400",
     R"({"error":{"message":"prompt too long","type":"invalid_request_error","code":"context_length_exceeded"}})"},
};

TEST(CondenseSession, OverflowEverywhereHalvesThreeTimesThenFails) {
  for (const auto& form : kOverflowBodies) {
    SCOPED_TRACE(form[1]);
    StubServer stub([&](const json&, httplib::Response& res) { refuse(res, std::stoi(form[0]), form[1]); });
    ModelServer model;
    model.configure(stub.url(), std::string("tiny-model"));
    RuleNameTagger names;
    auto entries = someEntries(30);
    Condensed c = Condense::run(entries, "a", "b", model, names);
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.why.rfind("on-device model failed: the model server answered HTTP " + std::string(form[0]), 0), 0u)
        << c.why;
    EXPECT_EQ(c.narrative, "");
    EXPECT_TRUE(c.read.empty());
    EXPECT_EQ(c.people, std::vector<std::string>{"Sarah Johnson"});
    auto reqs = stub.requests();
    ASSERT_EQ(reqs.size(), 3u);
    const int64_t budgets[] = {5200, 2600, 1300};
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(userPrompt(reqs[i]),
                Condense::prompt("a", "b", Condense::body(entries, budgets[i]), Condense::kNarrativeRequest));
    }
  }
}

TEST(CondenseSession, ReadingListOverflowAsksForTheNarrativeAgainWithHalfTheBudget) {
  std::atomic<int> lists{0};
  StubServer stub([&](const json& req, httplib::Response& res) {
    if (wantsNarrative(req)) return answer(res, "You worked.");
    if (lists++ == 0) return refuse(res, 400, kOverflowBodies[0][1]);
    answer(res, "- Doc: fact");
  });
  ModelServer model;
  model.configure(stub.url(), std::nullopt);
  RuleNameTagger names;
  auto entries = someEntries(30);
  Condensed c = Condense::run(entries, "", "", model, names);
  EXPECT_TRUE(c.ok) << c.why;
  EXPECT_EQ(c.read, std::vector<std::string>{"Doc: fact"});
  auto reqs = stub.requests();
  ASSERT_EQ(reqs.size(), 4u);
  std::string half = Condense::body(entries, 2600);
  EXPECT_EQ(userPrompt(reqs[2]), Condense::prompt("", "", half, Condense::kNarrativeRequest));
  EXPECT_EQ(userPrompt(reqs[3]), Condense::prompt("", "", half, Condense::kReadingListRequest));
}

TEST(CondenseSession, OtherFailuresEndAtOnce) {
  struct Case {
    int status;
    const char* body;
    const char* why;
  };
  const Case cases[] = {
      {500, R"({"error":{"code":500,"message":"CUDA out of memory","type":"server_error"}})",
       "on-device model failed: the model server answered HTTP 500: CUDA out of memory"},
      {400, R"({"error":{"message":"temperature must be positive","type":"invalid_request_error"}})",
       "on-device model failed: the model server answered HTTP 400: temperature must be positive"},
      {404, "not here", "on-device model failed: the model server answered HTTP 404: not here"},
      {413, R"({"error":{"message":"context size exceeded"}})",
       "on-device model failed: the model server answered HTTP 413: context size exceeded"},
      {200, R"({"choices":[]})", "on-device model failed: the model server's answer held no message"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    StubServer stub([&](const json&, httplib::Response& res) { refuse(res, c.status, c.body); });
    ModelServer model;
    model.configure(stub.url(), std::nullopt);
    RuleNameTagger names;
    Condensed out = Condense::run(someEntries(2), "", "", model, names);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.why, c.why);
    EXPECT_EQ(stub.requests().size(), 1u);
  }
}

TEST(CondenseSession, Availability) {
  StubServer stub([](const json&, httplib::Response& res) { answer(res, "x"); });
  struct Case {
    int status;
    const char* body;
    std::optional<std::string> model;
    std::string want;
  };
  const Case cases[] = {
      {200, R"({"object":"list","data":[{"id":"a"},{"id":"b"}]})", std::nullopt, "available"},
      {200, R"({"object":"list","data":[{"id":"llama3:latest"}]})", "llama3", "available"},
      {200, R"({"object":"list","data":[{"id":"a"}]})", "b",
       "unavailable: the model server at " + stub.url() + " has no model named b"},
      {200, R"({"object":"list","data":[]})", std::nullopt,
       "unavailable: no model installed on the model server at " + stub.url()},
      {200, R"({"object":"list","data":null})", std::nullopt,
       "unavailable: no model installed on the model server at " + stub.url()},
      {503, R"({"error":{"code":503,"message":"Loading model","type":"unavailable_error"}})", std::nullopt,
       "unavailable: the model server at " + stub.url() + " is still loading its model"},
      {200, "<html>hello</html>", std::nullopt,
       "unavailable: the server at " + stub.url() + " does not speak the chat-completions API"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    stub.setModels(c.status, c.body);
    ModelServer model;
    model.configure(stub.url(), c.model);
    auto [ok, why] = Condense::availability(model);
    EXPECT_EQ(ok, c.want == "available");
    EXPECT_EQ(why, c.want);
  }
}

TEST(CondenseSession, UnreachableServer) {
  // A port that was just free: nothing listens there now.
  int port = 0;
  {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    port = ntohs(addr.sin_port);
    close(fd);
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(port);
  ModelServer model;
  model.configure(url, std::nullopt);
  RuleNameTagger names;
  Condensed c = Condense::run(someEntries(1), "", "", model, names);
  EXPECT_FALSE(c.ok);
  EXPECT_EQ(c.why, "unavailable: no model server at " + url);
  EXPECT_EQ(c.people, std::vector<std::string>{"Sarah Johnson"});
  EXPECT_EQ(model.respond("i", "p", 0.2, 10).error.description,
            "could not connect to the model server at " + url + " (connection refused)");

  model.configure("ftp://example/", std::nullopt);
  EXPECT_EQ(Condense::availability(model).second,
            "unavailable: the model server address is not an http:// URL: ftp://example/");
}

TEST(CondenseSession, ConcurrentRunsGetTheirOwnAnswers) {
  // Both requests must be in the server at once before either is answered.
  std::mutex mu;
  std::condition_variable cv;
  int waiting = 0;
  StubServer stub([&](const json& req, httplib::Response& res) {
    const std::string& p = userPrompt(req);
    std::string who = p.find("Screen log, first") != std::string::npos ? "first" : "second";
    if (wantsNarrative(req)) {
      std::unique_lock<std::mutex> lock(mu);
      ++waiting;
      cv.notify_all();
      cv.wait_for(lock, std::chrono::seconds(30), [&] { return waiting >= 2; });
      return answer(res, "You did the " + who + " thing.");
    }
    answer(res, "- " + who + " doc: fact");
  });
  ModelServer model;
  model.configure(stub.url(), std::nullopt);
  RuleNameTagger names;
  Condensed a, b;
  std::thread ta([&] { a = Condense::run(someEntries(1), "first", "x", model, names); });
  std::thread tb([&] { b = Condense::run(someEntries(2), "second", "x", model, names); });
  ta.join();
  tb.join();
  EXPECT_EQ(waiting, 2);
  EXPECT_EQ(a.narrative, "You did the first thing.");
  EXPECT_EQ(a.read, std::vector<std::string>{"first doc: fact"});
  EXPECT_EQ(b.narrative, "You did the second thing.");
  EXPECT_EQ(b.read, std::vector<std::string>{"second doc: fact"});
}

TEST(CondenseSession, SlowModelIsWaitedFor) {
  // Longer than the HTTP library's default five-second read limit.
  StubServer stub([](const json& req, httplib::Response& res) {
    if (wantsNarrative(req)) std::this_thread::sleep_for(std::chrono::milliseconds(6500));
    answer(res, wantsNarrative(req) ? "You waited." : "- Doc: fact");
  });
  ModelServer model;
  model.configure(stub.url() + "/v1/", std::nullopt);
  RuleNameTagger names;
  Condensed c = Condense::run({}, "", "", model, names);
  EXPECT_TRUE(c.ok) << c.why;
  EXPECT_EQ(c.narrative, "You waited.");
  EXPECT_EQ(userPrompt(stub.requests()[0]), Condense::prompt("", "", "", Condense::kNarrativeRequest));
}

}  // namespace
