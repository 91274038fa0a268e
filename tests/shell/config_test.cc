#include "core/config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

namespace {

using Args = std::vector<std::string>;

Config parsed(const Args& args) {
  ParseOutcome out = parseArguments(args);
  if (auto* c = std::get_if<Config>(&out)) return *c;
  ADD_FAILURE() << "no configuration";
  return {};
}

TEST(ConfigTest, UsageTextHasItsFixedShape) {
  const std::string usage = kUsage;
  EXPECT_EQ(usage.size(), 893u);
  EXPECT_NE(usage.back(), '\n');
  std::vector<size_t> lengths;
  std::stringstream in(usage);
  for (std::string line; std::getline(in, line);) lengths.push_back(line.size());
  EXPECT_EQ(lengths, (std::vector<size_t>{96, 0, 115, 116, 105, 84, 89, 69, 72, 59, 78}));
  EXPECT_EQ(usage.find("--ocr"), std::string::npos);
  EXPECT_EQ(usage.find("--extract-fixture"), std::string::npos);
}

TEST(ConfigTest, DefaultsWithoutArguments) {
  Config c = parsed({});
  EXPECT_EQ(c.interval, 1.0);
  EXPECT_FALSE(c.durationMinutes.has_value());
  EXPECT_TRUE(c.neverLog.empty());
  EXPECT_FALSE(c.noOCR);
  EXPECT_FALSE(c.forceOCR);
  EXPECT_TRUE(c.axWake);
  EXPECT_EQ(c.axThinChars, 300);
  EXPECT_EQ(c.changeFraction, 0.012);
  EXPECT_EQ(c.idleSeconds, 180);
  EXPECT_EQ(c.maxVisitSeconds, 120);
  EXPECT_EQ(c.excerptChars, 1200);
  EXPECT_EQ(c.ocrMaxSide, 2400);
  EXPECT_EQ(c.statsSeconds, 30);
  EXPECT_FALSE(c.check);
  EXPECT_FALSE(c.lockPath.has_value());
  EXPECT_EQ(c.modelURL, "http://127.0.0.1:8080");
  EXPECT_FALSE(c.modelName.has_value());
}

TEST(ConfigTest, DecimalOptions) {
  struct Case {
    Args args;
    double interval, idle, stats;
  } cases[] = {
      {{"--interval", "2.5"}, 2.5, 180, 30},      {{"--interval", "0.1"}, 0.25, 180, 30},
      {{"--interval", "abc"}, 1.0, 180, 30},      {{"--interval", "nan"}, 0.25, 180, 30},
      {{"--interval", "-3"}, 0.25, 180, 30},      {{"--interval", "0x10"}, 16, 180, 30},
      {{"--interval", "inf"}, INFINITY, 180, 30}, {{"--interval", ""}, 1.0, 180, 30},
      {{"--interval", "2 "}, 1.0, 180, 30},       {{"--interval", "2,5"}, 1.0, 180, 30},
      {{"--idle-secs", " 5"}, 1.0, 180, 30},      {{"--idle-secs", "1e2"}, 1.0, 100, 30},
      {{"--idle-secs", "-7"}, 1.0, -7, 30},       {{"--stats-secs", "0"}, 1.0, 180, 1},
      {{"--stats-secs", "x"}, 1.0, 180, 30},      {{"--stats-secs", "NaN"}, 1.0, 180, 1},
      {{"--stats-secs", "45"}, 1.0, 180, 45},     {{"--interval", "3", "--interval", "4"}, 4, 180, 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Config cfg = parsed(c.args);
    EXPECT_EQ(cfg.interval, c.interval);
    EXPECT_EQ(cfg.idleSeconds, c.idle);
    EXPECT_EQ(cfg.statsSeconds, c.stats);
  }
  EXPECT_TRUE(std::isnan(parsed({"--idle-secs", "nan"}).idleSeconds));
}

TEST(ConfigTest, DurationMinutes) {
  EXPECT_EQ(parsed({"--duration-min", "5"}).durationMinutes, 5.0);
  EXPECT_EQ(parsed({"--duration-min", "0"}).durationMinutes, 0.0);
  EXPECT_EQ(parsed({"--duration-min", "-1.5"}).durationMinutes, -1.5);
  EXPECT_FALSE(parsed({"--duration-min", "5", "--duration-min", "x"}).durationMinutes.has_value());
}

TEST(ConfigTest, IntegerForms) {
  struct Case {
    const char* in;
    std::optional<int64_t> out;
  } cases[] = {
      {"300", 300},
      {"-5", -5},
      {"+7", 7},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"", std::nullopt},
      {"12abc", std::nullopt},
      {" 12", std::nullopt},
      {"1.0", std::nullopt},
      {"+-1", std::nullopt},
      {"\xD9\xA3", std::nullopt},  // an Arabic-Indic digit is not ASCII
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(parseInteger(c.in), c.out);
    EXPECT_EQ(parsed({"--ax-thin", c.in}).axThinChars, c.out.value_or(300));
  }
}

TEST(ConfigTest, NeverLogListsAccumulate) {
  EXPECT_EQ(parsed({"--never-log", "Slack, Mail,,", "--never-log", "Notes"}).neverLog,
            (Args{"slack", "mail", "notes"}));
  EXPECT_EQ(parsed({"--never-log", " , "}).neverLog, (Args{"", ""}));
  EXPECT_EQ(parsed({"--never-log", ",,,"}).neverLog, Args{});
  // Full lower-casing, trimming of Unicode spaces but not of line breaks.
  EXPECT_EQ(parsed({"--never-log", "\xC4\xB0Z\xC2\xA0,\tCom.Example.App\n"}).neverLog,
            (Args{"i\xCC\x87z", "com.example.app\n"}));
}

TEST(ConfigTest, FlagsAndTexts) {
  Config c = parsed({"--no-ocr", "--force-ocr", "--no-ax-wake", "--check", "--lock", "/tmp/x.lock", "--model-url",
                     "http://host:1", "--model", "small"});
  EXPECT_TRUE(c.noOCR);
  EXPECT_TRUE(c.forceOCR);
  EXPECT_FALSE(c.axWake);
  EXPECT_TRUE(c.check);
  EXPECT_EQ(c.lockPath, "/tmp/x.lock");
  EXPECT_EQ(c.modelURL, "http://host:1");
  EXPECT_EQ(c.modelName, "small");
  // A value is taken whatever it looks like.
  Config v = parsed({"--lock", "--check"});
  EXPECT_EQ(v.lockPath, "--check");
  EXPECT_FALSE(v.check);
  EXPECT_EQ(parsed({"--lock", "-h"}).lockPath, "-h");
}

TEST(ConfigTest, HelpAndErrors) {
  const std::string usage = kUsage;
  struct Case {
    Args args;
    bool help;
    std::string message;  // for errors
  } cases[] = {
      {{"-h"}, true, ""},
      {{"--help"}, true, ""},
      {{"-h", "--bogus"}, true, ""},
      {{"--interval", "2", "--help"}, true, ""},
      {{"--bogus", "-h"}, false, "unknown argument: --bogus\n" + usage},
      {{"--interval", "2", "3"}, false, "unknown argument: 3\n" + usage},
      {{"--Interval", "2"}, false, "unknown argument: --Interval\n" + usage},
      {{"--interval=2"}, false, "unknown argument: --interval=2\n" + usage},
      {{"-H"}, false, "unknown argument: -H\n" + usage},
      {{""}, false, "unknown argument: \n" + usage},
      {{"--ocr"}, false, "unknown argument: --ocr\n" + usage},
      {{"--lock"}, false, "missing value for --lock"},
      {{"--check", "--interval"}, false, "missing value for --interval"},
      {{"--duration-min"}, false, "missing value for --duration-min"},
      {{"--never-log"}, false, "missing value for --never-log"},
      {{"--ax-thin"}, false, "missing value for --ax-thin"},
      {{"--idle-secs"}, false, "missing value for --idle-secs"},
      {{"--stats-secs"}, false, "missing value for --stats-secs"},
      {{"--model-url"}, false, "missing value for --model-url"},
      {{"--model"}, false, "missing value for --model"},
      {{"--lock", "x", "--lock"}, false, "missing value for --lock"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ParseOutcome out = parseArguments(c.args);
    if (c.help) {
      EXPECT_TRUE(std::holds_alternative<ParseHelp>(out));
      continue;
    }
    const auto* err = std::get_if<ParseError>(&out);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->message, c.message);
    EXPECT_EQ(err->status, 2);
  }
}

TEST(ConfigTest, VersionIsAnOptionOfItsOwn) {
  EXPECT_TRUE(std::holds_alternative<ParseVersion>(parseArguments({"--interval", "2", "--version", "--bogus"})));
  // A value is never an option, and the usage text does not mention it.
  EXPECT_EQ(parsed({"--lock", "--version"}).lockPath, "--version");
  EXPECT_EQ(std::string(kUsage).find("--version"), std::string::npos);
  const std::string line = kVersionLine;
  ASSERT_EQ(line.rfind("vesk-capture ", 0), 0u) << line;
  const std::string v = line.substr(13);
  EXPECT_EQ(std::count(v.begin(), v.end(), '.'), 2) << line;
  EXPECT_EQ(v.find_first_not_of("0123456789."), std::string::npos) << line;
}

TEST(ConfigTest, ParseExitsWithTheRightStatusAndStreams) {
  EXPECT_EXIT(Config::parse({"--help"}), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(Config::parse({"--nope"}), ::testing::ExitedWithCode(2), "^unknown argument: --nope\nvesk-capture: ");
  EXPECT_EXIT(Config::parse({"--lock"}), ::testing::ExitedWithCode(2), "^missing value for --lock\n$");
}

}  // namespace
