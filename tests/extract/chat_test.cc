#include "extract/chat.h"

#include <gtest/gtest.h>

#include "extract_support.h"

namespace {

using extract_test::texts;
using Extractors::Ln;

TEST(Messages, TwoLineAndOneLineForms) {
  auto ms = Extractors::messages(texts({"Ann Lee", "10:42 AM", "Can we move the review to Thursday?", "Bob Stone",
                                        "10:45 AM", "Sure, works for me", "Ann Lee 9:05 hello there everyone"}));
  ASSERT_EQ(ms.size(), 3u);
  EXPECT_EQ(ms[0].from, "Ann Lee");
  EXPECT_EQ(ms[0].time, "10:42 AM");
  EXPECT_EQ(ms[0].text, "Can we move the review to Thursday?");
  EXPECT_EQ(ms[1].from, "Bob Stone");
  EXPECT_EQ(ms[1].text, "Sure, works for me");
  EXPECT_EQ(ms[2].from, "Ann Lee");
  EXPECT_EQ(ms[2].time, "9:05");
  EXPECT_EQ(ms[2].text, "hello there everyone");
}

TEST(Messages, BodiesJoinLinesAndSkipControls) {
  std::vector<Ln> ls = texts({"Zoë Ångström", "Yesterday at 9:15 PM", "first part"});
  ls.push_back({"AXButton", "Add reaction"});
  ls.push_back({"AXStaticText", "second part"});
  ls.push_back({"AXStaticText", "José Núñez"});
  ls.push_back({"AXButton", "9:20 PM"});  // a time on a control does not start a message...
  ls.push_back({"AXStaticText", "still the body"});
  auto ms = Extractors::messages(ls);
  ASSERT_EQ(ms.size(), 1u);
  // ...but it does end the body before the name line.
  EXPECT_EQ(ms[0].text, "first part second part");
}

TEST(Chat, Items) {
  struct Case {
    const char* name;
    std::vector<Ln> lines;
    const char* thread;
    std::vector<std::string> snippets;
  };
  const Case cases[] = {
      {"two messages in order",
       texts({"Ann Lee", "10:42 AM", "Can we move the review to Thursday?", "Bob Stone", "10:45 AM",
              "Sure, works for me"}),
       "design",
       {"Can we move the review to Thursday?", "Sure, works for me"}},
      {"own and short messages dropped",
       texts({"You", "10:00", "I wrote this one myself", "Ann", "10:01", "ok thanks", "Bob", "10:02", "ok thanks!"}),
       "design",
       {"ok thanks!"}},
      {"last three kept",
       texts({"Ann 9:01 message number one", "Bob 9:02 message number two", "Cy 9:03 message number three",
              "Di 9:04 message number four", "Ed 9:05 message number five"}),
       "design",
       {"message number three", "message number four", "message number five"}},
      {"blank thread name", texts({"Ann Lee", "10:42 AM", "Can we move the review to Thursday?"}), "   ", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto items = Extractors::chat(c.lines, c.thread);
    ASSERT_EQ(items.size(), c.snippets.size());
    for (size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(items[i].snippet, c.snippets[i]);
      EXPECT_EQ(items[i].kind, "message");
      EXPECT_EQ(items[i].subject, "design");
      EXPECT_FALSE(items[i].url);
      EXPECT_TRUE(items[i].at);
    }
  }
  auto two = Extractors::chat(cases[0].lines, " design ");
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1].from, "Bob Stone");
  EXPECT_EQ(two[1].at, "10:45 AM");
  EXPECT_EQ(two[1].subject, "design");
}

