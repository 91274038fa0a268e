// The protocol schema itself: it accepts the document's examples and refuses
// lines that break the written protocol, so a check that passes means something.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/protocol_schema.h"

namespace {

using nlohmann::json;
using testsupport::expectProtocolLine;
using testsupport::protocolErrors;

// The lines of the ```json output blocks of docs/protocol.md.
std::vector<std::string> documentedLines() {
  std::ifstream in(std::string(VESK_SOURCE_DIR) + "/docs/protocol.md");
  std::vector<std::string> out;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("```", 0) == 0) {
      inside = !inside && line == "```json output";
    } else if (inside) {
      out.push_back(line);
    }
  }
  return out;
}

const std::string kEntry =
    R"({"t":"entry","start_ms":1765874043000,"end_ms":1765874101512,"app":"Mail","bundle":"org.gnome.Evolution",)"
    R"("title":"Inbox","dwell_s":57,"linger_s":41,"changes":2,"source":"ax,ocr","cont":false,"excerpt":"")";

std::string entryWith(const std::string& more) { return kEntry + more + "}"; }

TEST(ProtocolSchema, DocumentedExamplesAreValidAndCoverEveryKind) {
  std::set<std::string> kinds;
  const std::vector<std::string> lines = documentedLines();
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    EXPECT_EQ(protocolErrors(line), std::vector<std::string>{});
    const json j = json::parse(line, nullptr, false);
    kinds.insert(j.is_object() && j.contains("t") ? j["t"].get<std::string>() : "(ocr)");
  }
  EXPECT_EQ(kinds,
            (std::set<std::string>{"hello", "check", "entry", "stats", "condensed", "screencast", "bye", "(ocr)"}));
}

TEST(ProtocolSchema, AcceptsWhatHostsMustTolerate) {
  const std::vector<std::string> good = {
      entryWith(""),
      // Keys a later version adds are ignored by hosts.
      R"({"t":"check","ax":false,"screen":false,"model":"unavailable: x","model_ok":false,"page_tree":"off"})",
      R"({"t":"bye","extra":1})",
      entryWith(R"(,"url":"example.com/a","items":[{"kind":"note","from":"","subject":"Plan","snippet":""}])"),
      entryWith(R"(,"source":"ax,ax+ocr,ocr,title")"),
      R"({"ok":true,"text":"","lines":[],"title":"","labels":[],"ms":0})",
  };
  for (const std::string& line : good) {
    SCOPED_TRACE(line);
    EXPECT_EQ(protocolErrors(line), std::vector<std::string>{});
  }
}

TEST(ProtocolSchema, RefusesWrongKeysAndTypes) {
  struct Case {
    std::string line;
    std::string complaint;  // part of the first error
  } cases[] = {
      {entryWith(R"(,"dwell_s":"57")"), "/dwell_s"},
      {R"({"t":"entry","start_ms":1,"end_ms":2,"app":"a","bundle":"b","title":"c","dwell":3,"linger_s":0,)"
       R"("changes":0,"source":"ax","cont":false,"excerpt":""})",
       "missing key \"dwell_s\""},
      {entryWith(R"(,"dwell_s":2.5)"), "/dwell_s"},
      {entryWith(R"(,"cont":0)"), "/cont"},
      {entryWith(R"(,"source":"ax;ocr")"), "/source"},
      {entryWith(R"(,"source":"")"), "/source"},
      {entryWith(R"(,"url":null)"), "/url"},
      {entryWith(R"(,"items":[])"), "/items"},
      {entryWith(R"(,"items":[{"kind":"email","from":"a","subject":"b","snippet":"c","sender":"d"}])"),
       "/items/0/sender"},
      {entryWith(R"(,"items":[{"kind":"tweet","from":"a","subject":"b","snippet":"c"}])"), "/items/0/kind"},
      {R"({"t":"hello","v":3,"pid":7,"ax":true,"screen":true,"model":"available"})", "/v"},
      {R"({"t":"hello","v":2,"pid":7,"ax":"yes","screen":true,"model":"available"})", "/ax"},
      {R"({"t":"check","ax":true,"screen":true,"model":"available"})", "missing key \"model_ok\""},
      {R"({"t":"stats","cpu":1.5,"rss_mb":40.0,"seen":1,"processed":1,"ax":1,"ocr":-1,"entries":0,)"
       R"("skipped_private":0,"skipped_never_log":0,"skipped_secure":0})",
       "/ocr"},
      {R"({"t":"condensed","id":7,"ok":false,"engine":"e","narrative":"","read":[],"people":[],"orgs":[],"why":"x"})",
       "/id"},
      {R"({"t":"condensed","id":"r","ok":false,"engine":"e","narrative":"","read":[],"people":[1],"orgs":[],"why":"x"})",
       "/people/0"},
      {R"({"t":"goodbye"})", "/t"},
      {R"({"ok":true,"text":"","lines":[],"title":"","labels":[],"ms":"0"})", "/ms"},
      {R"({"ok":false})", "missing key \"why\""},
      {R"({"ok":true,"text":"a"})", "missing key \"lines\""},
      {R"([1,2])", "not of type"},
      {"not json", "not JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::vector<std::string> errors = protocolErrors(c.line);
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors.front().find(c.complaint), std::string::npos) << errors.front();
  }
}

// The hook the runners call turns a broken line into a test failure.
TEST(ProtocolSchema, TheRunnersHookFailsTheTest) {
  EXPECT_NONFATAL_FAILURE(expectProtocolLine(entryWith(R"(,"dwell_s":"57")")), "/dwell_s");
  EXPECT_NONFATAL_FAILURE(expectProtocolLine(R"({"t":"bye"})"
                                             "\n"
                                             R"({"t":"bye"})"),
                          "more than one line");
}

TEST(ProtocolSchema, ModesThatPrintProtocolLines) {
  const std::string bin = "vesk-capture";
  EXPECT_TRUE(testsupport::printsProtocol({bin}));
  EXPECT_TRUE(testsupport::printsProtocol({bin, "--check"}));
  EXPECT_TRUE(testsupport::printsProtocol({bin, "--extract-fixture", "--ocr", "x.png"}));
  EXPECT_FALSE(testsupport::printsProtocol({bin, "--extract-fixture", "x.json"}));
  EXPECT_FALSE(testsupport::printsProtocol({bin, "-h"}));
  EXPECT_FALSE(testsupport::printsProtocol({bin, "--version"}));
}

// A keyword the validator does not know is an error, not a silent pass.
TEST(SchemaValidator, UnknownKeywordIsReported) {
  testsupport::SchemaValidator v(json{{"type", "string"}, {"maxLength", 3}});
  const auto errors = v.validate("abcdef");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("maxLength"), std::string::npos);
}

}  // namespace
