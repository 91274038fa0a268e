// Privacy rules: which applications are never read, which windows are private
// or show protected video, and the scrubbers that take secrets out of text.
//
// Every table is built once on first use (safe under concurrent first use) and
// never changes; every function is pure and may be called from any thread.
// Table strings are lower case; lookups lower-case their input first, except
// `extra`, which callers keep lower-cased and trimmed themselves.
#pragma once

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

// The text with card-like numbers, API keys, web tokens and long opaque strings
// replaced, the four scrubbers applied in their fixed order.
std::string scrub(std::string_view text);

// Applications treated as web browsers (macOS bundle identifiers and their Linux
// counterparts). Look up with a lower-cased key, or use `isBrowser`.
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
