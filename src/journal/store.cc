#include "journal/store.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <stdexcept>

using nlohmann::json;

namespace journal {
namespace {

// One prepared statement, finalised on scope exit. Every value reaches SQL as a
// bound parameter.
class Stmt {
 public:
  Stmt(sqlite3* db, const std::string& sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s_, nullptr) != SQLITE_OK) {
      throw std::runtime_error(std::string("database: ") + sqlite3_errmsg(db));
    }
  }
  ~Stmt() { sqlite3_finalize(s_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  Stmt& bind(int i, int64_t v) {
    sqlite3_bind_int64(s_, i, v);
    return *this;
  }
  Stmt& bind(int i, const std::string& v) {
    sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& bindNull(int i) {
    sqlite3_bind_null(s_, i);
    return *this;
  }
  // True while there is a row; throws on an error.
  bool step() {
    int rc = sqlite3_step(s_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw std::runtime_error(std::string("database: ") + sqlite3_errmsg(db_));
  }
  void reset() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  int64_t i64(int c) { return sqlite3_column_int64(s_, c); }
  std::string text(int c) {
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(s_, c));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s_, c))) : std::string();
  }
  bool isNull(int c) { return sqlite3_column_type(s_, c) == SQLITE_NULL; }
  sqlite3_stmt* raw() { return s_; }

 private:
  sqlite3* db_;
  sqlite3_stmt* s_ = nullptr;
};

// Each step takes the schema from the version before it to its own number.
const char* const kMigrations[] = {
    // 1: entries with a full-text index over title and excerpt; settings.
    R"(
CREATE TABLE entries(
  id INTEGER PRIMARY KEY,
  start_ms INTEGER NOT NULL, end_ms INTEGER NOT NULL,
  app TEXT NOT NULL, bundle TEXT NOT NULL, title TEXT NOT NULL, url TEXT,
  dwell_s INTEGER NOT NULL, linger_s INTEGER NOT NULL, changes INTEGER NOT NULL,
  source TEXT NOT NULL, cont INTEGER NOT NULL, excerpt TEXT NOT NULL,
  UNIQUE(start_ms, end_ms, bundle, title));
CREATE INDEX entries_end ON entries(end_ms);
CREATE INDEX entries_app ON entries(app);
CREATE VIRTUAL TABLE entries_fts USING fts5(title, excerpt, content='entries', content_rowid='id',
  tokenize='unicode61 remove_diacritics 2');
CREATE TRIGGER entries_ai AFTER INSERT ON entries BEGIN
  INSERT INTO entries_fts(rowid, title, excerpt) VALUES (new.id, new.title, new.excerpt);
END;
CREATE TRIGGER entries_ad AFTER DELETE ON entries BEGIN
  INSERT INTO entries_fts(entries_fts, rowid, title, excerpt) VALUES ('delete', old.id, old.title, old.excerpt);
END;
CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT NOT NULL);
)",
    // 2: items as rows of their own and in the index; summaries kept per day.
    R"(
CREATE TABLE items(
  id INTEGER PRIMARY KEY,
  entry_id INTEGER NOT NULL REFERENCES entries(id) ON DELETE CASCADE,
  pos INTEGER NOT NULL, kind TEXT NOT NULL, sender TEXT NOT NULL, subject TEXT NOT NULL,
  snippet TEXT NOT NULL, url TEXT, at TEXT);
CREATE INDEX items_entry ON items(entry_id);
ALTER TABLE entries ADD COLUMN items TEXT NOT NULL DEFAULT '';
DROP TRIGGER entries_ai;
DROP TRIGGER entries_ad;
DROP TABLE entries_fts;
CREATE VIRTUAL TABLE entries_fts USING fts5(title, excerpt, items, content='entries', content_rowid='id',
  tokenize='unicode61 remove_diacritics 2');
CREATE TRIGGER entries_ai AFTER INSERT ON entries BEGIN
  INSERT INTO entries_fts(rowid, title, excerpt, items) VALUES (new.id, new.title, new.excerpt, new.items);
