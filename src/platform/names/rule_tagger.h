// A compact rule-based name tagger: capitalised runs classified by honorifics,
// organisation words and suffixes, and census first-name and surname lists,
// with a stoplist of common words, months and weekdays. Built for precision:
// a run it cannot place is left untagged.
#pragma once

#include <string>
#include <vector>

#include "core/platform.h"

class RuleNameTagger : public NameTagger {
 public:
  // Stateless; the word tables are built once on first use and shared.
  std::vector<TaggedName> tag(const std::string& text) const override;
};
