#include "extract/notes.h"

#include <gtest/gtest.h>

#include "extract_support.h"

namespace {

using extract_test::texts;
using Extractors::Ln;

XContext window(std::string title) {
  XContext c;
  c.bundle = "com.granola.app";
  c.title = std::move(title);
  return c;
}

TEST(Granola, Notes) {
  struct Case {
    const char* name;
    std::string title;
    std::vector<Ln> lines;
    bool found;
    std::string subject, snippet;
  };
  const Case cases[] = {
      {"action item chosen", "Weekly sync",
       texts({"Ann will send the deck to the board by Friday", "We reviewed the quarterly plan and agreed on scope"}),
       true, "Weekly sync", "Ann will send the deck to the board by Friday"},
      {"first two lines without actions", "Weekly sync",
       texts({"We reviewed the quarterly plan and agreed on scope", "Budget looks healthy for the second half",
              "Hiring is on track for all four open roles"}),
       true, "Weekly sync",
       "We reviewed the quarterly plan and agreed on scope Budget looks healthy for the second half"},
      {"title from the first heading",
       "Granola",
       {{"AXHeading", "Q3"}, {"AXHeading", "Design review"}, {"AXStaticText", "Bob needs to update the mockups first"}},
       true,
       "Design review",
       "Bob needs to update the mockups first"},
      {"no heading no item", "  granola ", texts({"Bob needs to update the mockups first"}), false, "", ""},
      {"short lines and the title never reach the snippet", "A title that is long enough here",
       texts({"Please send it by Monday", "A title that is long enough here"}), false, "", ""},
      {"at most three actions", "Sync",
       texts({"Action items for the team are below", "Ann should book the venue today",
              "Bob will share the budget tomorrow", "Cy needs to confirm the caterer soon"}),
       true, "Sync",
       "Action items for the team are below Ann should book the venue today Bob will share the budget tomorrow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto items = Extractors::granola(window(c.title), c.lines);
    ASSERT_EQ(items.size(), c.found ? 1u : 0u);
    if (!c.found) continue;
    EXPECT_EQ(items[0].kind, "note");
    EXPECT_EQ(items[0].from, "");
    EXPECT_EQ(items[0].subject, c.subject);
    EXPECT_EQ(items[0].snippet, c.snippet);
    EXPECT_FALSE(items[0].url);
    EXPECT_FALSE(items[0].at);
  }
}

TEST(Generic, LabelledMail) {
  XContext c;
  c.title = "Invoice window";
  auto items =
      Extractors::generic(c, texts({"Subject: Invoice 42", "From: Billing", "Your invoice is ready to view."}));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].kind, "email");
  EXPECT_EQ(items[0].subject, "Invoice 42");
  EXPECT_EQ(items[0].from, "Billing");

  EXPECT_TRUE(Extractors::generic(c, texts({"Subject: Invoice 42", "Your invoice is ready to view."})).empty());

  // A lone "Subject:" takes the next line as the hint, whatever it holds.
  items = Extractors::generic(c, texts({"Subject:", "From: Billing", "Your invoice is ready to view."}));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].subject, "From: Billing");
}

}  // namespace
