// Privacy rules: which applications are never read, which windows are private
// or show protected video, and the scrubbers that take secrets out of text.
//
// Every table is built once on first use (safe under concurrent first use) and
// never changes; every function is pure and may be called from any thread.
// Table strings are lower case; lookups lower-case their input first, except
// `extra`, which callers keep lower-cased and trimmed themselves.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace Privacy {

// True for the host application, password managers, authentication and consent
// prompts, and any application named (by full bundle identifier or full display
// name) in `extra`.
bool isNeverLog(std::string_view bundle, std::string_view name, const std::vector<std::string>& extra);

// True when the lower-cased title contains a private-browsing marker.
bool isPrivateTitle(std::string_view title);

// True for streaming applications and for any window whose title names a
// streaming service; such windows are not captured for text recognition.
bool isProtectedVideo(std::string_view bundle, std::string_view title);

// The text with card numbers, API keys, web tokens, passwords and long opaque
// strings replaced: the four original scrubbers, narrowed to what can be a
// secret (a card check digit; no hash, path, address or identifier taken for a
// blob), then the table of secret formats (formats.inc). A key or labelled value
// is replaced to the end of its token run, so a character misread by text
// recognition does not split it. Zero-width characters inside a secret do not
// hide it: they are dropped when that is what exposes one.
std::string scrub(std::string_view text);

// The four original scrubbers alone, unnarrowed; kept for comparison in the
// corpus report and the benchmarks.
std::string scrubFirstLayer(std::string_view text);

// The first (last) `n` characters of `text`, scrubbed before they are cut, so a
// secret across the cut goes whole instead of leaving in part. A text that
// already fits is returned as it is: it is scrubbed where it leaves the process.
// Only `n` characters plus a margin longer than any bounded secret are scrubbed.
std::string scrubbedPrefix(std::string_view text, int64_t n);
std::string scrubbedSuffix(std::string_view text, int64_t n);

// A window's lines scrubbed as one text joined by line breaks, so a secret split
// over two lines (two accessibility nodes) is caught whole. The lines come back
// unchanged when nothing is found; otherwise trimmed and without empty ones.
std::vector<std::string> scrubLines(const std::vector<std::string>& lines);

// An address as entries write it (host and path; query, fragment and
// credentials are already gone): the card, key, token and webhook formats of the
// table applied to it. Other numbers and ids in paths are kept.
std::string scrubUrl(std::string_view url);

// Applications treated as web browsers: every name of the browser table
// (core/browsers.h). Look up with a lower-cased key, or use `isBrowser`.
const std::unordered_set<std::string>& browserBundles();
bool isBrowser(std::string_view bundle);

// Whole toolbar labels that mark a private browsing window; lower-case keys.
const std::unordered_set<std::string>& privateChromeLabels();

// The remaining tables, exposed for tests and diagnostics.
const std::unordered_set<std::string>& passwordBundles();
const std::vector<std::string>& passwordNames();
const std::vector<std::string>& privateTitleMarkers();
const std::unordered_set<std::string>& protectedVideoBundles();
const std::vector<std::string>& protectedVideoTitleMarkers();

}  // namespace Privacy
