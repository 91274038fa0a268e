#include "shell/channel.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

// Feeds `input` through a pipe and collects every line the reader gives.
std::vector<std::string> readAll(const std::string& input, size_t maxBytes = Channel::kMaxLineBytes) {
  int p[2];
  if (pipe(p) != 0) return {};
  std::thread feeder([&] {
    size_t off = 0;
    while (off < input.size()) {
      ssize_t n = write(p[1], input.data() + off, std::min<size_t>(input.size() - off, 7001));
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    close(p[1]);
  });
  Channel::LineReader reader(p[0], maxBytes);
  std::vector<std::string> lines;
  while (auto l = reader.next()) lines.push_back(*l);
  feeder.join();
  close(p[0]);
  return lines;
}

TEST(LineReaderTest, Framing) {
  using Lines = std::vector<std::string>;
  struct Case {
    const char* name;
    std::string input;
    Lines lines;
  } cases[] = {
      {"nothing", "", {}},
      {"one line", "a\n", {"a"}},
      {"last line without line feed", "a\nb", {"a", "b"}},
      {"CR LF removed", "a\r\nb\r\n", {"a", "b"}},
      {"lone CR inside kept", "a\rb\n", {"a\rb"}},
      {"empty lines kept", "\n\nx\n", {"", "", "x"}},
      {"CR at end of input", "q\r", {"q"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readAll(c.input), c.lines);
  }
}

TEST(LineReaderTest, OverlongLinesAreSkippedWhole) {
  const std::string big(100000, 'x');
  EXPECT_EQ(readAll("a\n" + big + "\nb\n", 1000), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(readAll(big + "\n", 1000), std::vector<std::string>{});
  EXPECT_EQ(readAll("a\n" + big, 1000), std::vector<std::string>{"a"});
  // A line of exactly the limit passes.
  EXPECT_EQ(readAll(std::string(1000, 'y') + "\n", 1000), std::vector<std::string>{std::string(1000, 'y')});
  EXPECT_EQ(readAll(std::string(1001, 'y') + "\nz", 1000), std::vector<std::string>{"z"});
}

TEST(ChannelTest, DecodesCommands) {
  auto cfg = Channel::decode(R"({"cmd":"config","excluded":["Slack","com.x.y"]})");
  ASSERT_TRUE(std::holds_alternative<Channel::ConfigCommand>(cfg));
  EXPECT_EQ(std::get<Channel::ConfigCommand>(cfg).excluded, (std::vector<std::string>{"Slack", "com.x.y"}));

  auto cond = Channel::decode(
      R"({"cmd":"condense","id":"r1","from":"9:00","to":"10:00","extra":1,)"
      R"("entries":[{"app":"Mail","title":"Inbox","excerpt":"hi","start_ms":1000,"dwell_s":5,"linger_s":2}]})");
  ASSERT_TRUE(std::holds_alternative<Channel::CondenseCommand>(cond));
  const auto& c = std::get<Channel::CondenseCommand>(cond);
  EXPECT_EQ(c.id, "r1");
  EXPECT_EQ(c.from, "9:00");
  EXPECT_EQ(c.to, "10:00");
  ASSERT_EQ(c.entries.size(), 1u);
  EXPECT_EQ(c.entries[0].app, "Mail");

  EXPECT_TRUE(std::holds_alternative<Channel::QuitCommand>(Channel::decode(R"({"cmd":"quit"})")));
  EXPECT_TRUE(std::holds_alternative<Channel::QuitCommand>(Channel::decode(" {\"cmd\" : \"quit\", \"x\":null} \r")));
  EXPECT_TRUE(std::holds_alternative<Channel::ScreencastCommand>(Channel::decode(R"({"cmd":"screencast","x":1})")));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(Channel::decode(R"({"cmd":"Screencast"})")));
}

TEST(ChannelTest, WrongTypesCountAsMissing) {
  struct Case {
    const char* name;
    std::string line;
    std::vector<std::string> excluded;
  } configs[] = {
      {"no excluded", R"({"cmd":"config"})", {}},
      {"excluded not a list", R"({"cmd":"config","excluded":"Slack"})", {}},
      {"empty list", R"({"cmd":"config","excluded":[]})", {}},
      {"strings replace the list", R"({"cmd":"config","excluded":["slack","mail"]})", {"slack", "mail"}},
      {"a number among names is skipped", R"({"cmd":"config","excluded":[1,"slack"]})", {"slack"}},
      {"every non-string is skipped, order kept",
       R"({"cmd":"config","excluded":[null,"a",true,{"b":1},["c"],2.5,"d"]})",
       {"a", "d"}},
      {"no string at all", R"({"cmd":"config","excluded":[1,false]})", {}},
  };
  for (const auto& c : configs) {
    SCOPED_TRACE(c.name);
    auto cmd = Channel::decode(c.line);
    ASSERT_TRUE(std::holds_alternative<Channel::ConfigCommand>(cmd));
    EXPECT_EQ(std::get<Channel::ConfigCommand>(cmd).excluded, c.excluded);
  }
  auto cmd = Channel::decode(R"({"cmd":"condense","id":42,"from":1,"to":null,"entries":{"a":1}})");
  ASSERT_TRUE(std::holds_alternative<Channel::CondenseCommand>(cmd));
  const auto& c = std::get<Channel::CondenseCommand>(cmd);
  EXPECT_EQ(c.id, "");
  EXPECT_EQ(c.from, "");
  EXPECT_EQ(c.to, "");
  EXPECT_TRUE(c.entries.empty());
}

TEST(ChannelTest, IgnoresAnythingElse) {
  const std::string deep(100000, '[');
  const std::string deepObjects = [] {
    std::string s;
    for (int i = 0; i < 5000; ++i) s += "{\"a\":";
    return s + "1" + std::string(5000, '}');
  }();
  const std::string cases[] = {
      "",
      "   ",
      "not json",
      "[\"cmd\",\"quit\"]",
      "\"quit\"",
      "42",
      "null",
      "{}",
      R"({"cmd":7})",
      R"({"cmd":["quit"]})",
      R"({"CMD":"quit"})",
      R"({"cmd":"Quit"})",
      R"({"cmd":"reboot"})",
      R"({"cmd":"quit")",
      R"({"cmd":"quit"} {"cmd":"quit"})",
      std::string("{\"cmd\":\"quit\"}\0", 15),
      "\xFF\xFE{\"cmd\":\"quit\"}",
      deep,
      "{\"cmd\":\"quit\",\"x\":" + deep + "}",
      deepObjects,
  };
  for (const auto& line : cases) {
    SCOPED_TRACE(line.substr(0, 40));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(Channel::decode(line)));
  }
}

TEST(ChannelTest, DeepValuesInsideCondenseEntriesCountAsMissing) {
  const std::string deep = std::string(500, '[') + std::string(500, ']');
  auto cmd = Channel::decode(R"({"cmd":"condense","id":"d","entries":[{"app":"Mail","title":)" + deep +
                             R"(,"dwell_s":)" + deep + "}]}");
  ASSERT_TRUE(std::holds_alternative<Channel::CondenseCommand>(cmd));
  const auto& c = std::get<Channel::CondenseCommand>(cmd);
  ASSERT_EQ(c.entries.size(), 1u);
  EXPECT_EQ(c.entries[0].app, "Mail");
  EXPECT_EQ(c.entries[0].title, "");
  // Past the limit the whole command is ignored, as any other unreadable line.
  const std::string deeper = std::string(600, '[') + std::string(600, ']');
  EXPECT_TRUE(std::holds_alternative<std::monostate>(
      Channel::decode(R"({"cmd":"condense","id":"d","entries":[{"app":"Mail","title":)" + deeper + "}]}")));
}

TEST(ChannelTest, IllFormedUtf8InsideStringsIsRepaired) {
  auto cmd = Channel::decode(
      "{\"cmd\":\"config\",\"excluded\":[\"Sl\xFF"
      "ck\"]}");
  ASSERT_TRUE(std::holds_alternative<Channel::ConfigCommand>(cmd));
  EXPECT_EQ(std::get<Channel::ConfigCommand>(cmd).excluded, std::vector<std::string>{"Sl\xEF\xBF\xBD"
                                                                                     "ck"});
}

TEST(ChannelTest, DepthScanIgnoresBracketsInStrings) {
  EXPECT_FALSE(Channel::nestsDeeperThan(R"({"a":"[[[[[[","b":"\"[[[["})", 2));
  EXPECT_TRUE(Channel::nestsDeeperThan("[[[1]]]", 2));
  EXPECT_FALSE(Channel::nestsDeeperThan("[[1]][[2]]", 2));
  // Deep but within the limit still decodes.
  std::string ok = "{\"cmd\":\"quit\",\"x\":" + std::string(500, '[') + std::string(500, ']') + "}";
  EXPECT_TRUE(std::holds_alternative<Channel::QuitCommand>(Channel::decode(ok)));
}

}  // namespace
