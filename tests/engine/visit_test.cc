#include "engine/visit.h"

#include <gtest/gtest.h>

namespace {

Visit opened() { return Visit::open("Mail", "com.apple.mail", "Inbox", 1'700'000'000'000); }

TEST(Visit, LingerIsTheLongestUnchangedStretchLessTheDetectingStep) {
  // One-second steps, the user present throughout; changes seen on ticks 11, 14
  // and 40 after the opening tick; another window comes on tick 44.
  Visit v = opened();
  v.accrue(1);
  v.markChange(1);  // the opening tick is a change
  for (int tick = 1; tick < 44; ++tick) {
    v.accrue(1);
    if (tick == 11 || tick == 14 || tick == 40) v.markChange(1);
  }
  EXPECT_DOUBLE_EQ(v.lingerCur, 3);
  EXPECT_DOUBLE_EQ(v.linger(), 25);
  EXPECT_EQ(v.entry(0)["linger_s"], 25);
}

TEST(Visit, AChangeInAStepThatAccruedNothingKeepsLingerMax) {
  Visit v = opened();
  v.lingerMax = 4;
  v.lingerCur = 0.5;
  v.markChange(1);
  EXPECT_DOUBLE_EQ(v.lingerMax, 4);
  EXPECT_DOUBLE_EQ(v.lingerCur, 0);
}

TEST(Visit, WhichVisitsLeaveAnEntry) {
  struct Case {
    const char* name;
    double dwell;
    bool continued;
    int lines;
    bool want;
  } cases[] = {
      {"1.9 seconds", 1.9, false, 1, false},
      {"2.0 seconds", 2.0, false, 0, true},
      {"continuation, 4 s, no lines", 4, true, 0, false},
      {"continuation, 4 s, one line", 4, true, 1, true},
      {"continuation, 6 s, no lines", 6, true, 0, true},
      {"continuation, 1.5 s, one line", 1.5, true, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Visit v = opened();
    v.dwell = c.dwell;
    v.continued = c.continued;
    for (int i = 0; i < c.lines; ++i) v.lines.push_back("a line");
    EXPECT_EQ(v.qualifies(), c.want);
  }
}

TEST(Visit, EntryFields) {
  Visit v = Visit::open("Safari", "com.apple.Safari", "", 1'700'000'000'000);
  v.dwell = 2.5;
  v.lingerCur = 3.49;
  v.changes = 2;
  v.sources = {"ocr", "ax"};
  v.lines = {"Card [number redacted]", "second line"};  // scrubbed as the look took them
  v.url = "example.com/4111111111111111";
  nlohmann::json e = v.entry(1'700'000'009'000);
  EXPECT_EQ(e["t"], "entry");
  EXPECT_EQ(e["start_ms"], 1'700'000'000'000);
  EXPECT_EQ(e["end_ms"], 1'700'000'009'000);
  EXPECT_EQ(e["app"], "Safari");
  EXPECT_EQ(e["bundle"], "com.apple.Safari");
  EXPECT_EQ(e["title"], "(untitled)");
  EXPECT_EQ(e["dwell_s"], 3);
  EXPECT_EQ(e["linger_s"], 3);
  EXPECT_EQ(e["changes"], 2);
  EXPECT_EQ(e["source"], "ax,ocr");
  EXPECT_EQ(e["cont"], false);
  EXPECT_EQ(e["excerpt"], "Card [number redacted]\nsecond line");
  EXPECT_EQ(e["url"], "example.com/[number redacted]");  // a card number leaves the address too
  EXPECT_FALSE(e.contains("items"));
  for (const auto& [key, value] : e.items()) EXPECT_FALSE(value.is_null()) << key;
}

TEST(Visit, SourceOrderAndDefaults) {
  struct Case {
    std::set<std::string> sources;
    const char* want;
  } cases[] = {
      {{}, "title"},
      {{"title", "ocr", "ax+ocr", "ax"}, "ax,ax+ocr,ocr,title"},
      {{"ax+ocr", "ax"}, "ax,ax+ocr"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    Visit v = opened();
    v.sources = c.sources;
    nlohmann::json e = v.entry(0);
    EXPECT_EQ(e["source"], c.want);
    EXPECT_EQ(e["excerpt"], "");
    EXPECT_FALSE(e.contains("url"));
  }
}

TEST(Visit, ContinuationKeepsWindowUrlAndLinger) {
  Visit v = opened();
  v.url = "mail.example.com/inbox";
  v.dwell = 120;
  v.lingerCur = 7;
  v.lingerMax = 30;
  v.changes = 3;
  v.sources = {"ax"};
  v.lines = {"x y z"};
  v.chars = 5;
  v.items.push_back(XItem{"email", "Ann", "Plans", "See you", std::nullopt, std::nullopt});
  Visit c = v.continuation(1'700'000'120'000);
  EXPECT_EQ(c.start, 1'700'000'120'000);
  EXPECT_EQ(c.app, v.app);
  EXPECT_EQ(c.bundle, v.bundle);
  EXPECT_EQ(c.title, v.title);
  EXPECT_EQ(c.url, v.url);
  EXPECT_DOUBLE_EQ(c.lingerCur, 7);
  EXPECT_DOUBLE_EQ(c.lingerMax, 0);
  EXPECT_DOUBLE_EQ(c.dwell, 0);
  EXPECT_EQ(c.changes, 0);
  EXPECT_TRUE(c.sources.empty() && c.lines.empty() && c.items.empty());
  EXPECT_EQ(c.chars, 0);
  EXPECT_TRUE(c.continued);
  EXPECT_EQ(c.entry(0)["cont"], true);
}

XItem mail(const std::string& from, const std::string& snippet = "body") {
  return XItem{"email", from, "Subject " + from, snippet, std::nullopt, std::nullopt};
}

TEST(Visit, MergeItemsReplacesInPlaceAndKeepsTwelve) {
  Visit v = opened();
  v.mergeItems({mail("a"), mail("b"), mail("c"), mail("d"), mail("e")});
  v.mergeItems({mail("B", "newer body")});  // keys ignore letter case
  ASSERT_EQ(v.items.size(), 5u);
  EXPECT_EQ(v.items[1].snippet, "newer body");
  EXPECT_EQ(v.items[2].from, "c");

  Visit full = opened();
  std::vector<XItem> twelve;
  for (int i = 0; i < 12; ++i) twelve.push_back(mail("p" + std::to_string(i)));
  full.mergeItems(twelve);
  full.mergeItems({mail("new1"), mail("new2")});
  ASSERT_EQ(full.items.size(), 12u);
  EXPECT_EQ(full.items.front().from, "p2");
  EXPECT_EQ(full.items.back().from, "new2");
}

TEST(Visit, ItemsAreFinishedIntoTheEntry) {
  Visit v = opened();
  v.items = {mail("Ann Lee", "Lunch on Friday?")};
  nlohmann::json e = v.entry(0);
  ASSERT_TRUE(e.contains("items"));
  ASSERT_EQ(e["items"].size(), 1u);
  EXPECT_EQ(e["items"][0]["kind"], "email");
  EXPECT_EQ(e["items"][0]["from"], "Ann Lee");
}

TEST(Visit, MillisecondsRoundHalvesAwayFromZero) {
  EXPECT_EQ(toMillis(1.0005), 1001);
  EXPECT_EQ(toMillis(1700000000.1234), 1700000000123);
  EXPECT_EQ(toMillis(0.0004), 0);
}

}  // namespace
