#include "journal/web.h"

#include <httplib.h>

#include <chrono>
#include <cstring>

#include "journal/journal.h"
#include "journal/store.h"
#include "web_assets.h"

using nlohmann::json;

namespace journal {
namespace {

constexpr const char* kCookie = "vesk_journal";
constexpr size_t kMaxBody = 64 * 1024;

void sendJson(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json; charset=utf-8");
}

std::string cookieValue(const httplib::Request& req, const std::string& name) {
  std::string header = req.get_header_value("Cookie");
  size_t pos = 0;
  while (pos < header.size()) {
    size_t end = header.find(';', pos);
    if (end == std::string::npos) end = header.size();
    std::string part = header.substr(pos, end - pos);
    size_t b = part.find_first_not_of(' ');
    if (b != std::string::npos) part = part.substr(b);
    if (part.size() > name.size() && part.compare(0, name.size(), name) == 0 && part[name.size()] == '=') {
      return part.substr(name.size() + 1);
    }
    pos = end + 1;
  }
  return "";
}

int64_t param(const httplib::Request& req, const char* name, int64_t fallback) {
  if (!req.has_param(name)) return fallback;
  const std::string v = req.get_param_value(name);
  try {
    size_t used = 0;
    long long n = std::stoll(v, &used);
    return used == v.size() ? n : fallback;
  } catch (...) {
    return fallback;
  }
}

}  // namespace

bool sameSecret(const std::string& a, const std::string& b) {
  // The key's length is no secret (always 64 hex digits); its bytes are.
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

Web::Web(Journal& journal, Store& store, std::string secret)
    : journal_(journal), store_(store), secret_(std::move(secret)), server_(std::make_unique<httplib::Server>()) {}

Web::~Web() = default;

int Web::bind(int port) {
  server_->set_payload_max_length(kMaxBody);
  server_->set_read_timeout(10, 0);
  server_->set_keep_alive_max_count(100);
  // The page may load only its own files and talk only to its own origin.
  server_->set_default_headers({
      {"Content-Security-Policy",
       "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
       "base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
      {"X-Content-Type-Options", "nosniff"},
      {"X-Frame-Options", "DENY"},
      {"Referrer-Policy", "no-referrer"},
      {"Cache-Control", "no-store"},
      {"Cross-Origin-Opener-Policy", "same-origin"},
      {"Cross-Origin-Resource-Policy", "same-origin"},
  });
  int bound =
      port == 0 ? server_->bind_to_any_port("127.0.0.1") : (server_->bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound < 0) return -1;
  port_ = bound;
  routes();
  return port_;
}

void Web::listen() { server_->listen_after_bind(); }

void Web::stop() { server_->stop(); }

void Web::routes() {
  const std::string p = std::to_string(port_);
  const std::vector<std::string> hosts = {"127.0.0.1:" + p, "localhost:" + p};

  server_->set_pre_routing_handler([this, hosts](const httplib::Request& req, httplib::Response& res) {
    using R = httplib::Server::HandlerResponse;
    // A page of another site that resolves its own name to 127.0.0.1 (DNS
    // rebinding) sends its own name as Host.
    const std::string host = req.get_header_value("Host");
    if (std::find(hosts.begin(), hosts.end(), host) == hosts.end()) {
      sendJson(res, 421, {{"error", "this journal answers only at http://127.0.0.1:" + std::to_string(port_)}});
      return R::Handled;
    }
    // Another site's page may not send requests here, and a change must come
    // from the journal's own page.
    const std::string origin = req.get_header_value("Origin");
    bool ownOrigin = origin == "http://" + host;
    bool changes = req.method != "GET" && req.method != "HEAD";
    if ((!origin.empty() && !ownOrigin) || (changes && !ownOrigin)) {
      sendJson(res, 403, {{"error", "requests from another origin are refused"}});
      return R::Handled;
    }
    // The key, given once in the address, becomes a cookie; the address is
    // then cleaned of it.
    if (req.path == "/" && req.has_param("key")) {
      if (!sameSecret(req.get_param_value("key"), secret_)) {
        sendJson(res, 401, {{"error", "wrong key"}});
        return R::Handled;
      }
      res.set_header("Set-Cookie", std::string(kCookie) + "=" + secret_ + "; Path=/; HttpOnly; SameSite=Strict");
      res.set_redirect("/", 303);
      return R::Handled;
    }
    if (!sameSecret(cookieValue(req, kCookie), secret_)) {
      if (req.path.rfind("/api/", 0) == 0) {
        sendJson(res, 401, {{"error", "no key: open the address vesk-journal printed when it started"}});
      } else {
        res.status = 401;
        res.set_content("Open the address vesk-journal printed when it started: it carries the key to this page.\n",
                        "text/plain; charset=utf-8");
      }
      return R::Handled;
    }
    if (changes && req.get_header_value("Content-Type").rfind("application/json", 0) != 0) {
      sendJson(res, 415, {{"error", "send JSON"}});
      return R::Handled;
    }
    return R::Unhandled;
  });

  for (const auto& asset : webAssets()) {
    std::string path = std::string(asset.path) == "/index.html" ? "/" : std::string(asset.path);
    server_->Get(path, [&asset](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(asset.data, asset.size), asset.type);
    });
  }

  auto parse = [](const httplib::Request& req, json* out) {
    *out = json::parse(req.body, nullptr, false);
    return !out->is_discarded() && out->is_object();
  };
  auto post = [this, parse](const char* path, std::function<Reply(const json&)> act) {
    server_->Post(path, [parse, act](const httplib::Request& req, httplib::Response& res) {
      json body;
      if (!parse(req, &body)) {
        sendJson(res, 400, {{"error", "the body is not a JSON object"}});
        return;
      }
      Reply r = act(body);
      sendJson(res, r.status, r.body);
    });
  };

  server_->Get("/api/status",
               [this](const httplib::Request&, httplib::Response& res) { sendJson(res, 200, journal_.status()); });
  server_->Get("/api/settings",
               [this](const httplib::Request&, httplib::Response& res) { sendJson(res, 200, journal_.settings()); });
  server_->Get("/api/apps",
               [this](const httplib::Request&, httplib::Response& res) { sendJson(res, 200, store_.apps()); });
  server_->Get("/api/entries", [this](const httplib::Request& req, httplib::Response& res) {
    int64_t from = param(req, "from", -1), to = param(req, "to", -1);
    if (from < 0 || to <= from) {
      sendJson(res, 400, {{"error", "give from and to, in milliseconds"}});
      return;
    }
    json out{{"entries", store_.entries(from, to)}};
    if (req.has_param("day")) {
      if (auto s = store_.summary(req.get_param_value("day"))) out["summary"] = *s;
    }
    sendJson(res, 200, out);
  });
  server_->Get("/api/search", [this](const httplib::Request& req, httplib::Response& res) {
    SearchQuery q;
    q.text = req.get_param_value("q");
    q.app = req.get_param_value("app");
    q.fromMs = param(req, "from", 0);
    q.toMs = param(req, "to", INT64_MAX);
    q.limit = static_cast<int>(std::clamp<int64_t>(param(req, "limit", 50), 1, 500));
    auto started = std::chrono::steady_clock::now();
    json results = store_.search(q);
    auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    sendJson(res, 200, {{"results", results}, {"ms", ms}});
  });
  post("/api/settings", [this](const json& b) { return journal_.changeSettings(b); });
  post("/api/summarise", [this](const json& b) { return journal_.summarise(b); });
  post("/api/forget", [this](const json& b) { return journal_.forget(b); });
  post("/api/screencast", [this](const json&) { return journal_.screencast(); });
  post("/api/check", [this](const json&) { return journal_.check(); });
}

}  // namespace journal
