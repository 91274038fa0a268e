// Any text a window can hold gives a result: no crash, no exception, items within
// their limits.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extract/extractors.h"
#include "extract/mail.h"
#include "text/text.h"

namespace {

std::string repeat(const std::string& s, size_t chars) {
  std::string out;
  while (out.size() < chars) out += s;
  return out;
}

TEST(BadInput, EveryReaderCopesWithHugeAndOddLines) {
  const size_t kLong = 100000;
  const std::pair<const char*, std::string> texts[] = {
      {"letters", repeat("a", kLong)},
      {"tabs", repeat("\t", kLong) + "(3)"},
      {"ideographic spaces", repeat("\u3000", kLong)},
      {"digits and spaces", repeat("1 ", kLong)},
      {"marks only", repeat("\u0301\u0308", kLong / 2)},
      {"emoji", repeat("\U0001F469\u200D\U0001F4BB\U0001F1EB\U0001F1F7", kLong / 4)},
      {"right to left", repeat("\u05E9\u05DC\u05D5\u05DD \u0645\u0631\u062D\u0628\u0627 \u200F", kLong / 8)},
      {"replacement characters", repeat("\uFFFD", kLong / 3)},
      {"open parens and at signs", repeat("(a@", kLong)},
      {"times", repeat("Ann Lee 9:05 ", kLong / 4)},
      {"labels", "From: " + repeat("\t", kLong)},
  };
  const std::pair<const char*, const char*> windows[] = {
      {"com.google.chrome", "mail.google.com/mail/u/0/"},
      {"com.google.chrome", "outlook.office.com/mail/"},
      {"com.microsoft.outlook", nullptr},
      {"com.tinyspeck.slackmacgap", nullptr},
      {"com.microsoft.teams2", nullptr},
      {"desktop.whatsapp", nullptr},
      {"com.granola.app", nullptr},
      {"com.example.editor", nullptr},
      {"thunderbird", nullptr},
  };
  for (const auto& [name, t] : texts) {
    for (const auto& [bundle, url] : windows) {
      SCOPED_TRACE(std::string(name) + " in " + bundle);
      XContext c;
      c.bundle = bundle;
      if (url) c.url = url;
      // Thunderbird reads its chat tab by the title.
      c.title = c.bundle == "thunderbird" ? "Chat - " + t + " - Mozilla Thunderbird" : t + " - Gmail";
      c.nodes = {{"AXStaticText", "From: Ann", 0},
                 {"AXStaticText", "Subject: x", 0},
                 {"AXStaticText", "online", 0},
                 {"AXStaticText", "Ann Lee", 0},
                 {"AXStaticText", "10:42 AM", 0},
                 {"AXStaticText", t, 0},
                 {"AXButton", t, 0},
                 {"AXHeading", t, 0}};
      std::vector<XItem> items;
      ASSERT_NO_THROW(items = Extractors::extract(c));
      EXPECT_LE(items.size(), 4u);
      for (const auto& it : items) {
        EXPECT_LE(text::length(it.from), 80);
        EXPECT_LE(text::length(it.subject), 160);
        EXPECT_LE(text::length(it.snippet), 280);
        EXPECT_TRUE(text::isValidUtf8(it.snippet));
      }
    }
  }
}

TEST(BadInput, HelpersCopeWithHugeLines) {
  const std::string huge = repeat("(a@ <b", 100000);
  EXPECT_NO_THROW(Extractors::stripEmail(huge));
  EXPECT_EQ(Extractors::labelled("From: " + huge, "from"), std::nullopt);
  EXPECT_EQ(Extractors::gmailSubject(huge), std::nullopt);
  EXPECT_EQ(text::length(Extractors::clip(huge, 280)), 280);
}

}  // namespace
