#include "extract/mail.h"

#include <gtest/gtest.h>

#include "extract_support.h"

namespace {

using extract_test::texts;
using Extractors::Ln;

TEST(Mail, HeadingFromDateAndBodyUpToQuote) {
  std::vector<Ln> ls = {{"AXHeading", "Quarterly numbers"}};
  for (auto& l : texts({"From: Ann Lee <ann@example.com>", "Tue, Mar 4, 10:12 AM", "to me", "Hi team,",
                        "Numbers attached.", "On Mon, Mar 3, 2025 at 9:00 AM Bob wrote:", "old text"})) {
    ls.push_back(l);
  }
  auto it = Extractors::mail(ls, std::nullopt, std::nullopt);
  ASSERT_TRUE(it);
  EXPECT_EQ(it->kind, "email");
  EXPECT_EQ(it->from, "Ann Lee");
  EXPECT_EQ(it->subject, "Quarterly numbers");
  EXPECT_EQ(it->at, "Tue, Mar 4, 10:12 AM");
  EXPECT_EQ(it->snippet, "Hi team, Numbers attached.");
  EXPECT_FALSE(it->url);
}

struct MailCase {
  const char* name;
  std::vector<Ln> lines;
  std::optional<std::string> hint;
  bool found;
  std::string from, subject, snippet;
  std::optional<std::string> at;
};

TEST(Mail, Cases) {
  const MailCase cases[] = {
      {"lone From label takes the next line", texts({"From", "Ann Lee", "Hello there"}), "Hi", true, "Ann Lee", "Hi",
       "Ann Lee Hello there", std::nullopt},
      {"From without colon and several words is no header", texts({"From Ann Lee", "Hello there"}), "Hi", false, "", "",
       "", std::nullopt},
      {"sender above the recipient line", texts({"Ann Lee", "to me", "Hello"}), std::nullopt, true, "Ann Lee", "",
       "Hello", std::nullopt},
      {"bare address above the recipient line", texts({"<ann@example.com>", "to me", "Hello"}), std::nullopt, true,
       "ann@example.com", "", "Hello", std::nullopt},
      {"name above a bare address wins", texts({"Ann Lee", "ann@example.com", "to me", "Hello"}), std::nullopt, true,
       "Ann Lee", "", "Hello", std::nullopt},
      {"dates and noise are skipped going up", texts({"Ann Lee", "Reply", "10:12 AM (2 hours ago)", "to me", "Hello"}),
       std::nullopt, true, "Ann Lee", "", "Hello", "10:12 AM (2 hours ago)"},
      {"nothing to say", texts({"Ann Lee", "to me"}), std::nullopt, false, "", "", "", std::nullopt},
      {"recipient line first is no header", texts({"to me", "Hello"}), std::nullopt, false, "", "", "", std::nullopt},
      {"recipient line under a long line is no header",
       texts({"This is a rather long line of text that runs for more than seventy characters", "to me", "Hello"}),
       std::nullopt, false, "", "", "", std::nullopt},
      {"sender identical to the dated line is not the date", texts({"From", "Mon Ami", "Bonjour à tous"}), "Salut",
       true, "Mon Ami", "Salut", "Mon Ami Bonjour à tous", std::nullopt},
      {"later From line wins", texts({"From: Ann Lee", "First body", "From: Bob Stone", "Second body"}), "S", true,
       "Bob Stone", "S", "Second body", std::nullopt},
      {"labelled subject when no heading",
       texts({"Subject: Invoice 42", "From: Billing <billing@example.com>", "Please find it attached."}), std::nullopt,
       true, "Billing", "Invoice 42", "Please find it attached.", std::nullopt},
      {"signature and forward stop the body",
       texts({"From: Ann", "12/03/2024", "Line one", "Sent from my iPhone", "tail"}), "S", true, "Ann", "S", "Line one",
       "12/03/2024"},
      {"copy lines and recipients skipped",
       texts({"From: Ann", "to Bob, Carol", "cc: Dan", "bob@example.com", "Body text"}), "S", true, "Ann", "S",
       "bob@example.com Body text", std::nullopt},
      {"forwarded block stops", texts({"From: Ann", "FYI", "---------- Forwarded message ---------", "x"}), "S", true,
       "Ann", "S", "FYI", std::nullopt},
      {"address only sender keeps the address", texts({"From: <ann@example.com>", "Hi"}), "S", true,
       "<ann@example.com>", "S", "Hi", std::nullopt},
      {"header found but nothing to say", texts({"From: Ann"}), std::nullopt, false, "", "", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto it = Extractors::mail(c.lines, c.hint, std::nullopt);
    ASSERT_EQ(it.has_value(), c.found);
    if (!it) continue;
    EXPECT_EQ(it->from, c.from);
    EXPECT_EQ(it->subject, c.subject);
    EXPECT_EQ(it->snippet, c.snippet);
    EXPECT_EQ(it->at, c.at);
  }
}

TEST(Mail, ControlsStopOrPassInTheBody) {
  std::vector<Ln> ls = texts({"From: Ann", "First"});
  ls.push_back({"AXButton", "Show quoted text"});
  ls.push_back({"AXStaticText", "Second"});
  ls.push_back({"AXButton", "Reply all"});
  ls.push_back({"AXStaticText", "After"});
  auto it = Extractors::mail(ls, std::string("S"), std::string("outlook.office.com/mail/"));
  ASSERT_TRUE(it);
  EXPECT_EQ(it->snippet, "First Second");
  EXPECT_EQ(it->url, "outlook.office.com/mail/");
}

TEST(Mail, BodyStopsPastFourHundredCharacters) {
  std::vector<Ln> ls = texts({"From: Ann"});
  for (int i = 0; i < 20; ++i) ls.push_back({"AXStaticText", std::string(50, 'a' + i % 26) + " x"});
  auto it = Extractors::mail(ls, std::string("S"), std::nullopt);
  ASSERT_TRUE(it);
  // Eight lines of 52 characters pass 399 with their joins; the ninth is never read.
  EXPECT_EQ(it->snippet.size(), 8u * 52 + 7);
}

TEST(GmailSubject, Titles) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"Inbox (3) - ann@example.com - Gmail", std::nullopt},
      {"(2) Lunch on Friday - ann@example.com - Gmail", "Lunch on Friday"},
      {"Search results - ann@example.com - Gmail", std::nullopt},
      {"label:work - ann@example.com - Gmail", std::nullopt},
      {"Lunch on Friday", std::nullopt},
      {"  Re: Budget (4) – ann@example.com – Gmail  ", "Re: Budget (4)"},
      {"Starred - ann@example.com - GMAIL", std::nullopt},
      {"Sent Mail (12) - a@b.c - Gmail", std::nullopt},
      {"(1) - ann@example.com - Gmail", std::nullopt},
      {"Ünïcode Grüße - Gmail", "Ünïcode Grüße"},
  };
  for (const auto& [title, want] : cases) {
    SCOPED_TRACE(title);
    EXPECT_EQ(Extractors::gmailSubject(title), want);
  }
}