END;
CREATE TRIGGER entries_ad AFTER DELETE ON entries BEGIN
  INSERT INTO entries_fts(entries_fts, rowid, title, excerpt, items)
    VALUES ('delete', old.id, old.title, old.excerpt, old.items);
END;
INSERT INTO entries_fts(entries_fts) VALUES ('rebuild');
CREATE TABLE summaries(
  day TEXT PRIMARY KEY, from_ms INTEGER NOT NULL, to_ms INTEGER NOT NULL,
  made_ms INTEGER NOT NULL, body TEXT NOT NULL);
)",
};
static_assert(std::size(kMigrations) == kSchemaVersion);

// How many of the newest matches are ranked.
constexpr int64_t kRankedMatches = 2000;

std::string str(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}
std::optional<int64_t> integer(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number()) return std::nullopt;
  if (it->is_number_float()) {
    double d = it->get<double>();
    if (!(d > -9.2e18 && d < 9.2e18)) return std::nullopt;
    return static_cast<int64_t>(d);
  }
  if (it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return it->get<int64_t>();
}

}  // namespace

Store::Store(const std::string& path) {
  // The file is created 0600 before SQLite opens it; SQLite gives its -wal and
  // -shm files the same mode.
  if (path != ":memory:") {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot open the journal " + path + ": " + std::strerror(errno));
    ::fchmod(fd, 0600);
    ::close(fd);
  }
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw std::runtime_error("cannot open the journal " + path + ": " + why);
  }
  sqlite3_busy_timeout(db_, 5000);
  try {
    exec("PRAGMA journal_mode=WAL");
    // A committed entry survives the machine's death too, not only the process's.
    exec("PRAGMA synchronous=FULL");
    exec("PRAGMA foreign_keys=ON");
    // Forgotten text does not linger in freed pages.
    exec("PRAGMA secure_delete=ON");
    migrate();
  } catch (const std::exception& e) {
    sqlite3_close(db_);
    throw std::runtime_error("cannot use the journal " + path + ": " + e.what());
  }
}

Store::~Store() { sqlite3_close(db_); }

void Store::exec(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string why = err ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    throw std::runtime_error("database: " + why);
  }
}

void Store::migrate() {
  int version = 0;
  {
    Stmt s(db_, "PRAGMA user_version");
    if (s.step()) version = static_cast<int>(s.i64(0));
  }
  if (version > kSchemaVersion) {
    throw std::runtime_error("written by a newer vesk-journal (schema " + std::to_string(version) + ")");
  }
  for (int v = version; v < kSchemaVersion; ++v) {
    exec("BEGIN IMMEDIATE");
    try {
      exec(kMigrations[v]);
      exec(("PRAGMA user_version=" + std::to_string(v + 1)).c_str());
      exec("COMMIT");
    } catch (...) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  }
}

int Store::schemaVersion() {
  std::lock_guard lock(mu_);
  Stmt s(db_, "PRAGMA user_version");
  return s.step() ? static_cast<int>(s.i64(0)) : 0;
}

