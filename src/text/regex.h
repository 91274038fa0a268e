// ICU regular expressions, compiled once and shared between threads.
//
// A `Regex` is immutable after construction; each call creates its own matcher,
// so one pattern held in a function-local static serves every thread. An
// invalid pattern never throws: it matches nothing (and `ok()` says so).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace text {

class Regex {
 public:
  enum Flags : unsigned { kNone = 0, kCaseInsensitive = 1u << 0, kMultiline = 1u << 1, kDotAll = 1u << 2 };

  explicit Regex(std::string_view pattern, unsigned flags = kNone);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  bool ok() const;

  // Unanchored search anywhere in the text.
  bool search(std::string_view s) const;
  // Whole-string match.
  bool matches(std::string_view s) const;

  struct Match {
    std::string text;                                // group 0
    std::vector<std::optional<std::string>> groups;  // groups 1..n; absent when a group did not take part
    size_t begin = 0, end = 0;                       // byte offsets of group 0 in the input
  };
  std::optional<Match> find(std::string_view s) const;
  std::vector<Match> findAll(std::string_view s) const;

  // Replaces every match; `replacement` uses ICU syntax ($1 for groups, \$ for a dollar).
  std::string replaceAll(std::string_view s, std::string_view replacement) const;
  std::string removeAll(std::string_view s) const { return replaceAll(s, ""); }
  // Replaces every match with `literal`, taken as plain text.
  std::string replaceAllLiteral(std::string_view s, std::string_view literal) const;

 private:
  std::vector<Match> findAllImpl(std::string_view s, size_t limit) const;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace text
