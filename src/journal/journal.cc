#include "journal/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

using nlohmann::json;

namespace journal {
namespace {

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string clock(int64_t ms) {
  std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%H:%M", &tm);
  return buf;
}

bool isDay(const std::string& s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

std::optional<int64_t> msField(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  int64_t v = it->get<int64_t>();
  if (v < 0) return std::nullopt;
  return v;
}

Reply bad(const std::string& why) { return {400, json{{"error", why}}}; }

constexpr size_t kMaxNeverRead = 500, kMaxName = 200;

}  // namespace

Journal::Journal(Options options, Store& store) : opt_(std::move(options)), store_(store) {
  if (opt_.capture) {
    capture_ = std::make_unique<Capture>(
        opt_.captureCommand, [this](const std::string& line) { onLine(line); },
        [this] {
          std::vector<std::pair<std::string, std::string>> env;
          // The consent the user gave through the desktop's screen-cast dialog.
          if (auto token = readToken()) env.emplace_back("VESK_SCREENCAST_TOKEN", *token);
          return env;
        });
  }
}

Journal::~Journal() { stop(); }

void Journal::start() {
  if (!capture_) return;
  if (store_.setting("paused").value_or("0") == "1") capture_->setPaused(true);
  capture_->start();
}

void Journal::stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    cv_.notify_all();
  }
  if (capture_) capture_->stop();
}

void Journal::onLine(const std::string& line) {
  json j = json::parse(line, nullptr, false);
  std::string kind = j.is_object() && j.contains("t") && j["t"].is_string() ? j["t"].get<std::string>() : "";
  if (kind == "entry") {
    std::optional<int64_t> id;
    try {
      id = store_.addEntry(j);
    } catch (const std::exception& e) {
      // The reason names the database, never the entry's text.
      std::fprintf(stderr, "vesk-journal: an entry could not be stored: %s\n", e.what());
    }
    if (id) {
      std::lock_guard lock(mu_);
      ++stored_;
      if (opt_.ack) {
        // Only the row id: entry text never reaches a log.
        std::printf("stored %lld\n", static_cast<long long>(*id));
        std::fflush(stdout);
      }
    }
    return;
  }
  std::lock_guard lock(mu_);
  if (kind == "hello") {
    hello_ = j;
    ++hellos_;
    cv_.notify_all();
    // The never-read list lives with the journal; every new child gets it.
    if (capture_) capture_->send(json{{"cmd", "config"}, {"excluded", neverRead()}});
  } else if (kind == "stats") {
    stats_ = j;
  } else if (kind == "bye") {
    ++byes_;
    cv_.notify_all();
    if (capture_) capture_->noteBye();
  } else if (kind == "condensed") {
    std::string id = j.value("id", "");
    if (auto it = pending_.find(id); it != pending_.end()) {
      it->second = j;
      cv_.notify_all();
    }
  } else if (kind == "screencast") {
    if (auto t = j.find("token"); t != j.end() && t->is_string()) writeToken(t->get<std::string>());
    screencast_ = {{"ok", j.value("ok", false)}, {"at_ms", nowMs()}};
    if (j.contains("why") && j["why"].is_string()) screencast_["why"] = j["why"];
  } else {
    ++ignoredLines_;
  }
}

std::vector<std::string> Journal::neverRead() {
  json list = json::parse(store_.setting("never_read").value_or("[]"), nullptr, false);
  std::vector<std::string> out;
  if (list.is_array()) {
    for (const auto& v : list) {
      if (v.is_string()) out.push_back(v.get<std::string>());
    }
  }
  return out;
}

json Journal::settings() {
  int days = 0;
  try {
    days = std::stoi(store_.setting("retention_days").value_or("0"));
  } catch (...) {
  }
  return {{"never_read", neverRead()},
          {"retention_days", days},
          {"paused", store_.setting("paused").value_or("0") == "1"},
          {"capture", opt_.capture}};
}

