#include "platform/modelserver/model_server.h"

#include <chrono>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "core/config.h"
#include "text/regex.h"
#include "text/text.h"

using nlohmann::json;

namespace {

// Listing models must not hold up start-up when nothing is listening.
constexpr auto kListConnectTimeout = std::chrono::milliseconds(1000);
constexpr auto kListReadTimeout = std::chrono::seconds(5);
constexpr auto kChatConnectTimeout = std::chrono::seconds(5);
constexpr auto kChatWriteTimeout = std::chrono::seconds(60);
// The answer comes whole (no streaming), so this bounds one request. A 7-8B
// model on a laptop CPU reads the ~1,500-token prompt at 10-20 tokens/s and
// writes the at most 280 tokens at 3-5 tokens/s: about 4 minutes at worst.
constexpr auto kChatReadTimeout = std::chrono::seconds(300);

// The server's own words about a failed request: error.message / error.type in
// the OpenAI shape, a bare "error" string (LM Studio), or top-level fields (vLLM).
struct ServerError {
  std::string message;
  std::string type;
  std::string code;
};

std::string stringField(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number()) return it->dump();
  return {};
}

ServerError serverError(const std::string& bodyText) {
  ServerError out;
  json j = json::parse(bodyText, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    out.message = text::trimAll(text::prefix(text::sanitize(bodyText), 300));
    return out;
  }
  const json* e = &j;
  if (auto it = j.find("error"); it != j.end()) {
    if (it->is_string()) {
      out.message = it->get<std::string>();
      return out;
    }
    if (it->is_object()) e = &*it;
  }
  out.message = stringField(*e, "message");
  if (out.message.empty()) out.message = stringField(*e, "detail");
  out.type = stringField(*e, "type");
  out.code = stringField(*e, "code");
  return out;
}

bool overflow(int status, const ServerError& e) {
  if (status != 400 && status != 500) return false;
  if (e.type == "exceed_context_size_error" || e.code == "context_length_exceeded") return true;
  static const text::Regex re(
      "context[ _-]?(size|length|window)|maximum context|exceeds the available context|prompt is too long",
      text::Regex::kCaseInsensitive);
  return re.search(e.message);
}

std::string transportFailure(httplib::Error err, const std::string& url) {
  switch (err) {
    case httplib::Error::Connection:
      return "could not connect to the model server at " + url + " (connection refused)";
    case httplib::Error::ConnectionTimeout:
      return "could not connect to the model server at " + url + " (timed out)";
    case httplib::Error::Read:
      return "the model server at " + url + " gave no answer in time or closed the connection";
    case httplib::Error::Write:
      return "could not send the request to the model server at " + url;
    default:
      return "the request to the model server at " + url + " failed (" + httplib::to_string(err) + ")";
  }
}

std::string httpFailure(int status, const ServerError& e) {
  std::string out = "the model server answered HTTP " + std::to_string(status);
  if (!e.message.empty()) out += ": " + e.message;
  return out;
}

}  // namespace

struct ModelServer::Models {
  bool reached = false;
  std::string problem;  // why the list could not be had (empty when reached)
  std::vector<std::string> ids;
};

ModelServer::ModelServer() { configure(kDefaultModelURL, std::nullopt); }

void ModelServer::configure(const std::string& url, const std::optional<std::string>& model) {
  url_ = url;
  model_ = model && !model->empty() ? model : std::nullopt;
  origin_.clear();
  prefix_.clear();
  badURL_.clear();
  static const text::Regex re("^(https?://[^/?#\\s]+)(/[^?#\\s]*)?$", text::Regex::kCaseInsensitive);
  auto m = re.find(url);
  if (!m) {
    badURL_ = "the model server address is not an http:// URL: " + url;
    return;
  }
  origin_ = *m->groups[0];
  std::string path = m->groups[1].value_or("");
  while (!path.empty() && path.back() == '/') path.pop_back();
  if (path.size() >= 3 && path.compare(path.size() - 3, 3, "/v1") == 0) path.resize(path.size() - 3);
  prefix_ = path;
}

