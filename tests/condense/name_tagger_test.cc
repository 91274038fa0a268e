#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/names/rule_tagger.h"

namespace {

std::vector<std::string> tagged(const std::string& text, NameKind kind) {
  std::vector<std::string> out;
  for (const auto& n : RuleNameTagger().tag(text)) {
    if (n.kind == kind) out.push_back(n.text);
  }
  return out;
}

using Names = std::vector<std::string>;

TEST(RuleNameTagger, Rules) {
  struct Case {
    const char* text;
    Names people;
    Names orgs;
  };
  const Case cases[] = {
      {"Lunch with Sarah Johnson tomorrow", {"Sarah Johnson"}, {}},
      {"Dr. Emily Davis and Mrs Patel", {"Emily Davis", "Patel"}, {}},
      {"Thanks, Sarah's team", {"Sarah"}, {}},
      {"Acme, Inc. signed; Globex GmbH did not", {}, {"Acme, Inc", "Globex GmbH"}},
      {"Bank of America and the University of Oxford", {}, {"Bank of America", "University of Oxford"}},
      {"Jane Smith of Initech LLC", {"Jane Smith"}, {"Initech LLC"}},
      {"Procter & Gamble, Johnson & Johnson", {}, {"Procter & Gamble", "Johnson & Johnson"}},
      {"Maria van der Berg", {"Maria van der Berg"}, {}},
      {"Senator Elizabeth Warren; Royal Society of London", {"Elizabeth Warren"}, {"Royal Society of London"}},
      // Months, weekdays and everyday words that are also first names.
      {"May 4, Monday. Will you Mark the Summer Plan? June Agenda", {}, {}},
      {"Will Smith and Grace Hopper", {"Will Smith", "Grace Hopper"}, {}},
      {"See you In my Office", {}, {}},
      {"Sarah\nJohnson", {"Sarah", "Johnson"}, {}},
      {"", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tagged(c.text, NameKind::kPerson), c.people);
    EXPECT_EQ(tagged(c.text, NameKind::kOrganization), c.orgs);
  }
}

// Precision and recall over a small labelled set of realistic excerpts. The
// figures are printed for the record; only a sanity floor is checked.
TEST(RuleNameTagger, LabelledExcerpts) {
  std::ifstream in(VESK_SOURCE_DIR "/tests/condense/data/names_labelled.jsonl");
  ASSERT_TRUE(in.good());
  struct Score {
    int truePos = 0, found = 0, expected = 0;
  };
  std::map<NameKind, Score> scores;
  std::string line;
  int excerpts = 0;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    ++excerpts;
    auto j = nlohmann::json::parse(line);
    for (auto [kind, key] : {std::pair{NameKind::kPerson, "people"}, std::pair{NameKind::kOrganization, "orgs"}}) {
      std::multiset<std::string> want(j[key].begin(), j[key].end());
      Names got = tagged(j["text"], kind);
      Score& s = scores[kind];
      s.expected += static_cast<int>(want.size());
      s.found += static_cast<int>(got.size());
      for (const auto& g : got) {
        auto it = want.find(g);
        if (it != want.end()) {
          ++s.truePos;
          want.erase(it);
        } else {
          std::cout << "  extra " << (kind == NameKind::kPerson ? "person" : "org") << ": " << g << "\n";
        }
      }
      for (const auto& w : want)
        std::cout << "  missed " << (kind == NameKind::kPerson ? "person" : "org") << ": " << w << "\n";
    }
  }
  Score all;
  for (auto& [kind, s] : scores) {
    all.truePos += s.truePos;
    all.found += s.found;
    all.expected += s.expected;
    std::printf("%-13s precision %.2f (%d/%d)  recall %.2f (%d/%d)\n",
                kind == NameKind::kPerson ? "people" : "organisations", s.found ? 1.0 * s.truePos / s.found : 0.0,
                s.truePos, s.found, s.expected ? 1.0 * s.truePos / s.expected : 0.0, s.truePos, s.expected);
  }
  std::printf("%d excerpts: precision %.2f, recall %.2f\n", excerpts, 1.0 * all.truePos / all.found,
              1.0 * all.truePos / all.expected);
  EXPECT_GE(all.truePos, all.found / 2);
  EXPECT_GE(all.truePos, all.expected / 4);
}

}  // namespace
