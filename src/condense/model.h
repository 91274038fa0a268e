// The two platform services condensation needs: a language model that answers
// one prompt at a time, and a tagger that finds people and organisations in text.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

// Why a model request failed. Only an over-long prompt is worth retrying (with a
// shorter one); every other failure ends the condensation.
struct ModelError {
  enum class Kind { kContextWindowExceeded, kOther };
  Kind kind = Kind::kOther;
  std::string description;  // human-readable; goes after "on-device model failed: "
};

// One answer of the model: its text, or the error when `text` is absent.
struct ModelReply {
  std::optional<std::string> text;
  ModelError error;

  static ModelReply answer(std::string t) { return {std::move(t), {}}; }
  static ModelReply failure(ModelError::Kind kind, std::string description) {
    return {std::nullopt, {kind, std::move(description)}};
  }
};

class LanguageModel {
 public:
  virtual ~LanguageModel() = default;

  // Where the model lives and which one to use (absent: the backend's own
  // choice). Called once after the command line is parsed, before any other call.
  virtual void configure(const std::string& /*url*/, const std::optional<std::string>& /*model*/) {}

  // Whether the model can be used now, and if not a plain reason ("no model
  // installed"). Asks afresh on each call; must return promptly. Thread-safe.
  virtual std::pair<bool, std::string> availability() = 0;

  // One request in a fresh conversation: `instructions` as the system turn,
  // `prompt` as the user turn. May block for as long as the model takes; there
  // is no time limit. Thread-safe: concurrent calls share nothing but the model.
  virtual ModelReply respond(const std::string& instructions, const std::string& prompt, double temperature,
                             int maxTokens) = 0;
};

enum class NameKind { kPerson, kOrganization, kPlace };

// One name found in a text, exactly as written there (a multi-word name is one token).
struct TaggedName {
  std::string text;
  NameKind kind;
};

class NameTagger {
 public:
  virtual ~NameTagger() = default;
  // The names in `text`, in the order they appear. Thread-safe and stateless.
  virtual std::vector<TaggedName> tag(const std::string& text) const = 0;
};
