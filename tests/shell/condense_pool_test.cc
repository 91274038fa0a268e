#include "shell/condense_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/basic/basic.h"

namespace {

// A model whose every request waits until the test lets it answer.
class GateModel : public LanguageModel {
 public:
  std::pair<bool, std::string> availability() override { return {true, {}}; }
  ModelReply respond(const std::string&, const std::string&, double, int) override {
    std::unique_lock<std::mutex> lk(mu_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lk, [this] { return open_; });
    --waiting_;
    return ModelReply::answer("- Doc: a fact");
  }
  void open() {
    std::lock_guard<std::mutex> g(mu_);
    open_ = true;
    changed_.notify_all();
  }
  // Blocks until `n` requests wait inside the model (a safety limit keeps a broken run from hanging).
  bool waitForWaiting(int n) {
    std::unique_lock<std::mutex> lk(mu_);
    return changed_.wait_for(lk, std::chrono::seconds(30), [&] { return waiting_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool open_ = false;
  int waiting_ = 0;
};

// The answers the pool writes, in order.
class Answers {
 public:
  CondensePool::Emit sink() {
    return [this](const Wire::Message& m) {
      std::lock_guard<std::mutex> g(mu_);
      lines_.push_back(m);
      changed_.notify_all();
    };
  }
  std::vector<Wire::Message> waitFor(size_t n) {
    std::unique_lock<std::mutex> lk(mu_);
    changed_.wait_for(lk, std::chrono::seconds(30), [&] { return lines_.size() >= n; });
    return lines_;
  }
  std::vector<Wire::Message> now() {
    std::lock_guard<std::mutex> g(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Wire::Message> lines_;
};

Channel::CondenseCommand request(const std::string& id, size_t entries = 1, size_t excerptBytes = 10) {
  Channel::CondenseCommand c;
  c.id = id;
  for (size_t i = 0; i < entries; ++i) {
    CEntry e;
    e.app = "Mail";
    e.excerpt = std::string(excerptBytes, 'x');
    c.entries.push_back(e);
  }
  return c;
}

TEST(CondensePoolTest, RequestsBeyondTheLimitsAreAnsweredAtOnce) {
  CondensePool::Limits limits;
  limits.entries = 3;
  limits.textBytes = 1u << 20;
  struct Case {
    const char* name;
    Channel::CondenseCommand cmd;
    std::string why;
  } cases[] = {
      {"too many entries", request("a", 4), "too many entries: 4 (at most 3 in one request)"},
      {"too much text", request("b", 2, 600u << 10),
       "too much text: 1.2 MiB in the entries (at most 1 MiB in one request)"},
      {"one byte over", request("c", 1, (1u << 20) - 3),
       "too much text: 1.1 MiB in the entries (at most 1 MiB in one request)"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    GateModel model;
    NullNameTagger names;
    Answers answers;
    {
      CondensePool pool(model, names, limits, answers.sink());
      const std::string id = c.cmd.id;
      pool.submit(std::move(c.cmd));
      auto got = answers.now();  // written before submit returned
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0]["t"], "condensed");
      EXPECT_EQ(got[0]["id"], id);
      EXPECT_EQ(got[0]["ok"], false);
      EXPECT_EQ(got[0]["why"], c.why);
    }
  }
  // At the limits exactly, the request goes to the model.
  GateModel model;
  NullNameTagger names;
  Answers answers;
  model.open();
  CondensePool pool(model, names, limits, answers.sink());
  pool.submit(request("fits", 3, (1u << 20) / 3 - 4));  // app "Mail" and excerpt: 1 MiB less one byte
  auto got = answers.waitFor(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["ok"], true) << got[0]["why"];
}

TEST(CondensePoolTest, FullQueueRefusesAndTheEndAnswersTheRest) {
  GateModel model;
  NullNameTagger names;
  Answers answers;
  CondensePool::Limits limits;
  limits.workers = 2;
  limits.queue = 3;
  CondensePool pool(model, names, limits, answers.sink());
  pool.submit(request("run1"));
  pool.submit(request("run2"));
  ASSERT_TRUE(model.waitForWaiting(2));
  for (const char* id : {"wait1", "wait2", "wait3", "over1", "over2"}) pool.submit(request(id));
  auto refused = answers.now();
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_EQ(refused[0]["id"], "over1");
  EXPECT_EQ(refused[1]["id"], "over2");
  EXPECT_EQ(refused[0]["why"], "busy: 3 requests already wait for the model; send it again later");

  pool.endRun("the run ended");
  auto all = answers.now();
  ASSERT_EQ(all.size(), 7u);
  std::vector<std::string> ids;
  for (size_t i = 2; i < all.size(); ++i) {
    ids.push_back(all[i]["id"]);
    EXPECT_EQ(all[i]["ok"], false);
    EXPECT_EQ(all[i]["why"], "the run ended");
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"run1", "run2", "wait1", "wait2", "wait3"}));

  // After the end: new requests are refused the same way, late results are dropped.
  pool.submit(request("late"));
  ASSERT_EQ(answers.now().size(), 8u);
  EXPECT_EQ(answers.now().back()["why"], "the run ended");
  pool.seal();
  pool.submit(request("after the last line"));
  model.open();
  // The two model calls come back (the destructor waits for them); nothing more is written.
}

TEST(CondensePoolTest, SealedPoolWritesNothingEvenForResultsInFlight) {
  GateModel model;
  NullNameTagger names;
  Answers answers;
  {
    CondensePool pool(model, names, CondensePool::Limits{}, answers.sink());
    pool.submit(request("x"));
    ASSERT_TRUE(model.waitForWaiting(1));
    pool.endRun("bye now");
    pool.seal();
    model.open();
  }
  auto got = answers.now();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["why"], "bye now");
}

TEST(CondensePoolTest, ResultsComeBackWithTheirIds) {
  GateModel model;
  NullNameTagger names;
  Answers answers;
  model.open();
  CondensePool pool(model, names, CondensePool::Limits{}, answers.sink());
  for (int i = 0; i < 6; ++i) pool.submit(request("r" + std::to_string(i)));
  auto got = answers.waitFor(6);
  ASSERT_EQ(got.size(), 6u);
  std::set<std::string> ids;
  for (const auto& m : got) {
    EXPECT_EQ(m["ok"], true) << m["why"];
    EXPECT_EQ(m["read"], Wire::Message({"Doc: a fact"}));
    ids.insert(m["id"].get<std::string>());
  }
  EXPECT_EQ(ids.size(), 6u);
}

}  // namespace
