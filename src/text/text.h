// Unicode text rules shared by every subsystem, built on ICU.
//
// Everything inside the tool is valid UTF-8 std::string; bytes from outside pass
// through `sanitize` once at the boundary. A "character" is an extended grapheme
// cluster; counts, prefixes and cuts are in characters, never bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace text {

// Replaces every ill-formed UTF-8 sequence with U+FFFD.
std::string sanitize(std::string_view bytes);
bool isValidUtf8(std::string_view bytes);

// Grapheme clusters. CR LF is one character.
int64_t length(std::string_view s);
// First / last n characters (the whole string when shorter; empty for n <= 0).
std::string prefix(std::string_view s, int64_t n);
std::string suffix(std::string_view s, int64_t n);
// The string cut into its characters.
std::vector<std::string> characters(std::string_view s);

// Full Unicode lower-casing with the root locale (no Turkish or Lithuanian rules).
std::string lower(std::string_view s);
// Canonical composition: keys, hashes and comparisons go through this.
std::string nfc(std::string_view s);
bool equivalent(std::string_view a, std::string_view b);
// 64-bit hash, equal for canonically equivalent strings, stable within a process.
int64_t hash(std::string_view s);

// Code point classes.
bool isWhitespace(char32_t c);    // tab and the space separators (Zs); no line breaks
bool isLineBreak(char32_t c);     // U+000A..U+000D, U+0085, U+2028, U+2029
bool isAlphanumeric(char32_t c);  // letters, marks and numbers of any script
bool isAlphabetic(char32_t c);    // the Unicode Alphabetic property
bool hasAlphanumeric(std::string_view s);
// Code points of a string, in order.
std::u32string codepoints(std::string_view s);
std::string fromCodepoints(std::u32string_view s);

// Trimming at both ends.
std::string trim(std::string_view s);     // whitespace only
std::string trimAll(std::string_view s);  // whitespace and line breaks
// Trims any of the code points in `set` (given as UTF-8) from both ends.
std::string trimSet(std::string_view s, std::string_view set);

// Splits at line breaks (CR LF counts as one break). Empty pieces are kept,
// so callers decide; see `splitLinesNonEmpty`.
std::vector<std::string> splitLines(std::string_view s);
std::vector<std::string> splitLinesNonEmpty(std::string_view s);
// Splits at U+0020 only, dropping empty parts.
std::vector<std::string> splitSpaces(std::string_view s);
// Collapses runs of U+0020 into one and strips leading/trailing U+0020;
// tabs and other whitespace stay as they are.
std::string collapseSpaces(std::string_view s);
// Joins with a separator.
std::string join(const std::vector<std::string>& parts, std::string_view sep);

}  // namespace text
