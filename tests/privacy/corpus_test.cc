// The scrubber against the two corpora: every secret of a supported format is
// caught, and ordinary screen text is left alone.
#include <gtest/gtest.h>

#include <iostream>

#include "privacy/corpus.h"
#include "privacy/privacy.h"

namespace {

TEST(ScrubCorpus, EverySecretIsCaught) {
  const auto lines = corpus::load(corpus::dir() + "secrets.tsv");
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) {
    SCOPED_TRACE(line.kind + ": " + line.text);
    ASSERT_FALSE(line.secret.empty());
    const std::string out = Privacy::scrub(line.text);
    EXPECT_TRUE(corpus::caught(line, out)) << out;
  }
}

// Paths, addresses, code, hashes, order numbers and prose come out as they went
// in, with at most a few exceptions (a long number that happens to pass the card
// check digit); addresses keep their ids, hashes and numbers.
TEST(ScrubCorpus, OrdinaryTextIsLeftAlone) {
  const auto lines = corpus::load(corpus::dir() + "ordinary.tsv");
  ASSERT_FALSE(lines.empty());
  int altered = 0, alteredBefore = 0;
  for (const auto& line : lines) {
    const std::string out = Privacy::scrub(line.text);
    if (out != line.text) {
      ++altered;
      std::cout << "  altered (" << line.kind << "): " << out << "\n";
    }
    alteredBefore += Privacy::scrubFirstLayer(line.text) != line.text;
    if (line.kind == "urls") {
      EXPECT_EQ(Privacy::scrubUrl(line.text), line.text);
    }
  }
  const double rate = 100.0 * altered / static_cast<double>(lines.size());
  std::cout << "ordinary lines altered: " << altered << " of " << lines.size() << " (" << rate
            << " %); by the four scrubbers alone: " << alteredBefore << "\n";
  EXPECT_LE(rate, 5.0);
}

}  // namespace