Reply Journal::changeSettings(const json& r) {
  if (!r.is_object()) return bad("the body is not a JSON object");
  std::optional<json> never;
  std::optional<int> days;
  std::optional<bool> paused;
  for (auto it = r.begin(); it != r.end(); ++it) {
    const std::string& k = it.key();
    const json& v = it.value();
    if (k == "never_read") {
      if (!v.is_array() || v.size() > kMaxNeverRead) return bad("never_read must be a list of application names");
      json list = json::array();
      for (const auto& s : v) {
        if (!s.is_string() || s.get<std::string>().size() > kMaxName) {
          return bad("never_read must be a list of application names");
        }
        if (!s.get<std::string>().empty()) list.push_back(s);
      }
      never = list;
    } else if (k == "retention_days") {
      if (!v.is_number_integer() || v.get<int64_t>() < 0 || v.get<int64_t>() > 36500) {
        return bad("retention_days must be a whole number of days from 0 (keep all) to 36500");
      }
      days = static_cast<int>(v.get<int64_t>());
    } else if (k == "paused") {
      if (!v.is_boolean()) return bad("paused must be true or false");
      paused = v.get<bool>();
    } else {
      return bad("unknown setting: " + k);
    }
  }
  if (never) {
    store_.setSetting("never_read", never->dump());
    if (capture_) capture_->send(json{{"cmd", "config"}, {"excluded", *never}});
  }
  if (days) {
    store_.setSetting("retention_days", std::to_string(*days));
    applyRetention();
  }
  if (paused) {
    store_.setSetting("paused", *paused ? "1" : "0");
    if (capture_) capture_->setPaused(*paused);
  }
  return {200, settings()};
}

int64_t Journal::applyRetention() {
  int days = settings()["retention_days"].get<int>();
  return days > 0 ? store_.applyRetention(days, nowMs()) : 0;
}

Reply Journal::summarise(const json& r) {
  if (!r.is_object()) return bad("the body is not a JSON object");
  std::string day = r.value("day", "");
  auto from = msField(r, "from_ms"), to = msField(r, "to_ms");
  if (!isDay(day) || !from || !to || *to <= *from) return bad("give day (YYYY-MM-DD), from_ms and to_ms");
  if (!capture_) return {503, json{{"error", "capture is off (--no-capture): summaries are made by vesk-capture"}}};
  json entries = json::array();
  int64_t first = INT64_MAX, last = 0;
  for (const auto& e : store_.entries(*from, *to)) {
    entries.push_back({{"start_ms", e["start_ms"]},
                       {"dwell_s", e["dwell_s"]},
                       {"linger_s", e["linger_s"]},
                       {"app", e["app"]},
                       {"title", e["title"]},
                       {"excerpt", e["excerpt"]}});
    first = std::min(first, e["start_ms"].get<int64_t>());
    last = std::max(last, e["end_ms"].get<int64_t>());
  }
  if (entries.empty()) return {200, json{{"ok", false}, {"why", "nothing was kept on this day"}}};
  json cmd{{"cmd", "condense"}, {"from", clock(first)}, {"to", clock(last)}, {"entries", entries}};
  json answer;
  // A child that ends before it answers (an orderly end, a crash) takes the
  // request with it; the next child is asked again.
  for (int attempt = 0; attempt < 3 && answer.is_null(); ++attempt) {
    std::unique_lock lock(mu_);
    std::string id = "journal-" + std::to_string(nextId_++);
    cmd["id"] = id;
    pending_[id] = std::nullopt;  // before sending: the answer may come at once
    int64_t hellos = hellos_, byes = byes_;
    lock.unlock();
    if (!capture_->send(cmd)) {
      // A tool that ended in order is started again for the request.
      if (!capture_->wake()) {
        std::lock_guard relock(mu_);
        pending_.erase(id);
        return {503, json{{"error", "capture is paused: resume it to make a summary"}}};
      }
      lock.lock();
      if (!cv_.wait_for(lock, std::chrono::seconds(20), [&] { return stopping_ || hellos_ > hellos; })) {
        pending_.erase(id);
        return {503, json{{"error", "the capture tool is not running, so no summary can be made now"}}};
      }
      hellos = hellos_;
      byes = byes_;
      lock.unlock();
      if (!capture_->send(cmd)) {
        lock.lock();
        pending_.erase(id);
        continue;
      }
    }
    lock.lock();
    bool done = cv_.wait_for(lock, std::chrono::duration<double>(opt_.condenseTimeoutSeconds), [&] {
      return stopping_ || pending_[id].has_value() || hellos_ != hellos || byes_ != byes;
    });
    if (done && pending_[id].has_value()) answer = *pending_[id];
    pending_.erase(id);
    if (stopping_) return {503, json{{"error", "the journal is stopping"}}};
    if (!done) return {504, json{{"error", "the capture tool gave no summary in time"}}};
  }
  if (answer.is_null()) return {503, json{{"error", "the capture tool ended before it answered"}}};
  if (!answer.value("ok", false)) {
    return {200, json{{"ok", false},
                      {"why", answer.value("why", "")},
                      {"people", answer.value("people", json::array())},
                      {"orgs", answer.value("orgs", json::array())}}};
  }
  json summary{{"ok", true},
               {"narrative", answer.value("narrative", "")},
               {"read", answer.value("read", json::array())},
               {"people", answer.value("people", json::array())},
               {"orgs", answer.value("orgs", json::array())},
               {"entries", entries.size()}};
  store_.putSummary(day, *from, *to, summary);
  return {200, store_.summary(day).value_or(summary)};
}