std::optional<int64_t> Store::addEntry(const json& e) {
  if (!e.is_object() || str(e, "t") != "entry") return std::nullopt;
  auto start = integer(e, "start_ms"), end = integer(e, "end_ms");
  if (!start || !end) return std::nullopt;
  // The items' words go into the index with the entry.
  std::string itemsText;
  std::vector<json> items;
  if (auto it = e.find("items"); it != e.end() && it->is_array()) {
    for (const auto& item : *it) {
      if (!item.is_object()) continue;
      items.push_back(item);
      for (const char* k : {"from", "subject", "snippet"}) {
        std::string v = str(item, k);
        if (!v.empty()) itemsText += v + "\n";
      }
    }
  }
  std::lock_guard lock(mu_);
  exec("BEGIN IMMEDIATE");
  try {
    Stmt ins(db_,
             "INSERT OR IGNORE INTO entries(start_ms, end_ms, app, bundle, title, url, dwell_s, linger_s, changes,"
             " source, cont, excerpt, items) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13)");
    ins.bind(1, *start).bind(2, *end).bind(3, str(e, "app")).bind(4, str(e, "bundle")).bind(5, str(e, "title"));
    if (auto u = e.find("url"); u != e.end() && u->is_string()) {
      ins.bind(6, u->get<std::string>());
    } else {
      ins.bindNull(6);
    }
    ins.bind(7, integer(e, "dwell_s").value_or(0))
        .bind(8, integer(e, "linger_s").value_or(0))
        .bind(9, integer(e, "changes").value_or(0))
        .bind(10, str(e, "source"));
    auto cont = e.find("cont");
    ins.bind(11, cont != e.end() && cont->is_boolean() && cont->get<bool>() ? 1 : 0)
        .bind(12, str(e, "excerpt"))
        .bind(13, itemsText);
    ins.step();
    if (sqlite3_changes(db_) == 0) {
      exec("ROLLBACK");
      return std::nullopt;
    }
    int64_t id = sqlite3_last_insert_rowid(db_);
    Stmt it(db_,
            "INSERT INTO items(entry_id, pos, kind, sender, subject, snippet, url, at)"
            " VALUES (?1,?2,?3,?4,?5,?6,?7,?8)");
    int pos = 0;
    for (const auto& item : items) {
      it.bind(1, id).bind(2, pos++).bind(3, str(item, "kind")).bind(4, str(item, "from"));
      it.bind(5, str(item, "subject")).bind(6, str(item, "snippet"));
      if (item.contains("url")) {
        it.bind(7, str(item, "url"));
      } else {
        it.bindNull(7);
      }
      if (item.contains("at")) {
        it.bind(8, str(item, "at"));
      } else {
        it.bindNull(8);
      }
      it.step();
      it.reset();
    }
    exec("COMMIT");
    return id;
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

namespace {
json itemsOf(sqlite3* db, int64_t entryId) {
  json out = json::array();
  Stmt s(db, "SELECT kind, sender, subject, snippet, url, at FROM items WHERE entry_id=?1 ORDER BY pos");
  s.bind(1, entryId);
  while (s.step()) {
    json item{{"kind", s.text(0)}, {"from", s.text(1)}, {"subject", s.text(2)}, {"snippet", s.text(3)}};
    if (!s.isNull(4)) item["url"] = s.text(4);
    if (!s.isNull(5)) item["at"] = s.text(5);
    out.push_back(std::move(item));
  }
  return out;
}
}  // namespace

json Store::entries(int64_t fromMs, int64_t toMs, int limit) {
  std::lock_guard lock(mu_);
  json out = json::array();
  Stmt s(db_,
         "SELECT id, start_ms, end_ms, app, bundle, title, url, dwell_s, linger_s, changes, source, cont, excerpt"
         " FROM entries WHERE end_ms > ?1 AND start_ms < ?2 ORDER BY start_ms, id LIMIT ?3");
  s.bind(1, fromMs).bind(2, toMs).bind(3, limit);
  while (s.step()) {
    json e{{"id", s.i64(0)},      {"start_ms", s.i64(1)}, {"end_ms", s.i64(2)},     {"app", s.text(3)},
           {"bundle", s.text(4)}, {"title", s.text(5)},   {"dwell_s", s.i64(7)},    {"linger_s", s.i64(8)},
           {"changes", s.i64(9)}, {"source", s.text(10)}, {"cont", s.i64(11) != 0}, {"excerpt", s.text(12)}};
    if (!s.isNull(6)) e["url"] = s.text(6);
    e["items"] = itemsOf(db_, s.i64(0));
    out.push_back(std::move(e));
  }
  return out;
}

std::string Store::ftsQuery(const std::string& text) {
  // Terms split at ASCII whitespace; each becomes a quoted string (inner quotes
  // doubled), so "NEAR", "AND", "*", "(" and "col:" are plain words. No prefix
  // matching: expanding a short prefix over a year's index costs seconds.
  std::vector<std::string> terms;
  std::string cur;
  auto flush = [&] {
    if (!cur.empty()) terms.push_back(std::move(cur));
    cur.clear();
  };
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      flush();
    } else if (c == '\0') {
      continue;
    } else {
      cur += c;
    }
  }
  flush();
  std::string q;
  for (size_t i = 0; i < terms.size(); ++i) {
    if (!q.empty()) q += ' ';
    q += '"';
    for (char c : terms[i]) {
      if (c == '"') q += '"';
      q += c;
    }
    q += '"';
  }
  return q;
}

