#include "shell/condense_pool.h"

#include <exception>
#include <thread>
#include <utility>

#include "condense/condense.h"

namespace {

Condensed refusal(std::string why) {
  Condensed c;
  c.why = std::move(why);
  return c;
}

// Rounded up to a tenth, so an amount just over a limit never reads as the limit.
std::string mebibytes(size_t bytes) {
  size_t tenths = (bytes * 10 + (1u << 20) - 1) >> 20;
  return std::to_string(tenths / 10) + (tenths % 10 ? "." + std::to_string(tenths % 10) : "") + " MiB";
}

// Why a request is too large to take, or empty.
std::string tooLarge(const Channel::CondenseCommand& cmd, const CondensePool::Limits& limits) {
  if (cmd.entries.size() > limits.entries) {
    return "too many entries: " + std::to_string(cmd.entries.size()) + " (at most " + std::to_string(limits.entries) +
           " in one request)";
  }
  size_t bytes = 0;
  for (const auto& e : cmd.entries) bytes += e.app.size() + e.title.size() + e.excerpt.size();
  if (bytes > limits.textBytes) {
    return "too much text: " + mebibytes(bytes) + " in the entries (at most " + mebibytes(limits.textBytes) +
           " in one request)";
  }
  return {};
}

}  // namespace

CondensePool::CondensePool(LanguageModel& model, NameTagger& names, Limits limits, Emit emit)
    : model_(model), names_(names), limits_(limits), emit_(std::move(emit)) {}

CondensePool::~CondensePool() {
  std::unique_lock<std::mutex> lk(mu_);
  closing_ = true;
  queue_.clear();
  wake_.notify_all();
  wake_.wait(lk, [this] { return workers_ == 0; });
}

void CondensePool::submit(Channel::CondenseCommand cmd) {
  std::string why = tooLarge(cmd, limits_);
  if (!why.empty()) {
    // Drop the entries before waiting on stdout to say so.
    cmd.entries = {};
  } else {
    std::lock_guard<std::mutex> g(mu_);
    if (!endedWhy_.empty()) {
      why = endedWhy_;
    } else if (queue_.size() >= limits_.queue) {
      why = "busy: " + std::to_string(queue_.size()) + " requests already wait for the model; send it again later";
    } else {
      queue_.push_back({nextToken_++, std::move(cmd)});
      // Woken workers leave `idle_` only once they run: more waiting than idle wants another.
      if (queue_.size() > idle_ && workers_ < limits_.workers) {
        try {
          std::thread([this] { work(); }).detach();
          ++workers_;
        } catch (...) {
          // No thread to spare now: the request waits for a worker that exists.
        }
      }
      if (workers_ > 0) {
        wake_.notify_one();
        return;
      }
      cmd = std::move(queue_.back().cmd);
      queue_.pop_back();
      cmd.entries = {};
      why = "no thread to run the condensation";
    }
  }
  std::lock_guard<std::mutex> g(answerMu_);
  answer(cmd.id, refusal(std::move(why)));
}

void CondensePool::work() {
  for (;;) {
    Request req;
    {
      std::unique_lock<std::mutex> lk(mu_);
      ++idle_;
      wake_.wait(lk, [this] { return !queue_.empty() || closing_; });
      --idle_;
      if (queue_.empty()) {
        // Notified under the lock: the destructor cannot go on before this returns.
        --workers_;
        wake_.notify_all();
        return;
      }
      req = std::move(queue_.front());
      queue_.pop_front();
      running_.emplace(req.token, req.cmd.id);
    }
    Condensed result;
    try {
      result = Condense::run(req.cmd.entries, req.cmd.from, req.cmd.to, model_, names_);
    } catch (const std::exception& e) {
      result = refusal(std::string("condensation failed: ") + e.what());
    } catch (...) {
      result = refusal("condensation failed");
    }
    // The entries are done with: free them before possibly waiting on stdout.
    req.cmd.entries = {};
    std::lock_guard<std::mutex> a(answerMu_);
    bool mine;
    {
      std::lock_guard<std::mutex> g(mu_);
      // Absent when the run's end already answered it.
      mine = running_.erase(req.token) > 0;
    }
    if (mine) answer(req.cmd.id, std::move(result));
  }
}

void CondensePool::endRun(const std::string& why) {
  std::lock_guard<std::mutex> a(answerMu_);
  std::vector<std::string> ids;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (!endedWhy_.empty()) return;
    endedWhy_ = why.empty() ? std::string("the run ended") : why;
    for (const auto& [token, id] : running_) ids.push_back(id);
    for (const auto& r : queue_) ids.push_back(r.cmd.id);
    running_.clear();
    queue_.clear();
  }
  for (const auto& id : ids) answer(id, refusal(endedWhy_));
}

void CondensePool::seal() {
  std::lock_guard<std::mutex> a(answerMu_);
  sealed_ = true;
}

void CondensePool::answer(const std::string& id, Condensed result) {
  if (sealed_) return;
  try {
    emit_(Condense::condensedMessage(result, id));
  } catch (...) {
    // An answer that cannot be built is dropped like any unwritable message.
  }
}
