// The model half of condensation: availability, the two requests with their
// budget halving, and the answer line.
#include <exception>

#include "condense/condense.h"
#include "text/text.h"

namespace Condense {

const std::string kInstructions =
    R"~(You condense a raw log of what someone looked at on their computer into a short factual record, addressed to them in the second person ("You worked on..."). Never write "the person", "the user" or "they". Be terse: short sentences and noun phrases. Name the apps, sites and documents that appear in this log, in the order they appear; never name one that is not in it. Use only what the log says. Do not invent names, numbers or intent. Do not write durations or times. If the log is thin, say less.)~";
const std::string kHeaderStart = "Screen log, ";
const std::string kHeaderMiddle = " to ";
const std::string kHeaderTail =
    ". Each line: time, app, window title, seconds of attention, then text that was on screen.\n\n";
const std::string kSeparator = "\n\n";
const std::string kNarrativeRequest =
    R"~(In 1 to 3 short sentences, say what you worked on, in order, starting with "You" or a noun phrase. Never say "the person", "the user" or "they". No list, no heading, no durations.)~";
const std::string kReadingListRequest =
    R"~(List up to 5 documents or pages that got the most seconds of attention. One line each, starting with "- ": the title, then one fact taken from its text. No heading.)~";

namespace {

constexpr int64_t kFirstBudget = 5200;
constexpr int64_t kSmallestHalvableBudget = 1500;  // at or below this an overflow is final
constexpr double kTemperature = 0.2;
constexpr int kNarrativeTokens = 200;
constexpr int kReadingListTokens = 280;

bool retryable(const ModelReply& reply, int64_t budget) {
  return reply.error.kind == ModelError::Kind::kContextWindowExceeded && budget > kSmallestHalvableBudget;
}

}  // namespace

std::string prompt(const std::string& from, const std::string& to, const std::string& body,
                   const std::string& request) {
  return kHeaderStart + from + kHeaderMiddle + to + kHeaderTail + body + kSeparator + request;
}

std::pair<bool, std::string> availability(LanguageModel& model) {
  auto [ok, reason] = model.availability();
  if (ok) return {true, "available"};
  return {false, "unavailable: " + (reason.empty() ? std::string("the model cannot be used") : reason)};
}

ModelOutcome apple(const std::vector<CEntry>& entries, const std::string& from, const std::string& to,
                   LanguageModel& model) {
  int64_t budget = kFirstBudget;
  for (;;) {
    const std::string log = body(entries, budget);
    ModelReply story =
        model.respond(kInstructions, prompt(from, to, log, kNarrativeRequest), kTemperature, kNarrativeTokens);
    if (!story.text) {
      if (retryable(story, budget)) {
        budget /= 2;
        continue;
      }
      return {{}, {}, story.error};
    }
    // A second conversation: the reading list must not lean on the narrative.
    ModelReply list =
        model.respond(kInstructions, prompt(from, to, log, kReadingListRequest), kTemperature, kReadingListTokens);
    if (!list.text) {
      if (retryable(list, budget)) {
        budget /= 2;
        continue;
      }
      return {{}, {}, list.error};
    }
    return {text::trimAll(unloop(*story.text)), readingList(*list.text), std::nullopt};
  }
}

Condensed run(const std::vector<CEntry>& entries, const std::string& from, const std::string& to, LanguageModel& model,
              NameTagger& tagger) {
  Condensed out;
  std::tie(out.people, out.orgs) = names(entries, tagger);
  try {
    auto [ok, why] = availability(model);
    if (!ok) {
      out.why = why;
      return out;
    }
    ModelOutcome outcome = apple(entries, from, to, model);
    if (outcome.error) {
      out.why = "on-device model failed: " + outcome.error->description;
      return out;
    }
    out.ok = true;
    out.narrative = std::move(outcome.narrative);
    out.read = std::move(outcome.read);
  } catch (const std::exception& e) {
    // A backend that throws still gets its answer line.
    out.ok = false;
    out.narrative.clear();
    out.read.clear();
    out.why = std::string("on-device model failed: ") + e.what();
  }
  return out;
}

Wire::Message condensedMessage(const Condensed& result, const std::string& id) {
  return Wire::Message{{"t", "condensed"},
                       {"id", id},
                       {"ok", result.ok},
                       {"engine", "apple-on-device"},
                       {"narrative", result.narrative},
                       {"read", result.read},
                       {"people", result.people},
                       {"orgs", result.orgs},
                       {"why", result.why}};
}

}  // namespace Condense
