#include "extract/extractors.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extract/records.h"
#include "extract_support.h"
#include "text/text.h"

namespace {

using extract_test::item;
using extract_test::node;

TEST(Lines, SplitsCollapsesAndKeepsControlsWhole) {
  auto ls = Extractors::lines({node("a  b\n\n c "), node("  Reply\nall  ", "AXButton"), node("   "), node(""),
                               node("\t tab stays\r\nnext"), node("\n\n", "AXPopUpButton")});
  ASSERT_EQ(ls.size(), 5u);
  EXPECT_EQ(ls[0].text, "a b");
  EXPECT_EQ(ls[1].text, "c");
  EXPECT_EQ(ls[2].text, "Reply\nall");
  EXPECT_EQ(ls[2].role, "AXButton");
  EXPECT_EQ(ls[3].text, "\t tab stays");
  EXPECT_EQ(ls[4].text, "next");
}

TEST(Lines, ControlRolesAreCaseSensitive) {
  EXPECT_TRUE(Extractors::isControl("AXMenuButton"));
  EXPECT_FALSE(Extractors::isControl("axbutton"));
  EXPECT_FALSE(Extractors::isControl("AXLink"));
}

TEST(Reader, ByHostForBrowsersAndByBundleOtherwise) {
  struct Case {
    const char* bundle;
    std::optional<std::string> url;
    std::string_view want;  // the reader's name
  };
  const Case cases[] = {
      {"com.google.Chrome", "mail.google.com/mail/u/0/", "gmail"},
      {"com.apple.Safari", "MAIL.GOOGLE.COM/mail", "gmail"},
      {"com.google.chrome", "//mail.google.com/x", "gmail"},
      {"com.google.chrome", "foo.mail.google.com/mail", "generic"},
      {"org.mozilla.firefox", "outlook.office.com/mail/inbox/id/AAQ", "outlookWeb"},
      {"org.mozilla.firefox", "outlook.live.com/mail/0/", "outlookWeb"},
      {"org.mozilla.firefox", "outlook.office365.com/mail/", "outlookWeb"},
      {"org.mozilla.firefox", "outlook.cloud.microsoft/mail/", "outlookWeb"},
      {"com.brave.browser", "web.whatsapp.com/", "whatsapp"},
      {"com.vivaldi.vivaldi", "app.slack.com/client/T1/C2", "slack"},
      {"com.microsoft.edgemac", "teams.microsoft.com/v2/", "teams"},
      {"com.microsoft.edgemac", "teams.live.com/v2/", "teams"},
      {"com.microsoft.edgemac", "teams.cloud.microsoft/", "teams"},
      {"com.google.chrome", std::nullopt, "generic"},
      {"com.google.chrome", "example.com/news", "generic"},
      {"com.microsoft.Outlook", std::nullopt, "outlookNative"},
      {"com.tinyspeck.slackmacgap", "mail.google.com/mail", "slack"},
      {"net.whatsapp.WhatsApp", std::nullopt, "whatsapp"},
      {"desktop.WhatsApp", std::nullopt, "whatsapp"},
      {"com.granola.app", std::nullopt, "granola"},
      {"com.microsoft.teams2", std::nullopt, "teams"},
      {"com.microsoft.teams", std::nullopt, "teams"},
      {"com.example.notes", "mail.google.com/mail", "generic"},
      {"", std::nullopt, "generic"},
      // Linux identities.
      {"firefox", "mail.google.com/mail/u/0/", "gmail"},
      {"google-chrome", "app.slack.com/client", "slack"},
      {"Chromium", "web.whatsapp.com", "whatsapp"},
      {"com.slack.Slack", std::nullopt, "slack"},
      {"slack", std::nullopt, "slack"},
      {"teams-for-linux", std::nullopt, "teams"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.bundle) + " " + c.url.value_or("<none>"));
    XContext ctx;
    ctx.bundle = c.bundle;
    ctx.url = c.url;
    ctx.title = "Inbox - ann@example.com - Gmail";
    EXPECT_EQ(Extractors::name(Extractors::reader(ctx)), c.want);
  }
}

// Each row's hosts select it in a browser and its bundles outside one; "generic" is last.
TEST(Reader, EveryRowSelectsItself) {
  const auto& all = Extractors::readers();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back().name, "generic");
  for (const auto& r : all) {
    for (std::string_view host : r.hosts) {
      XContext ctx;
      ctx.bundle = "firefox";
      ctx.url = std::string(host) + "/x";
      EXPECT_EQ(Extractors::name(Extractors::reader(ctx)), r.name) << host;
    }
    for (std::string_view bundle : r.bundles) {
      XContext ctx;
      ctx.bundle = bundle;
      EXPECT_EQ(Extractors::name(Extractors::reader(ctx)), r.name) << bundle;
    }
  }
}

