// The scrubber against the two corpora: every secret of a supported format is
// caught, and no ordinary line is changed by the second layer.
#include <gtest/gtest.h>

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

TEST(ScrubCorpus, OrdinaryTextIsLeftAsTheFourScrubbersLeaveIt) {
  const auto lines = corpus::load(corpus::dir() + "ordinary.tsv");
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) {
    SCOPED_TRACE(line.kind + ": " + line.text);
    EXPECT_EQ(Privacy::scrub(line.text), Privacy::scrubFirstLayer(line.text));
    // Addresses keep their ids, hashes and numbers.
    if (line.kind == "urls") {
      EXPECT_EQ(Privacy::scrubUrl(line.text), line.text);
    }
  }
}

}  // namespace
