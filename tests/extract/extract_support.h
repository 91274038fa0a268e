// Small builders shared by the extraction tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "extract/extractors.h"

namespace extract_test {

// Static-text lines, one per string.
inline std::vector<Extractors::Ln> texts(std::initializer_list<const char*> ts) {
  std::vector<Extractors::Ln> out;
  for (const char* t : ts) out.push_back({"AXStaticText", t});
  return out;
}

inline XNode node(std::string text, std::string role = "AXStaticText") {
  return XNode{std::move(role), std::move(text), 0};
}

inline XItem item(std::string kind, std::string from, std::string subject, std::string snippet) {
  XItem it;
  it.kind = std::move(kind);
  it.from = std::move(from);
  it.subject = std::move(subject);
  it.snippet = std::move(snippet);
  return it;
}

}  // namespace extract_test
