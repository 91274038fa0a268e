#include "extract/fixtures.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "extract/extractors.h"
#include "text/json_depth.h"
#include "text/text.h"

namespace ExtractFixtures {
namespace {

using Json = nlohmann::ordered_json;

// Verdicts go straight out: the process may end with _exit right after the run.
void print(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// The fixture's top-level object, or absent with `why` naming what is wrong
// beyond plain unreadability (empty when there is nothing more to say).
std::optional<Json> load(const std::string& path, std::string& why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  const std::string body = ss.str();
  // Deeper documents would be walked, copied and printed recursively.
  if (text::nestsDeeperThan(body, text::kMaxJsonDepth)) {
    why = "nested deeper than " + std::to_string(text::kMaxJsonDepth) + " levels";
    return std::nullopt;
  }
  Json j = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

std::string str(const Json& j, const char* k, std::string fallback = {}) {
  auto it = j.find(k);
  return it != j.end() && it->is_string() ? it->get<std::string>() : fallback;
}

std::optional<std::string> optStr(const Json& j, const char* k) {
  auto it = j.find(k);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// An array whose every element is an object, or nothing.
const Json* objects(const Json& j, const char* k) {
  auto it = j.find(k);
  if (it == j.end() || !it->is_array()) return nullptr;
  for (const auto& e : *it) {
    if (!e.is_object()) return nullptr;
  }
  return &*it;
}

XContext context(const Json& f) {
  XContext c;
  c.app = str(f, "app");
  c.bundle = str(f, "bundle");
  c.title = str(f, "title");
  c.url = optStr(f, "url");
  c.rawURL = optStr(f, "raw_url");
  if (const Json* nodes = objects(f, "nodes")) {
    for (const auto& n : *nodes) c.nodes.push_back({str(n, "role", "AXStaticText"), str(n, "text"), 0});
  }
  return c;
}

// Plain text form: strings bare, everything else as JSON.
std::string plain(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string fieldText(const nlohmann::json& item, const std::string& field) {
  auto it = item.find(field);
  return it != item.end() && it->is_string() ? it->get<std::string>() : "nil";
}

bool contains(std::string_view haystack, std::string_view needle) {
  return text::nfc(text::lower(haystack)).find(text::nfc(text::lower(needle))) != std::string::npos;
}

std::vector<std::string> check(const Json& f) {
  static constexpr std::string_view kContain = "_contain";
  const XContext ctx = context(f);
  const std::vector<XItem> items = Extractors::extract(ctx);
  const Json* expect = objects(f, "expect");
  const size_t want = expect ? expect->size() : 0;

  std::vector<std::string> fails;
  if (items.size() != want) {
    nlohmann::json got = nlohmann::json::array();
    for (const auto& it : items) got.push_back(Extractors::json(it));
    fails.push_back("expected " + std::to_string(want) + " items, got " + std::to_string(items.size()) + ": " +
                    got.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  for (size_t i = 0; i < std::min(items.size(), want); ++i) {
    const nlohmann::json obj = Extractors::json(items[i]);
    for (const auto& [k, v] : (*expect)[i].items()) {
      const std::string key = k;
      if (key.size() > kContain.size() && key.ends_with(kContain)) {
        const std::string field = key.substr(0, key.size() - kContain.size());
        auto it = obj.find(field);
        const std::string have = it != obj.end() ? it->get<std::string>() : "";
        const std::string need = v.is_string() ? v.get<std::string>() : "";
        if (!contains(have, need)) fails.push_back(field + " lacks " + plain(v) + ": " + fieldText(obj, field));
        continue;
      }
      auto it = obj.find(key);
      const bool ok = v.is_string() ? it != obj.end() && text::equivalent(it->get<std::string>(), v.get<std::string>())
                                    : it == obj.end();
      if (!ok) fails.push_back(key + ": want " + plain(v) + ", got " + fieldText(obj, key));
    }
    if (text::length(items[i].snippet) > 280) fails.push_back("snippet over 280");
  }
  if (auto r = optStr(f, "reader")) {
    const std::string_view got = Extractors::name(Extractors::reader(ctx));
    if (*r != got) fails.push_back("reader: want " + *r + ", got " + std::string(got));
  }
  return fails;
}

}  // namespace

int run(const std::vector<std::string>& paths) {
  int failed = 0;
  for (const auto& path : paths) {
    std::string why;
    const auto f = load(path, why);
    if (!f) {
      print("FAIL " + path + ": unreadable" + (why.empty() ? "" : " (" + why + ")"));
      ++failed;
      continue;
    }
    const auto fails = check(*f);
    if (fails.empty()) {
      print("ok   " + path);
      continue;
    }
    print("FAIL " + path + "\n  " + text::join(fails, "\n  "));
    ++failed;
  }
  return failed;
}

}  // namespace ExtractFixtures
