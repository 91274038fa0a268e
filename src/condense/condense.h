// Condensation: past entries rendered into a budgeted log, the names they
// mention, and the two model requests that turn the log into a narrative and a
// reading list.
//
// Everything here is safe to call from any thread. `run` blocks until the model
// has answered (or failed); the shell runs it on a small pool of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "condense/centry.h"
#include "condense/condensed.h"
#include "core/platform.h"
#include "core/wire.h"

namespace Condense {

// The prompt texts, sent exactly as they are.
extern const std::string kInstructions;
extern const std::string kHeaderStart;
extern const std::string kHeaderMiddle;
extern const std::string kHeaderTail;
extern const std::string kSeparator;
extern const std::string kNarrativeRequest;
extern const std::string kReadingListRequest;

// One object of a condense command's "entries". Numbers may come as any JSON
// number or boolean; a value of any other kind (a number written as a string
// among them) counts as missing. Never throws.
CEntry entryFromJson(const nlohmann::json& entry);
// The whole "entries" value: empty unless it is an array of objects only.
std::vector<CEntry> entriesFromJson(const nlohmann::json& entries);

// "HH:mm:ss" of a time in seconds since the epoch, in the local time zone.
std::string clock(double secondsSinceEpoch);

// "[HH:mm:ss] app — "title" (Ds, lingered Ls) :: excerpt", the excerpt with its
// line feeds shown as " / " and cut to `excerptChars` characters.
std::string line(const CEntry& entry, int64_t excerptChars);

// The entries as log lines in at most `budget` characters: shorter excerpts
// first, then the entries with the least dwell left out (only a single
// remaining entry may exceed the budget).
std::string body(const std::vector<CEntry>& entries, int64_t budget);

// The text cut before its first repeated non-blank line, trimmed at both ends.
std::string unloop(const std::string& text);

// The people and organisations the excerpts name, most frequent first, at most 12 each.
std::pair<std::vector<std::string>, std::vector<std::string>> names(const std::vector<CEntry>& entries,
                                                                    const NameTagger& tagger);

// The full prompt for one request.
std::string prompt(const std::string& from, const std::string& to, const std::string& body, const std::string& request);

// The reading-list answer cleaned into at most 5 lines without their "- ".
std::vector<std::string> readingList(const std::string& answer);

// Whether the model can be used: (true, "available") or (false, "unavailable: " and the reason).
std::pair<bool, std::string> availability(LanguageModel& model);

// The model's narrative and reading list, or the error that stopped them.
struct ModelOutcome {
  std::string narrative;
  std::vector<std::string> read;
  std::optional<ModelError> error;
};

// The two model requests, retried with a halved log budget (5200, 2600, 1300)
// while the prompt overflows the model's context window.
ModelOutcome apple(const std::vector<CEntry>& entries, const std::string& from, const std::string& to,
                   LanguageModel& model);

// A whole condensation; never fails (a failure is `ok` false with a `why`).
Condensed run(const std::vector<CEntry>& entries, const std::string& from, const std::string& to, LanguageModel& model,
              NameTagger& tagger);

// The "condensed" line answering the command with this `id`.
Wire::Message condensedMessage(const Condensed& result, const std::string& id);

}  // namespace Condense