TEST(Extract, NoLinesMeansNoItemsWhateverTheWindow) {
  for (const char* bundle : {"com.google.chrome", "com.microsoft.outlook", "com.example"}) {
    XContext ctx;
    ctx.bundle = bundle;
    ctx.url = "mail.google.com/mail/u/0/";
    ctx.title = "Lunch - ann@example.com - Gmail";
    ctx.nodes = {node(""), node("   "), node(" \n  \n")};
    EXPECT_TRUE(Extractors::extract(ctx).empty()) << bundle;
  }
}

XContext gmailWindow(std::optional<std::string> raw) {
  XContext ctx;
  ctx.bundle = "com.google.chrome";
  ctx.url = "mail.google.com/mail/u/0/";
  ctx.rawURL = std::move(raw);
  ctx.title = "Lunch on Friday - ann@example.com - Gmail";
  ctx.nodes = {node("From: Bob Stone <bob@example.com>"), node("Tue, Mar 4, 10:12 AM"),
               node("Shall we try the new place?")};
  return ctx;
}

TEST(Extract, GmailMessageAddress) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "mail.google.com/mail/u/0/"},
      {"mail.google.com/mail/u/0/#inbox/abcdefghi", "mail.google.com/mail/u/0/"},
      {"mail.google.com/mail/u/0/#inbox/abcdefghij", "mail.google.com/mail/u/0/#inbox/abcdefghij"},
      {"mail.google.com/mail/u/0/#label/Work/FMfcgzQXJ1234567",
       "mail.google.com/mail/u/0/#label/Work/FMfcgzQXJ1234567"},
      {"mail.google.com/mail/u/0/#search/lunch/FMfcgzQXJ1234567",
       "mail.google.com/mail/u/0/#search/lunch/FMfcgzQXJ1234567"},
      {"example.com/#inbox/abcdefghijkl", "mail.google.com/mail/u/0/"},
      {"mail.google.com/mail/u/0/#settings/general", "mail.google.com/mail/u/0/"},
  };
  for (const auto& [raw, want] : cases) {
    SCOPED_TRACE(raw.value_or("<none>"));
    auto items = Extractors::extract(gmailWindow(raw));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].url, want);
    EXPECT_EQ(items[0].subject, "Lunch on Friday");
    EXPECT_EQ(items[0].from, "Bob Stone");
  }
}

TEST(Extract, GmailListViewGivesNothing) {
  XContext ctx = gmailWindow(std::nullopt);
  ctx.title = "Inbox (3) - ann@example.com - Gmail";
  EXPECT_TRUE(Extractors::extract(ctx).empty());
}

TEST(Extract, ChatThreadNamesFromTitles) {
  struct Case {
    const char* bundle;
    const char* title;
    const char* thread;  // nullptr: no items
  };
  const Case cases[] = {
      {"com.tinyspeck.slackmacgap", "design (Channel) - Acme - Slack", "design"},
      {"com.tinyspeck.slackmacgap", "Ann Lee (DM) - Acme - Slack", "Ann Lee"},
      {"com.tinyspeck.slackmacgap", "ops (private channel)", "ops"},
      {"com.tinyspeck.slackmacgap", "standup (huddle) - Acme", "standup"},
      {"com.tinyspeck.slackmacgap", "just a title", "just a title"},
      {"com.tinyspeck.slackmacgap", " - Acme - Slack", nullptr},
      {"com.microsoft.teams2", "Chat | Ann Lee | Microsoft Teams", "Ann Lee"},
      {"com.microsoft.teams2", "Activity | Launch crew | Microsoft Teams", "Launch crew"},
      {"com.microsoft.teams2", "Launch crew|microsoft teams", "Launch crew"},
      {"com.microsoft.teams2", "Chat | ", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    XContext ctx;
    ctx.bundle = c.bundle;
    ctx.title = c.title;
    ctx.nodes = {node("Ann Lee"), node("10:42 AM"), node("Can we move the review to Thursday?")};
    auto items = Extractors::extract(ctx);
    if (!c.thread) {
      EXPECT_TRUE(items.empty());
      continue;
    }
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].subject, c.thread);
  }
}

TEST(Clip, CountsCharactersAndCutsWithEllipsis) {
  const std::string a79(79, 'a'), a80(80, 'a'), a81(81, 'a');
  struct Case {
    std::string in;
    int64_t limit;
    std::string want;
  };
  const Case cases[] = {
      {a81, 80, a79 + "\u2026"},
      {a80, 80, a80},
      {std::string(78, 'a') + " bcd", 80, std::string(78, 'a') + "\u2026"},
      {"two\n\nwords", 80, "two words"},
      {"  padded\r\n line \t", 80, "padded  line"},
      {"", 5, ""},
      {"abc", 1, "\u2026"},
      {"e\xCC\x81"
       "e\xCC\x81"
       "e\xCC\x81",
       2, "e\xCC\x81\u2026"},  // decomposed é counts once
      {"\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", 2,
       "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA"},  // two flags fit
      {"abc", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::string got = Extractors::clip(c.in, c.limit);
    EXPECT_EQ(got, c.want);
    if (c.limit > 0) {
      EXPECT_LE(text::length(got), c.limit);
    }
  }
}

TEST(Finish, KeepsLastFourDistinctItems) {
  std::vector<XItem> in;
  for (int i = 0; i < 6; ++i) in.push_back(item("email", "Ann", "Subject " + std::to_string(i), "body"));
  auto out = Extractors::finish(in);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out.front().subject, "Subject 2");
  EXPECT_EQ(out.back().subject, "Subject 5");
}