TEST(NativeChat, ThunderbirdRoom) {
  // A room as Thunderbird's chat tab shows it: the time above each message, the
  // sender's name left out of their next message, room events between them.
  const std::vector<Ln> room = texts({"Conversations",
                                      "#team",
                                      "09:12",
                                      "alice [~alice@127.0.0.1] entered the room.",
                                      "09:12",
                                      "alice",
                                      "Can we move the budget review to Thursday?",
                                      "09:13",
                                      "bob",
                                      "Thursday works for me, I will book it",
                                      "09:14",
                                      "bob has left the room (Quit: see you).",
                                      "09:14",
                                      "You have rejoined the room.",
                                      "09:15",
                                      "tester",
                                      "I have the numbers ready",
                                      "09:15",
                                      "The numbers are in the shared folder",
                                      "09:16",
                                      "alice",
                                      "ok thanks",
                                      "#team",
                                      "Participants:",
                                      "alice",
                                      "tester"});
  struct Case {
    const char* name;
    std::string title;
    std::vector<Ln> lines;
    std::vector<std::pair<std::string, std::string>> want;  // sender, text
  };
  const Case cases[] = {
      {"named, continued; events and short texts passed over",
       "Chat - #team - Mozilla Thunderbird",
       room,
       {{"bob", "Thursday works for me, I will book it"},
        {"tester", "I have the numbers ready"},
        {"tester", "The numbers are in the shared folder"}}},
      {"the title without the application",
       "Chat - #team",
       room,
       {{"bob", "Thursday works for me, I will book it"},
        {"tester", "I have the numbers ready"},
        {"tester", "The numbers are in the shared folder"}}},
      {"a mail tab's title", "Inbox - Local Folders - Mozilla Thunderbird", room, {}},
      {"a chat tab without a room", "Chat - ", room, {}},
      {"a continuation with no sender before it",
       "Chat - #team",
       texts({"09:00", "Thursday works for me, I will book it", "09:01", "Another line without its sender"}),
       {}},
      {"a time followed by a time",
       "Chat - #team",
       texts({"09:00", "09:01", "bob", "Thursday works for me"}),
       {{"bob", "Thursday works for me"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    XContext ctx{"Thunderbird", "thunderbird", c.title, std::nullopt, std::nullopt, {}};
    for (const Ln& l : c.lines) ctx.nodes.push_back(extract_test::node(l.text));
    auto items = Extractors::nativeChat(ctx, c.lines);
    ASSERT_EQ(items.size(), c.want.size());
    for (size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(items[i].kind, "message");
      EXPECT_EQ(items[i].from, c.want[i].first);
      EXPECT_EQ(items[i].snippet, c.want[i].second);
      EXPECT_EQ(items[i].subject, "#team");
      EXPECT_TRUE(items[i].at);
    }
  }
  auto ms = Extractors::timedMessages(room);
  ASSERT_EQ(ms.size(), 5u);
  EXPECT_EQ(ms[0].time, "09:12");
  EXPECT_EQ(ms[2].time, "09:15");
}

TEST(NativeChat, ARunStandsWhereTheNamedTextStoodAndAnEventDeeper) {
  // Thunderbird puts a message's time, sender and text side by side, and each
  // room event one level down in a group of its own.
  auto at = [](const char* text, int64_t depth) { return XNode{"AXStaticText", text, depth}; };
  XContext ctx{"Thunderbird",
               "thunderbird",
               "Chat - #team - Mozilla Thunderbird",
               std::nullopt,
               std::nullopt,
               {at("09:12", 6), at("alice", 6), at("Can we move the budget review to Thursday?", 6), at("09:13", 7),
                at("Could not use the desired nickname. Your nick remains tester1.", 7), at("09:14", 6),
                at("The agenda follows tonight, with the numbers", 6)}};
  auto items = Extractors::nativeChat(ctx, Extractors::lines(ctx.nodes));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].from, "alice");
  EXPECT_EQ(items[1].snippet, "The agenda follows tonight, with the numbers");
  EXPECT_EQ(items[1].at, "09:14");
}

TEST(NativeChat, AnOpenMessageIsReadAsMail) {
  // Thunderbird's bundle reads mail first; the chat reader only when no message is open.
  XContext ctx{"Thunderbird",
               "thunderbird",
               "Chat - #team - Mozilla Thunderbird",
               std::nullopt,
               std::nullopt,
               {extract_test::node("09:12"), extract_test::node("alice"),
                extract_test::node("Can we move the budget review to Thursday?")}};
  auto chat = Extractors::extract(ctx);
  ASSERT_EQ(chat.size(), 1u);
  EXPECT_EQ(chat[0].kind, "message");
  ctx.nodes.insert(ctx.nodes.begin(), {extract_test::node("From"), extract_test::node("Alice Martin"),
                                       extract_test::node("Subject: Budget"), extract_test::node("Hello team")});
  auto mail = Extractors::extract(ctx);
  ASSERT_EQ(mail.size(), 1u);
  EXPECT_EQ(mail[0].kind, "email");
}

TEST(WhatsApp, Items) {
  struct Case {
    const char* name;
    std::vector<Ln> lines;
    std::vector<std::pair<std::string, std::string>> want;  // snippet, at
    std::string from = "Team lunch";
  };
  const Case cases[] = {
      {"own message with receipt passed over",
       texts({"Team lunch", "click here for group info", "See you at noon 12:01", "On my way 12:03 PM Read"}),
       {{"See you at noon", "12:01"}}},
      {"status line first yields no name", texts({"online", "See you at noon 12:01"}), {}},
      {"no status line", texts({"Team lunch", "See you at noon 12:01"}), {}},
      {"short after quoted prefix",
       texts({"Team lunch", "typing...", "Message from Ann: ok 12:01", "Sure thing!! 12:02"}),
       {{"Sure thing!!", "12:02"}}},
      {"own prefix",
       texts({"Team lunch", "online", "You: I'll book it 12:05", "Booked for four 12:06 pm"}),
       {{"Booked for four", "12:06 pm"}}},
      {"last three",
       texts({"Mamá 🌻", "last seen today at 9:14", "Buenos días mi amor 8:01", "¿Vienes a comer hoy? 8:02",
              "Hice paella para todos 8:03", "Avísame cuando salgas 8:04"}),
       {{"¿Vienes a comer hoy?", "8:02"}, {"Hice paella para todos", "8:03"}, {"Avísame cuando salgas", "8:04"}},
       "Mamá 🌻"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto items = Extractors::whatsapp(c.lines);
    ASSERT_EQ(items.size(), c.want.size());
    for (size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(items[i].snippet, c.want[i].first);
      EXPECT_EQ(items[i].at, c.want[i].second);
      EXPECT_EQ(items[i].from, c.from);
      EXPECT_EQ(items[i].subject, c.from);
    }
  }
}

}  // namespace
