// The `condense` requests of one run: a few worker threads, a short queue, and
// exactly one `condensed` answer per request, also when the run ends first.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "condense/condensed.h"
#include "core/platform.h"
#include "core/wire.h"
#include "shell/channel.h"

class CondensePool {
 public:
  struct Limits {
    size_t workers = 2;  // requests condensed at once
    size_t queue = 8;    // requests waiting for a worker; one more is refused at once
    // What one request may hold: more entries or more text than a host sends
    // for any sensible period, small enough that a full queue stays cheap.
    size_t entries = 5000;
    size_t textBytes = 4u << 20;  // app, title and excerpt of every entry together
  };
  using Emit = std::function<void(const Wire::Message&)>;

  CondensePool(LanguageModel& model, NameTagger& names, Limits limits, Emit emit = Wire::emit);
  CondensePool(const CondensePool&) = delete;
  CondensePool& operator=(const CondensePool&) = delete;
  // Waits for the workers to finish what they are running; requests still
  // waiting get no answer. The tool never destroys its pool.
  ~CondensePool();

  // Queues one request, or answers it at once (ok false) when it is too large,
  // the queue is full or the run has ended. Never waits for the model; waits for
  // stdout only to write a refusal.
  void submit(Channel::CondenseCommand cmd);

  // The run is ending: every request not yet answered (waiting or still with
  // the model) is answered now with ok false and `why`; later requests are
  // answered at once the same way, and late model results are dropped.
  void endRun(const std::string& why);

  // Nothing more is written after this returns (the last line of the run follows).
  void seal();

 private:
  struct Request {
    uint64_t token = 0;
    Channel::CondenseCommand cmd;
  };
  void work();
  void answer(const std::string& id, Condensed result);  // under answerMu_

  LanguageModel& model_;
  NameTagger& names_;
  const Limits limits_;
  const Emit emit_;

  // Lock order: answerMu_, then mu_.
  std::mutex answerMu_;   // held while an answer is decided and written
  bool sealed_ = false;   // under answerMu_
  std::string endedWhy_;  // under answerMu_ and mu_; non-empty once the run ended
  std::mutex mu_;         // the queue and the requests with the model
  std::condition_variable wake_;
  std::deque<Request> queue_;
  std::map<uint64_t, std::string> running_;  // token -> id
  uint64_t nextToken_ = 0;
  size_t workers_ = 0;    // started so far
  size_t idle_ = 0;       // waiting for work
  bool closing_ = false;  // the destructor runs
};