ModelServer::Models ModelServer::listModels() const {
  Models out;
  if (!badURL_.empty()) {
    out.problem = badURL_;
    return out;
  }
  httplib::Client cli(origin_);
  cli.set_connection_timeout(kListConnectTimeout);
  cli.set_read_timeout(kListReadTimeout);
  auto res = cli.Get(prefix_ + "/v1/models");
  if (!res) {
    out.problem = res.error() == httplib::Error::Connection || res.error() == httplib::Error::ConnectionTimeout
                      ? "no model server at " + url_
                      : transportFailure(res.error(), url_);
    return out;
  }
  if (res->status == 503) {
    out.problem = "the model server at " + url_ + " is still loading its model";
    return out;
  }
  if (res->status != 200) {
    out.problem = httpFailure(res->status, serverError(res->body));
    return out;
  }
  json j = json::parse(res->body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    out.problem = "the server at " + url_ + " does not speak the chat-completions API";
    return out;
  }
  out.reached = true;
  if (auto data = j.find("data"); data != j.end() && data->is_array()) {
    for (const auto& m : *data) {
      if (m.is_object()) {
        std::string id = stringField(m, "id");
        if (!id.empty()) out.ids.push_back(id);
      }
    }
  }
  return out;
}

std::pair<bool, std::string> ModelServer::availability() {
  Models models = listModels();
  if (!models.reached) return {false, models.problem};
  if (models.ids.empty()) return {false, "no model installed on the model server at " + url_};
  if (model_) {
    for (const auto& id : models.ids) {
      if (id == *model_ || id == *model_ + ":latest") return {true, {}};
    }
    return {false, "the model server at " + url_ + " has no model named " + *model_};
  }
  return {true, {}};
}

ModelReply ModelServer::respond(const std::string& instructions, const std::string& prompt, double temperature,
                                int maxTokens) {
  using Kind = ModelError::Kind;
  if (!badURL_.empty()) return ModelReply::failure(Kind::kOther, badURL_);

  std::optional<std::string> model = model_;
  if (!model) {
    // Servers that host one model ignore the name; the others need one.
    Models models = listModels();
    if (!models.ids.empty()) model = models.ids.front();
  }

  json request = {
      {"messages",
       json::array({{{"role", "system"}, {"content", instructions}}, {{"role", "user"}, {"content", prompt}}})},
      {"temperature", temperature},
      {"max_tokens", maxTokens},
      {"stream", false},
      // Ollama cuts an over-long prompt silently unless told not to; the
      // others refuse by default and ignore the field.
      {"truncate", false},
  };
  if (model) request["model"] = *model;

  httplib::Client cli(origin_);
  cli.set_connection_timeout(kChatConnectTimeout);
  cli.set_write_timeout(kChatWriteTimeout);
  cli.set_read_timeout(kChatReadTimeout);
  auto res = cli.Post(prefix_ + "/v1/chat/completions", request.dump(-1, ' ', false, json::error_handler_t::replace),
                      "application/json");
  if (!res) return ModelReply::failure(Kind::kOther, transportFailure(res.error(), url_));
  if (res->status != 200) {
    ServerError e = serverError(res->body);
    return ModelReply::failure(overflow(res->status, e) ? Kind::kContextWindowExceeded : Kind::kOther,
                               httpFailure(res->status, e));
  }
  json j = json::parse(res->body, nullptr, false);
  if (!j.is_discarded() && j.is_object()) {
    auto choices = j.find("choices");
    if (choices != j.end() && choices->is_array() && !choices->empty() && (*choices)[0].is_object()) {
      auto message = (*choices)[0].find("message");
      if (message != (*choices)[0].end() && message->is_object()) {
        auto content = message->find("content");
        if (content != message->end() && content->is_string()) return ModelReply::answer(content->get<std::string>());
      }
    }
  }
  return ModelReply::failure(Kind::kOther, "the model server's answer held no message");
}