json Store::search(const SearchQuery& sq) {
  json out = json::array();
  std::string match = ftsQuery(sq.text);
  if (match.empty()) return out;
  std::lock_guard lock(mu_);
  const int limit = std::max(1, std::min(sq.limit, 500));
  try {
    // Ranking scores every match, and a common word matches most of a year;
    // the newest matches, found without scoring, bound the set that is ranked.
    Stmt floor(db_,
               "SELECT min(r) FROM (SELECT f.rowid AS r FROM entries_fts f JOIN entries e ON e.id = f.rowid"
               " WHERE entries_fts MATCH ?1 AND (?2 = '' OR e.app = ?2) AND e.start_ms >= ?3 AND e.start_ms < ?4"
               " ORDER BY f.rowid DESC LIMIT ?5)");
    floor.bind(1, match).bind(2, sq.app).bind(3, sq.fromMs).bind(4, sq.toMs).bind(5, kRankedMatches);
    if (!floor.step() || floor.isNull(0)) return out;
    // Title weighs most, then items, then the excerpt.
    Stmt s(db_,
           "SELECT e.id, e.start_ms, e.end_ms, e.app, e.url, e.dwell_s,"
           " highlight(entries_fts, 0, char(2), char(3)),"
           " snippet(entries_fts, 1, char(2), char(3), '…', 24),"
           " snippet(entries_fts, 2, char(2), char(3), '…', 24)"
           " FROM entries_fts JOIN entries e ON e.id = entries_fts.rowid"
           " WHERE entries_fts MATCH ?1 AND entries_fts.rowid >= ?6 AND (?2 = '' OR e.app = ?2)"
           " AND e.start_ms >= ?3 AND e.start_ms < ?4"
           " ORDER BY bm25(entries_fts, 5.0, 1.0, 2.0) LIMIT ?5");
    s.bind(1, match).bind(2, sq.app).bind(3, sq.fromMs).bind(4, sq.toMs).bind(5, limit).bind(6, floor.i64(0));
    while (s.step()) {
      json r{{"id", s.i64(0)},      {"start_ms", s.i64(1)}, {"end_ms", s.i64(2)},   {"app", s.text(3)},
             {"dwell_s", s.i64(5)}, {"title", s.text(6)},   {"excerpt", s.text(7)}, {"items", s.text(8)}};
      if (!s.isNull(4)) r["url"] = s.text(4);
      out.push_back(std::move(r));
    }
  } catch (const std::runtime_error&) {
    // Quoted terms leave the parser nothing to reject; should it still refuse,
    // the answer is no match rather than a failure.
    return json::array();
  }
  return out;
}

json Store::apps() {
  std::lock_guard lock(mu_);
  json out = json::array();
  Stmt s(db_, "SELECT app, count(*) FROM entries GROUP BY app ORDER BY count(*) DESC, app");
  while (s.step()) out.push_back({{"app", s.text(0)}, {"entries", s.i64(1)}});
  return out;
}

int64_t Store::count() {
  std::lock_guard lock(mu_);
  Stmt s(db_, "SELECT count(*) FROM entries");
  return s.step() ? s.i64(0) : 0;
}

