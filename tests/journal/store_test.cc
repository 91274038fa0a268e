// The journal's store: schema and migration, what search accepts, forgetting
// and retention.
#include "journal/store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <string>

#include "support/temp_dir.h"

using journal::SearchQuery;
using journal::Store;
using nlohmann::json;
using testsupport::TempDir;

namespace {

constexpr int64_t kDay = 86'400'000;
constexpr int64_t kT0 = 1'773'046'800'000;  // a Monday morning

json entry(int64_t start, const std::string& app, const std::string& title, const std::string& excerpt,
           json items = nullptr) {
  json e{{"t", "entry"},   {"start_ms", start}, {"end_ms", start + 60'000}, {"app", app},   {"bundle", "b." + app},
         {"title", title}, {"dwell_s", 55},     {"linger_s", 20},           {"changes", 1}, {"source", "ax"},
         {"cont", false},  {"excerpt", excerpt}};
  if (!items.is_null()) e["items"] = items;
  return e;
}

std::vector<int64_t> ids(const json& rows) {
  std::vector<int64_t> out;
  for (const auto& r : rows) out.push_back(r["id"].get<int64_t>());
  return out;
}

SearchQuery query(const std::string& text) {
  SearchQuery q;
  q.text = text;
  return q;
}

std::vector<int64_t> found(Store& s, const std::string& q) { return ids(s.search(query(q))); }

TEST(JournalStore, KeepsEntriesWithItemsInOneFileOnlyTheUserReads) {
  TempDir dir;
  std::string path = dir.path() + "/j.db";
  Store s(path);
  EXPECT_EQ(s.schemaVersion(), journal::kSchemaVersion);
  json items = json::array({{{"kind", "email"},
                             {"from", "Jörg Müller"},
                             {"subject", "Re: Q3 offsite venue"},
                             {"snippet", "the deposit goes on the company card"},
                             {"at", "Thu, Mar 6"}}});
  auto id = s.addEntry(entry(kT0, "Google Chrome", "Gmail", "Inbox", items));
  ASSERT_TRUE(id);
  // The same line again (a replayed run) is kept once.
  EXPECT_FALSE(s.addEntry(entry(kT0, "Google Chrome", "Gmail", "Inbox", items)));
  // Not entries: kept nowhere.
  EXPECT_FALSE(s.addEntry(json{{"t", "stats"}}));
  EXPECT_FALSE(s.addEntry(json{{"t", "entry"}, {"app", "x"}}));

  json day = s.entries(kT0 - 1000, kT0 + kDay);
  ASSERT_EQ(day.size(), 1u);
  EXPECT_EQ(day[0]["items"], items);
  EXPECT_FALSE(day[0].contains("url"));
  // An item's words are found like the entry's own.
  EXPECT_EQ(found(s, "deposit"), std::vector<int64_t>{*id});

  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(JournalStore, MigratesAFileOfTheFirstSchema) {
  TempDir dir;
  std::string path = dir.path() + "/old.db";
  {
    // The first schema as the first journal wrote it, with one entry in it.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    const char* v1 = R"(
CREATE TABLE entries(id INTEGER PRIMARY KEY, start_ms INTEGER NOT NULL, end_ms INTEGER NOT NULL,
  app TEXT NOT NULL, bundle TEXT NOT NULL, title TEXT NOT NULL, url TEXT, dwell_s INTEGER NOT NULL,
  linger_s INTEGER NOT NULL, changes INTEGER NOT NULL, source TEXT NOT NULL, cont INTEGER NOT NULL,
  excerpt TEXT NOT NULL, UNIQUE(start_ms, end_ms, bundle, title));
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
INSERT INTO entries(start_ms, end_ms, app, bundle, title, dwell_s, linger_s, changes, source, cont, excerpt)
  VALUES (1773046800000, 1773046860000, 'Terminal', 'org.gnome.Terminal', '~/src', 30, 10, 1, 'ax', 0,
          'make test passed');
INSERT INTO settings VALUES ('retention_days', '90');
PRAGMA user_version=1;
)";
    ASSERT_EQ(sqlite3_exec(db, v1, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  Store s(path);
  EXPECT_EQ(s.schemaVersion(), 2);
  EXPECT_EQ(s.setting("retention_days"), "90");
  EXPECT_EQ(found(s, "passed").size(), 1u);
  auto id = s.addEntry(entry(
      kT0 + 60'000, "Thunderbird", "Invoice", "",
      json::array({{{"kind", "email"}, {"from", "Acme"}, {"subject", "Invoice"}, {"snippet", "total due 1,240"}}})));
  ASSERT_TRUE(id);
  EXPECT_EQ(found(s, "due"), std::vector<int64_t>{*id});
  EXPECT_EQ(s.entries(0, INT64_MAX)[0]["items"], json::array());
}

TEST(JournalStore, RefusesAFileOfANewerSchema) {
  TempDir dir;
  std::string path = dir.path() + "/new.db";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_exec(db, "PRAGMA user_version=99", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  EXPECT_THROW(Store{path}, std::runtime_error);
}

TEST(JournalStore, SearchTakesAnyTextAsWordsNeverAsQuerySyntax) {
  TempDir dir;
  Store s(dir.path() + "/j.db");
  auto id = *s.addEntry(entry(kT0, "Notes", "Plans (draft) \"final\"",
                              "Meet NEAR the café at 9; AND then OR not; title:secret\n日本語のテキスト 🎉 x*y"));
  s.addEntry(entry(kT0 + 120'000, "Terminal", "~/src", "make test"));
  struct Case {
    std::string query;
    bool matches;
  };
  const Case cases[] = {
      {"NEAR", true},
      {"NEAR(a b)", false},
      {"cafe", true},
      {"CAFÉ", true},
      {"\"final\"", true},
      {"\"final", true},
      {"(draft", true},
      {"draft)", true},
      {"AND", true},
      {"OR not", true},
      {"title:secret", true},
      {"secret", true},
      {"日本語のテキスト", true},
      {"🎉", false},
      {"x*y", true},
      {"*", false},
      {"\"", false},
      {"(", false},
      {")", false},
      {"-", false},
      {"^meet", true},
      {"NOT", true},
      {"", false},
      {"   ", false},
      {"pla", false},
      {"plans", true},
      {"'; DROP TABLE entries; --", false},
  };
  for (const auto& c : cases) {
    std::vector<int64_t> got;
    ASSERT_NO_THROW(got = found(s, c.query)) << c.query;
    if (c.matches) {
      EXPECT_EQ(got, std::vector<int64_t>{id}) << c.query;
    } else {
      EXPECT_TRUE(got.empty()) << c.query;
    }
  }
  EXPECT_EQ(s.count(), 2);
}

TEST(JournalStore, SearchRanksHighlightsAndFilters) {
  TempDir dir;
  Store s(dir.path() + "/j.db");
  auto inBody = *s.addEntry(entry(kT0, "Firefox", "Weather", "the quarterly report is late"));
  auto inTitle = *s.addEntry(entry(kT0 + kDay, "Google Chrome", "Quarterly report", "numbers"));
  json all = s.search(query("quarterly"));
  ASSERT_EQ(ids(all), (std::vector<int64_t>{inTitle, inBody}));  // the title weighs more
  EXPECT_EQ(all[0]["title"], "\x02Quarterly\x03 report");
  EXPECT_NE(all[1]["excerpt"].get<std::string>().find("\x02quarterly\x03"), std::string::npos);

  SearchQuery byApp = query("quarterly");
  byApp.app = "Firefox";
  EXPECT_EQ(ids(s.search(byApp)), std::vector<int64_t>{inBody});
  SearchQuery byDate = query("quarterly");
  byDate.fromMs = kT0 + kDay;
  EXPECT_EQ(ids(s.search(byDate)), std::vector<int64_t>{inTitle});
}

TEST(JournalStore, ForgettingRemovesEntriesItemsWordsAndTheDaysSummaries) {
  TempDir dir;
  Store s(dir.path() + "/j.db");
  json mail = json::array({{{"kind", "email"}, {"from", "Ann"}, {"subject", "Offsite"}, {"snippet", "Lisbon"}}});
  auto morning = *s.addEntry(entry(kT0, "Google Chrome", "Gmail", "venue in Lisbon", mail));
  auto noon = *s.addEntry(entry(kT0 + 3 * 3'600'000, "Slack", "#design", "Lisbon dinner"));
  auto nextDay = *s.addEntry(entry(kT0 + kDay, "Slack", "#design", "Berlin"));
  s.putSummary("2026-03-09", kT0 - 3'600'000, kT0 + 12 * 3'600'000, json{{"ok", true}, {"narrative", "Lisbon."}});
  s.putSummary("2026-03-10", kT0 + kDay - 3'600'000, kT0 + kDay + 12 * 3'600'000, json{{"ok", true}});

  // A range that touches only the morning's visit.
  EXPECT_EQ(s.forgetRange(kT0 + 10'000, kT0 + 20'000), 1);
  EXPECT_EQ(found(s, "Lisbon"), std::vector<int64_t>{noon});
  EXPECT_FALSE(s.summary("2026-03-09"));
  EXPECT_TRUE(s.summary("2026-03-10"));
  EXPECT_TRUE(found(s, "Offsite").empty());
  // A range that ends where a visit starts leaves that visit.
  EXPECT_EQ(s.forgetRange(kT0 + kDay - 60'000, kT0 + kDay), 0);

  EXPECT_EQ(s.forgetApp("Slack"), 2);
  EXPECT_TRUE(found(s, "Lisbon").empty());
  EXPECT_TRUE(found(s, "Berlin").empty());
  EXPECT_FALSE(s.summary("2026-03-10"));
  EXPECT_EQ(s.count(), 0);
  EXPECT_TRUE(s.apps().empty());
  (void)morning;
  (void)nextDay;
}

TEST(JournalStore, RetentionDeletesOnlyWhatIsOlderThanItsDays) {
  TempDir dir;
  Store s(dir.path() + "/j.db");
  int64_t now = kT0 + 40 * kDay;
  s.addEntry(entry(kT0, "Terminal", "old", "ancient build log"));
  auto recent = *s.addEntry(entry(now - 2 * kDay, "Terminal", "new", "fresh build log"));
  EXPECT_EQ(s.applyRetention(0, now), 0);  // 0 keeps everything
  EXPECT_EQ(s.applyRetention(30, now), 1);
  EXPECT_EQ(found(s, "build"), std::vector<int64_t>{recent});
  EXPECT_TRUE(found(s, "ancient").empty());
}

TEST(JournalStore, FtsQueryQuotesEveryTerm) {
  EXPECT_EQ(Store::ftsQuery("a \"b\" NEAR(c"), "\"a\" \"\"\"b\"\"\" \"NEAR(c\"");
  EXPECT_EQ(Store::ftsQuery(" \t\n"), "");
}

}  // namespace