TEST(Finish, DropsDuplicatesAndEmptyItems) {
  auto out =
      Extractors::finish({item("email", "Ann Lee", "Hello", "first"), item("email", "ANN LEE", "hello", "second"),
                          item("note", "", "", ""), item("note", "", "  ", "\n")});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].snippet, "first");
}

TEST(Finish, MessagesDifferByTheirFirstFortyCharacters) {
  const std::string head = "Let's go over the launch plan for the week ahead";
  auto out = Extractors::finish({item("message", "Ann", "design", head + " one"),
                                 item("message", "Ann", "design", head + " two"),
                                 item("message", "Ann", "design", "something else entirely")});
  EXPECT_EQ(out.size(), 2u);
}

TEST(Finish, ScrubsAndClipsFields) {
  std::string name;
  for (int i = 0; i < 20; ++i) name += "Nora ";
  XItem it = item("email", name, "Card 4111 1111 1111 1111", std::string(400, 'w') + " end");
  it.at = "   ";
  auto out = Extractors::finish({it});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(text::length(out[0].from), 80);
  EXPECT_EQ(out[0].subject, "Card [number redacted]");
  EXPECT_EQ(out[0].snippet, "[blob redacted] end");
  EXPECT_FALSE(out[0].at);
  EXPECT_EQ(out[0].kind, "email");
}

TEST(Finish, AddressesSurviveWholeOrNotAtAll) {
  const std::pair<std::string, bool> cases[] = {
      {"mail.google.com/mail/u/0/#inbox/FMfcgzQXJ1234567", true},
      {"outlook.office.com/mail/", true},
      {"example.com/page?id=1", false},
      {"example.com/" + std::string(189, 'p'), false},  // 201 characters
      {"example.com/" + std::string(188, 'p'), false},  // 200, but one long blob
      {[] {
         std::string u = "example.com/";
         for (int i = 0; i < 18; ++i) u += "abcdefghi.";
         return u + "abcdefgh";  // 200 characters
       }(),
       true},
      {"example.com/token/eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.dozjgNryP4J3", false},
      {"", true},
  };
  for (const auto& [url, keep] : cases) {
    SCOPED_TRACE(url);
    XItem it = item("email", "Ann", "Hi", "body");
    it.url = url;
    auto out = Extractors::finish({it});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].url.has_value(), keep);
    if (keep) {
      EXPECT_EQ(*out[0].url, url);
    }
  }
}

TEST(Key, KindFromSubjectAndMessageStart) {
  XItem mail = item("email", "Ann LEE", "Quarterly Numbers", "anything");
  EXPECT_EQ(Extractors::key(mail), "email|ann lee|quarterly numbers");
  XItem msg = item("message", "Bob", "Design", "Sure, WORKS for me and a very long tail that goes on and on");
  EXPECT_EQ(Extractors::key(msg), "message|bob|design|sure, works for me and a very long tail ");
  XItem odd = item("Message", "Bob", "Design", "text");
  EXPECT_EQ(Extractors::key(odd), "Message|bob|design");
  // Canonically equivalent spellings give one key.
  EXPECT_EQ(Extractors::key(item("email", "Jos\xC3\xA9", "x", "")),
            Extractors::key(item("email", "Jose\xCC\x81", "x", "")));
}

TEST(Json, FourKeysUnlessAddressOrTime) {
  XItem it = item("note", "", "Weekly sync", "notes");
  auto j = Extractors::json(it);
  EXPECT_EQ(j.size(), 4u);
  EXPECT_EQ(j["from"], "");
  it.url = "";
  it.at = "10:00";
  j = Extractors::json(it);
  EXPECT_EQ(j.size(), 6u);
  EXPECT_EQ(j["url"], "");
  EXPECT_EQ(j["at"], "10:00");
  for (const auto& [k, v] : j.items()) EXPECT_TRUE(v.is_string()) << k;
}

TEST(Records, NodeJsonRoundTripNeedsAllThreeKeys) {
  XNode n{"AXHeading", "Title", 3};
  EXPECT_EQ(xnodeFromJson(toJson(n)), n);
  EXPECT_FALSE(xnodeFromJson(nlohmann::json{{"role", "AXHeading"}, {"text", "x"}}));
  EXPECT_FALSE(xnodeFromJson(nlohmann::json{{"role", "AXHeading"}, {"text", 1}, {"depth", 0}}));
  EXPECT_FALSE(xnodeFromJson(nlohmann::json{{"role", "AXHeading"}, {"text", "x"}, {"depth", 1.5}}));
  EXPECT_FALSE(xnodeFromJson(nlohmann::json::array()));
}

}  // namespace
