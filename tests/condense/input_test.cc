#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "condense/condense.h"
#include "text/text.h"

namespace {

// Log lines carry local clock times; pin the zone before the first one is formatted.
const bool kUtc = [] { return setenv("TZ", "UTC", 1) == 0; }();

using nlohmann::json;

CEntry entry(int64_t startMs, double dwell, std::string excerpt, std::string app = "App", std::string title = "T") {
  CEntry e;
  e.startMs = startMs;
  e.dwell = dwell;
  e.app = std::move(app);
  e.title = std::move(title);
  e.excerpt = std::move(excerpt);
  return e;
}

TEST(CondenseEntry, ConversionTable) {
  struct Case {
    const char* name;
    const char* input;
    CEntry want;
  };
  const Case cases[] = {
      {"all keys",
       R"({"start_ms":1700000000123,"dwell_s":42.5,"linger_s":7,"app":"Safari","title":"Plan","excerpt":"a\nb"})",
       {1700000000123, 42.5, 7, "Safari", "Plan", "a\nb"}},
      {"fractional start truncates toward zero", R"({"start_ms":1234.9})", {1234, 0, 0, "", "", ""}},
      {"negative fraction truncates toward zero", R"({"start_ms":-1234.9})", {-1234, 0, 0, "", "", ""}},
      {"true counts as one", R"({"start_ms":true,"dwell_s":true,"linger_s":false})", {1, 1, 0, "", "", ""}},
      {"number as string is missing",
       R"({"start_ms":"1700","dwell_s":"3","app":5,"title":null})",
       {0, 0, 0, "", "", ""}},
      {"huge numbers clamp", R"({"start_ms":1e300,"dwell_s":1e300})", {INT64_MAX, 1e300, 0, "", "", ""}},
      {"unsigned beyond int64 clamps", R"({"start_ms":18446744073709551615})", {INT64_MAX, 0, 0, "", "", ""}},
      {"other keys ignored", R"({"url":"x","items":[1],"excerpt":"e"})", {0, 0, 0, "", "", "e"}},
      {"not an object", R"([1,2])", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Condense::entryFromJson(json::parse(c.input)), c.want);
  }
}

TEST(CondenseEntry, ListWithANonObjectCountsAsMissing) {
  EXPECT_EQ(Condense::entriesFromJson(json::parse(R"([{"app":"A"},{"app":"B"}])")).size(), 2u);
  EXPECT_TRUE(Condense::entriesFromJson(json::parse(R"([{"app":"A"},3])")).empty());
  EXPECT_TRUE(Condense::entriesFromJson(json::parse(R"({"app":"A"})")).empty());
}

TEST(CondenseLine, Rendering) {
  ASSERT_TRUE(kUtc);
  const int64_t at091403 = (9 * 3600 + 14 * 60 + 3) * 1000LL + 1700006400000LL;  // a UTC midnight + 09:14:03
  struct Case {
    const char* name;
    CEntry entry;
    int64_t limit;
    std::string want;
  };
  const Case cases[] = {
      {"example",
       {at091403, 42.5, 7, "Safari", "Quarterly plan", "Revenue grew\nCosts fell"},
       600,
       "[09:14:03] Safari \u2014 \"Quarterly plan\" (42s, lingered 7s) :: Revenue grew / Costs fell"},
      {"dwell truncates", {at091403, 42.9, 0, "A", "T", ""}, 600, "[09:14:03] A \u2014 \"T\" (42s, lingered 0s) :: "},
      {"empty app and title keep separators",
       {0, 0, 0, "", "", "x"},
       600,
       "[00:00:00]  \u2014 \"\" (0s, lingered 0s) :: x"},
      {"excerpt cut after replacement",
       {0, 0, 0, "A", "T", "hello world"},
       5,
       "[00:00:00] A \u2014 \"T\" (0s, lingered 0s) :: hello"},
      {"separator counts three",
       {0, 0, 0, "A", "T", "ab\ncd"},
       4,
       "[00:00:00] A \u2014 \"T\" (0s, lingered 0s) :: ab /"},
      {"cut counts characters",
       {0, 0, 0, "A", "T", "e\u0301e\u0301e\u0301"},
       2,
       "[00:00:00] A \u2014 \"T\" (0s, lingered 0s) :: e\u0301e\u0301"},
      {"huge dwell clamps",
       {0, 1e300, -1e300, "A", "T", ""},
       5,
       "[00:00:00] A \u2014 \"T\" (9223372036854775807s, lingered -9223372036854775808s) :: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Condense::line(c.entry, c.limit), c.want);
  }
}

TEST(CondenseBody, FitsWithFullExcerptsInGivenOrder) {
  std::vector<CEntry> es = {entry(3000, 1, "late"), entry(1000, 9, "early")};
  EXPECT_EQ(Condense::body(es, 5200), Condense::line(es[0], 600) + "\n" + Condense::line(es[1], 600));
  EXPECT_EQ(Condense::body({}, 5200), "");
}

TEST(CondenseBody, ShrinksExcerptsStepByStep) {
  std::vector<CEntry> es = {entry(0, 1, std::string(700, 'x')), entry(0, 1, std::string(700, 'y'))};
  const int64_t overhead = text::length(Condense::line(es[0], 0));
  // Room for two 294-character excerpts but not two of 420.
  const int64_t budget = 2 * (overhead + 294) + 1 + 50;
  EXPECT_EQ(Condense::body(es, budget), Condense::line(es[0], 294) + "\n" + Condense::line(es[1], 294));
  // Exactly the length of the 70-character rendering still fits.
  const int64_t tight = 2 * (overhead + 70) + 1;
  EXPECT_EQ(Condense::body(es, tight), Condense::line(es[0], 70) + "\n" + Condense::line(es[1], 70));
}

TEST(CondenseBody, DropsLeastDwellThenOrdersByStart) {
  std::vector<CEntry> es;
  // Start times out of order; dwell decides who stays.
  es.push_back(entry(5000, 10, std::string(200, 'a'), "A"));
  es.push_back(entry(1000, 1, std::string(200, 'b'), "B"));
  es.push_back(entry(3000, 30, std::string(200, 'c'), "C"));
  es.push_back(entry(2000, 20, std::string(200, 'd'), "D"));
  const int64_t perLine = text::length(Condense::line(es[0], 60)) + 1;
  std::string got = Condense::body(es, 3 * perLine);
  EXPECT_EQ(got, Condense::line(es[3], 60) + "\n" + Condense::line(es[2], 60) + "\n" + Condense::line(es[0], 60));
  // A single survivor comes back even over budget.
  EXPECT_EQ(Condense::body(es, 10), Condense::line(es[2], 60));
}

TEST(CondenseBody, EqualDwellKeepsGivenOrder) {
  std::vector<CEntry> es = {entry(0, 5, std::string(200, 'a'), "A"), entry(0, 5, std::string(200, 'b'), "B"),
                            entry(0, 5, std::string(200, 'c'), "C")};
  const int64_t perLine = text::length(Condense::line(es[0], 60)) + 1;
  EXPECT_EQ(Condense::body(es, 2 * perLine), Condense::line(es[0], 60) + "\n" + Condense::line(es[1], 60));
}

TEST(CondenseUnloop, Table) {
  struct Case {
    const char* input;
    const char* want;
  };
  const Case cases[] = {
      {"A\nB\nA\nC", "A\nB"},
      {"A\n\nB\n\nC", "A\n\nB\n\nC"},
      {"A\n  A", "A"},
      {"  \n You did X. \nYou did Y.\n You did X.\n", "You did X. \nYou did Y."},
      {"caf\u00e9\ncafe\u0301", "caf\u00e9"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(Condense::unloop(c.input), c.want);
  }
}

class ListTagger : public NameTagger {
 public:
  std::vector<TaggedName> tag(const std::string& text) const override {
    std::vector<TaggedName> out;
    for (const auto& word : text::splitSpaces(text)) {
      if (word.rfind("p:", 0) == 0) out.push_back({word.substr(2), NameKind::kPerson});
      if (word.rfind("o:", 0) == 0) out.push_back({word.substr(2), NameKind::kOrganization});
      if (word.rfind("l:", 0) == 0) out.push_back({word.substr(2), NameKind::kPlace});
    }
    return out;
  }
};

TEST(CondenseNames, CountsRanksAndLimits) {
  ListTagger tagger;
  std::vector<CEntry> es = {
      entry(0, 0, "p:Bob p:Bob p:Bob p:Zed p:Zed p:Amy p:Amy o:Acme l:Paris p:Al"),
      entry(0, 0, "p:" + std::string(41, 'x') + " p:" + std::string(40, 'y') + " p:bob p:Abe"),
      entry(0, 0, "", "p:Ignored", "p:Ignored"),
  };
  auto [people, orgs] = Condense::names(es, tagger);
  EXPECT_EQ(people, (std::vector<std::string>{"Bob", "Amy", "Zed", "Abe", "bob", std::string(40, 'y')}));
  EXPECT_EQ(orgs, std::vector<std::string>{"Acme"});

  std::string many;
  for (char c = 'a'; c <= 'p'; ++c) many += std::string("p:Na") + c + " ";
  EXPECT_EQ(Condense::names({entry(0, 0, many)}, tagger).first.size(), 12u);
  EXPECT_EQ(Condense::names({}, tagger), (std::pair<std::vector<std::string>, std::vector<std::string>>{}));
}

TEST(CondenseTexts, FixedLengths) {
  EXPECT_EQ(text::length(Condense::kInstructions), 499);
  EXPECT_EQ(text::length(Condense::kNarrativeRequest), 179);
  EXPECT_EQ(text::length(Condense::kReadingListRequest), 164);
  EXPECT_EQ(text::length(Condense::kHeaderTail), 91);
  EXPECT_EQ(Condense::prompt("a", "b", "BODY", "REQ"),
            "Screen log, a to b. Each line: time, app, window title, seconds of attention, then text that was on "
            "screen.\n\nBODY\n\nREQ");
}

TEST(CondenseMessage, CarriesEveryKey) {
  Condensed c;
  c.ok = true;
  c.narrative = "You read.";
  c.read = {"Doc: fact"};
  c.people = {"Ann Lee"};
  c.orgs = {"Acme Inc"};
  json m = Condense::condensedMessage(c, "r1");
  EXPECT_EQ(m, json::parse(R"({"t":"condensed","id":"r1","ok":true,"engine":"apple-on-device","narrative":"You read.",
                "read":["Doc: fact"],"people":["Ann Lee"],"orgs":["Acme Inc"],"why":""})"));
}

}  // namespace
