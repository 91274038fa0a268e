// The outcome of one condensation: the model's narrative and reading list (when
// both answers came back) and the names found in the entries (always).
#pragma once

#include <string>
#include <vector>

struct Condensed {
  bool ok = false;                  // both model answers were obtained
  std::string narrative;            // 1 to 3 sentences; empty unless ok
  std::vector<std::string> read;    // up to 5 "title: fact" lines; empty unless ok
  std::vector<std::string> people;  // up to 12
  std::vector<std::string> orgs;    // up to 12
  std::string why;                  // empty when ok; otherwise the reason
};