TEST(OutlookURL, MailboxOfTheHost) {
  EXPECT_EQ(Extractors::outlookURL("outlook.office.com/mail/inbox/id/AAQkAGI2"), "outlook.office.com/mail/");
  EXPECT_EQ(Extractors::outlookURL("/outlook.live.com"), "outlook.live.com/mail/");
}

TEST(Labelled, Rules) {
  struct Case {
    std::string text;
    const char* label;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"From: Ann Lee", "from", "Ann Lee"},
      {"FROM:   Ann", "from", "Ann"},
      {"From", "from", ""},
      {"From:", "from", ""},
      {"From Ann Lee", "from", std::nullopt},
      {"From Ann", "from", std::nullopt},
      {"Fromage: cheese", "from", std::nullopt},
      {"Subject: " + std::string(200, 's'), "subject", std::nullopt},
      {"Subject: " + std::string(191, 's'), "subject", std::string(191, 's')},
      {"To Ann Lee", "to", "Ann Lee"},
      {"Cc:", "cc", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Extractors::labelled(c.text, c.label), c.want);
  }
}

TEST(LabelValue, FirstValueAndLoneLabels) {
  std::vector<Ln> ls = {{"AXButton", "Subject: ignored"}, {"AXStaticText", "Subject:"}, {"AXButton", "Next"}};
  EXPECT_EQ(Extractors::labelValue(ls, "subject"), "Next");
  EXPECT_EQ(Extractors::labelValue(texts({"Subject"}), "subject"), std::nullopt);
  EXPECT_EQ(Extractors::labelValue(texts({"Subject", "From: A", "Subject: B"}), "subject"), "From: A");
  EXPECT_EQ(Extractors::labelValue(texts({"nothing"}), "from"), std::nullopt);
}

TEST(StripEmail, Addresses) {
  const std::pair<const char*, const char*> cases[] = {
      {"Ann Lee <ann@example.com>,", "Ann Lee"},
      {"Ann Lee (ann@example.com)", "Ann Lee"},
      {"Ann Lee (Sales)", "Ann Lee (Sales)"},
      {"\"Lee, Ann\" <ann@example.com>", "Lee, Ann"},
      {"<ann@example.com>", ""},
      {"Ann (x) Lee (ann@example.com) <a", "Ann (x) Lee  <a"},
      {"((ann@example.com) Ann", "Ann"},
      {"Ann <a <b> c> d", "Ann  c> d"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(Extractors::stripEmail(in), want);
  }
}

}  // namespace
