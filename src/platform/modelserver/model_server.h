// The language model on Linux: a local model server speaking the
// OpenAI-compatible chat-completions API (llama.cpp's server, vLLM, LM Studio,
// Ollama). Each request is one fresh conversation; nothing is kept between calls.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "core/platform.h"

class ModelServer : public LanguageModel {
 public:
  ModelServer();

  // `url`: "http://host[:port][/prefix]" (a trailing "/v1" is accepted);
  // `model`: the model to ask for; absent, the first the server lists.
  // Call before any other member; the object is read-only afterwards.
  void configure(const std::string& url, const std::optional<std::string>& model) override;

  // Lists the server's models with a short connect timeout.
  std::pair<bool, std::string> availability() override;

  // POSTs one chat completion and waits for it: 5 s to connect, 300 s for the answer.
  ModelReply respond(const std::string& instructions, const std::string& prompt, double temperature,
                     int maxTokens) override;

 private:
  struct Models;
  Models listModels() const;

  std::string url_;     // as the user gave it, for messages
  std::string origin_;  // scheme://host[:port]
  std::string prefix_;  // path before "/v1/..."
  std::string badURL_;  // non-empty when `url_` cannot be used
  std::optional<std::string> model_;
};
