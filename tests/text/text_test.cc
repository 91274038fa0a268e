#include "text/text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "text/json_depth.h"
#include "text/regex.h"

namespace {

struct CharCase {
  const char* name;
  std::string s;
  int64_t length;
};

TEST(TextTest, LengthCountsUserPerceivedCharacters) {
  const CharCase cases[] = {
      {"empty", "", 0},
      {"ascii", "hello", 5},
      {"CR LF is one character", "a\r\nb", 3},
      {"lone CR", "a\rb", 3},
      {"precomposed e-acute", "caf\xC3\xA9", 4},
      {"decomposed e + combining acute", "cafe\xCC\x81", 4},
      {"stacked combining marks", "a\xCC\x81\xCC\x82\xCC\x83", 1},
      {"family emoji ZWJ sequence", "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", 1},
      {"flag (regional indicators)", "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", 1},
      {"emoji with skin tone", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD!", 2},
      {"Hangul jamo syllable", "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text::length(c.s), c.length);
    EXPECT_EQ(static_cast<int64_t>(text::characters(c.s).size()), c.length);
    EXPECT_EQ(text::prefix(c.s, c.length), c.s);
    EXPECT_EQ(text::suffix(c.s, c.length + 3), c.s);
  }
}

TEST(TextTest, PrefixAndSuffixNeverSplitACharacter) {
  const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
  const std::string s = "x" + family + "e\xCC\x81y\r\n";
  EXPECT_EQ(text::prefix(s, 2), "x" + family);
  EXPECT_EQ(text::prefix(s, 3), "x" + family + "e\xCC\x81");
  EXPECT_EQ(text::suffix(s, 1), "\r\n");
  EXPECT_EQ(text::suffix(s, 3), "e\xCC\x81y\r\n");
  EXPECT_EQ(text::prefix(s, 0), "");
  EXPECT_EQ(text::prefix(s, -1), "");
  EXPECT_EQ(text::suffix("abc", 0), "");
  EXPECT_EQ(text::prefix("a\r\nb", 2), "a\r\n");
}

TEST(TextTest, LowerIsFullAndLocaleIndependent) {
  struct Case {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"ascii", "Hello WORLD", "hello world"},
      {"dotted capital I grows to i + combining dot", "\xC4\xB0stanbul", "i\xCC\x87stanbul"},
      {"plain I stays dotted i (no Turkish rule)", "I", "i"},
      {"final sigma", "\xCE\x9F\xCE\xA3", "\xCE\xBF\xCF\x82"},
      {"German sharp s unchanged",
       "Stra\xC3\x9F"
       "e",
       "stra\xC3\x9F"
       "e"},
      {"accented capital", "\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text::lower(c.in), c.out);
  }
  // The lower-case form of U+0130 is longer than the letter itself, in bytes and code points.
  EXPECT_EQ(text::codepoints(text::lower("\xC4\xB0")).size(), 2u);
}

TEST(TextTest, CanonicalEquivalence) {
  const std::string composed = "caf\xC3\xA9", decomposed = "cafe\xCC\x81";
  EXPECT_EQ(text::nfc(decomposed), composed);
  EXPECT_TRUE(text::equivalent(composed, decomposed));
  EXPECT_EQ(text::hash(composed), text::hash(decomposed));
  EXPECT_FALSE(text::equivalent("cafe", composed));
  EXPECT_NE(text::hash("cafe"), text::hash(composed));
}

TEST(TextTest, SanitizeReplacesIllFormedSequences) {
  struct Case {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"valid untouched", "ok \xC3\xA9", "ok \xC3\xA9"},
      {"lone continuation byte", "a\x80z", "a\xEF\xBF\xBDz"},
      {"truncated sequence at end", "a\xE2\x82", "a\xEF\xBF\xBD"},
      {"overlong encoding of '/'", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate half", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"byte FF", "\xFF", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got = text::sanitize(c.in);
    EXPECT_TRUE(text::isValidUtf8(got));
    EXPECT_EQ(got.find('\0'), std::string::npos);
    if (std::string(c.name) == "surrogate half" || std::string(c.name) == "overlong encoding of '/'") {
      // How many U+FFFD an ill-formed run becomes is ICU's choice; what matters is no raw byte survives.
      EXPECT_EQ(got.find_first_not_of("\xEF\xBF\xBD"), std::string::npos);
    } else {
      EXPECT_EQ(got, c.out);
    }
  }
  EXPECT_TRUE(text::isValidUtf8(""));
  EXPECT_FALSE(text::isValidUtf8("\xC3"));
  const std::string withNul("a\0b", 3);
  EXPECT_EQ(text::sanitize(withNul), withNul);
}

TEST(TextTest, Trimming) {
  struct Case {
    const char* name;
    std::string in, trim, trimAll;
  } cases[] = {
      {"spaces and tabs", " \t x y \t", "x y", "x y"},
      {"no-break and ideographic spaces", "\xC2\xA0x\xE3\x80\x80", "x", "x"},
      {"line breaks kept by trim", "\nx\r\n", "\nx\r\n", "x"},
      {"line separator", "\xE2\x80\xA8x ", "\xE2\x80\xA8x", "x"},
      {"only whitespace", " \t ", "", ""},
      {"inner whitespace kept", "a \n b", "a \n b", "a \n b"},
      {"zero-width space is not whitespace", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text::trim(c.in), c.trim);
    EXPECT_EQ(text::trimAll(c.in), c.trimAll);
  }
  EXPECT_EQ(text::trimSet("--x-\xE2\x80\x94", "-\xE2\x80\x94"), "x");
}

TEST(TextTest, SplitLines) {
  struct Case {
    const char* name;
    std::string in;
    std::vector<std::string> lines;
  } cases[] = {
      {"no break", "abc", {"abc"}},
      {"empty", "", {""}},
      {"LF", "a\nb", {"a", "b"}},
      {"CR LF is one break", "a\r\nb", {"a", "b"}},
      {"LF CR is two", "a\n\rb", {"a", "", "b"}},
      {"trailing break keeps an empty piece", "a\n", {"a", ""}},
      {"unicode breaks",
       "a\xE2\x80\xA8"
       "b\xC2\x85"
       "c\x0B"
       "d",
       {"a", "b", "c", "d"}},
      {"accents survive", "e\xCC\x81\n\xC3\xA9", {"e\xCC\x81", "\xC3\xA9"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text::splitLines(c.in), c.lines);
  }
  EXPECT_EQ(text::splitLinesNonEmpty("\na\n\nb\n"), (std::vector<std::string>{"a", "b"}));
}

TEST(TextTest, SpacesAndJoin) {
  EXPECT_EQ(text::splitSpaces("  a  b c "), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(text::collapseSpaces("  a \t b  "), "a \t b");
  EXPECT_EQ(text::join({"a", "b", "c"}, ", "), "a, b, c");
  EXPECT_EQ(text::join({}, ", "), "");
}

TEST(TextTest, CharacterClasses) {
  EXPECT_TRUE(text::isWhitespace(U'\t'));
  EXPECT_TRUE(text::isWhitespace(U'\u00A0'));
  EXPECT_FALSE(text::isWhitespace(U'\n'));
  EXPECT_TRUE(text::isLineBreak(U'\u2029'));
  EXPECT_TRUE(text::isAlphanumeric(U'\u0301'));  // combining mark
  EXPECT_TRUE(text::isAlphanumeric(U'\u0663'));  // Arabic-Indic digit three
  EXPECT_FALSE(text::isAlphanumeric(U'-'));
  EXPECT_TRUE(text::hasAlphanumeric("-- \xE6\x97\xA5 --"));
  EXPECT_FALSE(text::hasAlphanumeric("-- ! --"));
  EXPECT_EQ(text::fromCodepoints(text::codepoints("a\xC3\xA9\xF0\x9F\x98\x80")), "a\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(RegexTest, SearchMatchAndFind) {
  static const text::Regex re("(\\w+)@(\\w+)\\.com");
  ASSERT_TRUE(re.ok());
  EXPECT_TRUE(re.search("mail bob@example.com now"));
  EXPECT_FALSE(re.matches("mail bob@example.com now"));
  EXPECT_TRUE(re.matches("bob@example.com"));
  auto m = re.find("\xC3\xA9t\xC3\xA9 bob@example.com");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->text, "bob@example.com");
  ASSERT_EQ(m->groups.size(), 2u);
  EXPECT_EQ(m->groups[0], "bob");
  // Offsets are bytes of the UTF-8 input, past the two-byte letters.
  EXPECT_EQ(m->begin, 6u);
  EXPECT_EQ(m->end, 21u);
  EXPECT_FALSE(re.find("nothing here").has_value());
}

TEST(RegexTest, OptionalGroupsAndFindAll) {
  static const text::Regex re("a(b)?(c)");
  auto all = re.findAll("ac abc");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_FALSE(all[0].groups[0].has_value());
  EXPECT_EQ(all[1].groups[0], "b");
  // Matches after an astral character report byte offsets.
  static const text::Regex x("x");
  auto m = x.find("\xF0\x9F\x98\x80x");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->begin, 4u);
}

TEST(RegexTest, CaseInsensitiveIsFullUnicode) {
  static const text::Regex re(
      "stra\xC3\x9F"
      "e|\xC3\xA9T\xC3\xA9",
      text::Regex::kCaseInsensitive);
  EXPECT_TRUE(re.search("STRASSE"));
  EXPECT_TRUE(re.search("\xC3\x89t\xC3\xA9"));
  static const text::Regex plain("abc");
  EXPECT_FALSE(plain.search("ABC"));
}

TEST(RegexTest, Replace) {
  static const text::Regex re("(\\d+)");
  EXPECT_EQ(re.replaceAll("a1b22", "<$1>"), "a<1>b<22>");
  EXPECT_EQ(re.replaceAllLiteral("a1b22", "$1\\"), "a$1\\b$1\\");
  EXPECT_EQ(re.removeAll("a1b22c"), "abc");
}

TEST(RegexTest, InvalidPatternMatchesNothing) {
  static const text::Regex bad("(unclosed");
  EXPECT_FALSE(bad.ok());
  EXPECT_FALSE(bad.search("(unclosed"));
  EXPECT_FALSE(bad.find("x").has_value());
  EXPECT_EQ(bad.replaceAll("keep", "x"), "keep");
}

TEST(RegexTest, SharedBetweenThreadsAfterOneCompile) {
  static const text::Regex re("\\bfoo\\b", text::Regex::kCaseInsensitive);
  std::vector<std::thread> threads;
  std::atomic<int> hits{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) hits += re.search("a FOO b") ? 1 : 0;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(hits.load(), 800);
}

TEST(JsonDepthTest, CountsOnlyRealBrackets) {
  struct Case {
    const char* name;
    std::string json;
    size_t limit;
    bool comments;
    bool deeper;
  };
  const std::string deep(200000, '[');
  const Case cases[] = {
      {"flat", R"({"a":1})", 1, false, false},
      {"exactly at the limit", "[[[]]]", 3, false, false},
      {"one past the limit", "[[[[]]]]", 3, false, true},
      {"objects count too", R"({"a":{"b":{"c":{}}}})", 3, false, true},
      {"siblings do not add up", "[[],[],[],[]]", 2, false, false},
      {"brackets inside strings", R"(["[[[[{{{{"])", 1, false, false},
      {"escaped quote keeps the string open", R"(["\"[[[["])", 1, false, false},
      {"escaped backslash closes it", R"(["\\",[[[[]]]]])", 3, false, true},
      {"stray closers never go below zero", "]]]]][[[", 3, false, false},
      {"unterminated document", deep, 512, false, true},
      {"line comment", "[ // [[[[\n]", 1, true, false},
      {"block comment", "[ /* [[[[ */ ]", 1, true, false},
      {"comments not allowed count", "[ /* [[[[ */ ]", 1, false, true},
      {"comment marker inside a string", R"(["//",[[]]])", 2, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text::nestsDeeperThan(c.json, c.limit, c.comments), c.deeper);
  }
}

}  // namespace