Reply Journal::forget(const json& r) {
  if (!r.is_object()) return bad("the body is not a JSON object");
  if (r.contains("app")) {
    if (!r["app"].is_string() || r["app"].get<std::string>().empty() || r.size() != 1) {
      return bad("give either app, or from_ms and to_ms");
    }
    return {200, json{{"forgotten", store_.forgetApp(r["app"].get<std::string>())}}};
  }
  auto from = msField(r, "from_ms"), to = msField(r, "to_ms");
  if (!from || !to || *to <= *from || r.size() != 2) return bad("give either app, or from_ms and to_ms");
  return {200, json{{"forgotten", store_.forgetRange(*from, *to)}}};
}

Reply Journal::screencast() {
  if (!capture_ || !capture_->send(json{{"cmd", "screencast"}})) {
    return {503, json{{"error", "the capture tool is not running"}}};
  }
  std::lock_guard lock(mu_);
  screencast_ = {{"asked_ms", nowMs()}};
  return {202, json{{"asked", true}}};
}

Reply Journal::check() {
  if (opt_.captureCommand.empty()) return {503, json{{"error", "no capture command"}}};
  std::vector<std::string> argv = opt_.captureCommand;
  argv.push_back("--check");
  RunResult r = runOnce(argv, 20);
  json line;
  std::istringstream lines(r.out);
  for (std::string l; std::getline(lines, l);) {
    json j = json::parse(l, nullptr, false);
    if (j.is_object() && j.value("t", "") == "check") line = j;
  }
  if (line.is_null()) {
    return {502, json{{"error", "the capture tool gave no check line" + (r.why.empty() ? "" : ": " + r.why)}}};
  }
  // Standard error of --check holds the hints: what the user could enable.
  json hints = json::array();
  std::istringstream err(r.err);
  for (std::string l; std::getline(err, l);) {
    if (!l.empty() && hints.size() < 20) hints.push_back(l.substr(0, 500));
  }
  line["hints"] = hints;
  std::lock_guard lock(mu_);
  check_ = line;
  return {200, line};
}

json Journal::status() {
  json j{{"entries", store_.count()}, {"schema", store_.schemaVersion()}};
  j["capture"] = capture_ ? capture_->status() : json{{"state", "off"}};
  std::lock_guard lock(mu_);
  if (!hello_.is_null()) j["hello"] = hello_;
  if (!stats_.is_null()) j["stats"] = stats_;
  if (!check_.is_null()) j["check"] = check_;
  if (!screencast_.is_null()) j["screencast"] = screencast_;
  j["stored_this_run"] = stored_;
  j["ignored_lines"] = ignoredLines_;
  return j;
}

void Journal::writeToken(const std::string& token) {
  std::string path = opt_.dataDir + "/screencast-token";
  std::string tmp = path + ".new";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  bool ok = ::write(fd, token.data(), token.size()) == static_cast<ssize_t>(token.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (ok) ::rename(tmp.c_str(), path.c_str());
}

std::optional<std::string> Journal::readToken() {
  std::ifstream in(opt_.dataDir + "/screencast-token");
  std::string token;
  if (!in || !std::getline(in, token) || token.empty() || token.size() > 4096) return std::nullopt;
  return token;
}

}  // namespace journal