int64_t Store::forgetSelected(const std::string& selectIds, const std::function<void(sqlite3_stmt*)>& bind) {
  int64_t gone = 0;
  {
    std::lock_guard lock(mu_);
    exec("BEGIN IMMEDIATE");
    try {
      // Summaries of the days these entries touched were written from their text.
      Stmt sum(db_, "DELETE FROM summaries WHERE EXISTS (SELECT 1 FROM entries e WHERE e.id IN (" + selectIds +
                        ") AND e.start_ms < summaries.to_ms AND e.end_ms > summaries.from_ms)");
      bind(sum.raw());
      sum.step();
      Stmt items(db_, "DELETE FROM items WHERE entry_id IN (" + selectIds + ")");
      bind(items.raw());
      items.step();
      Stmt del(db_, "DELETE FROM entries WHERE id IN (" + selectIds + ")");
      bind(del.raw());
      del.step();
      gone = sqlite3_changes(db_);
      exec("COMMIT");
    } catch (...) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  }
  if (gone > 0) purge();
  return gone;
}

void Store::purge() {
  std::lock_guard lock(mu_);
  // Merging the index drops the deleted rows' words from its segments; the
  // checkpoint moves the WAL's copies of old pages out of the log.
  exec("INSERT INTO entries_fts(entries_fts) VALUES ('optimize')");
  sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
}

int64_t Store::forgetRange(int64_t fromMs, int64_t toMs) {
  if (toMs <= fromMs) return 0;
  return forgetSelected("SELECT id FROM entries WHERE end_ms > ?1 AND start_ms < ?2", [&](sqlite3_stmt* s) {
    sqlite3_bind_int64(s, 1, fromMs);
    sqlite3_bind_int64(s, 2, toMs);
  });
}

int64_t Store::forgetApp(const std::string& app) {
  return forgetSelected("SELECT id FROM entries WHERE app = ?1", [&](sqlite3_stmt* s) {
    sqlite3_bind_text(s, 1, app.data(), static_cast<int>(app.size()), SQLITE_TRANSIENT);
  });
}

int64_t Store::applyRetention(int days, int64_t nowMs) {
  if (days <= 0) return 0;
  int64_t cutoff = nowMs - static_cast<int64_t>(days) * 86'400'000;
  return forgetSelected("SELECT id FROM entries WHERE end_ms <= ?1",
                        [&](sqlite3_stmt* s) { sqlite3_bind_int64(s, 1, cutoff); });
}

void Store::putSummary(const std::string& day, int64_t fromMs, int64_t toMs, const json& summary) {
  std::lock_guard lock(mu_);
  Stmt s(db_,
         "INSERT INTO summaries(day, from_ms, to_ms, made_ms, body) VALUES (?1,?2,?3,strftime('%s','now')*1000,?4)"
         " ON CONFLICT(day) DO UPDATE SET from_ms=excluded.from_ms, to_ms=excluded.to_ms,"
         " made_ms=excluded.made_ms, body=excluded.body");
  s.bind(1, day).bind(2, fromMs).bind(3, toMs).bind(4, summary.dump());
  s.step();
}

std::optional<json> Store::summary(const std::string& day) {
  std::lock_guard lock(mu_);
  Stmt s(db_, "SELECT body, made_ms FROM summaries WHERE day=?1");
  s.bind(1, day);
  if (!s.step()) return std::nullopt;
  json j = json::parse(s.text(0), nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  j["made_ms"] = s.i64(1);
  return j;
}

std::optional<std::string> Store::setting(const std::string& key) {
  std::lock_guard lock(mu_);
  Stmt s(db_, "SELECT value FROM settings WHERE key=?1");
  s.bind(1, key);
  if (!s.step()) return std::nullopt;
  return s.text(0);
}

void Store::setSetting(const std::string& key, const std::string& value) {
  std::lock_guard lock(mu_);
  Stmt s(db_, "INSERT INTO settings(key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value=excluded.value");
  s.bind(1, key).bind(2, value);
  s.step();
}

}  // namespace journal
