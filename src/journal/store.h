// The journal's database: entries, their items, day summaries and settings in
// one SQLite file (WAL), with a full-text index over title, excerpt and items.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct sqlite3;
struct sqlite3_stmt;

namespace journal {

// The schema version this build writes; older files are migrated on open.
inline constexpr int kSchemaVersion = 2;

struct SearchQuery {
  std::string text;
  std::string app;  // empty: every application
  int64_t fromMs = 0;
  int64_t toMs = INT64_MAX;
  int limit = 50;
};

class Store {
 public:
  // Opens (creating if needed, mode 0600) and migrates; throws std::runtime_error
  // with a message fit for the user when the file cannot be used.
  explicit Store(const std::string& path);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  int schemaVersion();

  // Stores one `entry` line in one transaction. Returns its row id, or nothing
  // when the line is not an entry the journal can keep or is already kept.
  std::optional<int64_t> addEntry(const nlohmann::json& entry);

  // Entries overlapping [fromMs, toMs), oldest first, with their items.
  nlohmann::json entries(int64_t fromMs, int64_t toMs, int limit = 5000);
  // Ranked matches; title/excerpt/items carry \x02 and \x03 around matched words.
  nlohmann::json search(const SearchQuery& q);
  // The applications seen, most entries first.
  nlohmann::json apps();
  int64_t count();

  // Forgetting removes the entries, their items, their words from the index and
  // the summaries of the days they touched. Each returns how many entries went.
  int64_t forgetRange(int64_t fromMs, int64_t toMs);
  int64_t forgetApp(const std::string& app);
  int64_t applyRetention(int days, int64_t nowMs);

  void putSummary(const std::string& day, int64_t fromMs, int64_t toMs, const nlohmann::json& summary);
  std::optional<nlohmann::json> summary(const std::string& day);

  std::optional<std::string> setting(const std::string& key);
  void setSetting(const std::string& key, const std::string& value);

  // The user's words as an FTS5 query: every term quoted, so no operator,
  // column filter or unbalanced quote of theirs can reach the parser.
  static std::string ftsQuery(const std::string& text);

 private:
  void exec(const char* sql);
  void migrate();
  void purge();  // after a forget: no freed page or index segment keeps the text
  // Deletes the entries whose ids the statement selects, with what hangs on them.
  int64_t forgetSelected(const std::string& selectIds, const std::function<void(sqlite3_stmt*)>& bind);

  std::mutex mu_;
  sqlite3* db_ = nullptr;
};

}  // namespace journal
