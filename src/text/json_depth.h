// A depth guard for JSON that comes from outside the process (command lines on
// stdin, fixture and scenario files). Checked on the raw text before parsing, so
// no reader, copy or dump of a hostile document can run out of stack.
#pragma once

#include <cstddef>
#include <string_view>

namespace text {

// Nesting accepted from outside input; no honest command or fixture comes near it.
inline constexpr size_t kMaxJsonDepth = 512;

// Whether brackets outside strings nest deeper than `limit`. With `comments`,
// brackets inside // and /* */ comments are not counted either (for readers that
// accept commented JSON).
bool nestsDeeperThan(std::string_view json, size_t limit, bool comments = false);

}  // namespace text
