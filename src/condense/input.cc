// The platform-neutral half of condensation: entries from the command, their
// log lines, the budgeted body, answer cleaning and name counting.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <map>
#include <mutex>
#include <set>

#include "condense/condense.h"
#include "text/text.h"

namespace Condense {
namespace {

using nlohmann::json;

// Truncates toward zero; values beyond the 64-bit range are clamped, NaN is 0.
int64_t truncateToInt64(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

std::optional<int64_t> jsonInt64(const json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                          : static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) return truncateToInt64(v.get<double>());
  return std::nullopt;
}

std::optional<double> jsonDouble(const json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_number_unsigned()) return static_cast<double>(v.get<uint64_t>());
  if (v.is_number_integer()) return static_cast<double>(v.get<int64_t>());
  if (v.is_number_float()) return v.get<double>();
  return std::nullopt;
}

std::string jsonString(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return text::sanitize(it->get_ref<const std::string&>());
}

template <typename T, typename F>
T numberOr(const json& object, const char* key, F read) {
  auto it = object.find(key);
  if (it == object.end()) return T{};
  return read(*it).value_or(T{});
}

std::string replaceLineFeeds(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '\n') {
      out += " / ";
    } else {
      out += c;
    }
  }
  return out;
}

std::vector<std::string> splitAtLineFeeds(const std::string& s) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t nl = s.find('\n', start);
    if (nl == std::string::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
}

double orderKey(double d) { return std::isnan(d) ? 0 : d; }

std::vector<std::string> ranked(const std::map<std::string, std::pair<std::string, int>>& counts) {
  // Keys are NFC forms; UTF-8 byte order is code-point order.
  std::vector<std::pair<std::string, std::pair<std::string, int>>> all(counts.begin(), counts.end());
  std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
    if (a.second.second != b.second.second) return a.second.second > b.second.second;
    return a.first < b.first;
  });
  std::vector<std::string> out;
  for (size_t i = 0; i < all.size() && i < 12; ++i) out.push_back(all[i].second.first);
  return out;
}

}  // namespace

CEntry entryFromJson(const json& entry) {
  CEntry e;
  if (!entry.is_object()) return e;
  e.startMs = numberOr<int64_t>(entry, "start_ms", jsonInt64);
  e.dwell = numberOr<double>(entry, "dwell_s", jsonDouble);
  e.linger = numberOr<double>(entry, "linger_s", jsonDouble);
  e.app = jsonString(entry, "app");
  e.title = jsonString(entry, "title");
  e.excerpt = jsonString(entry, "excerpt");
  return e;
}

std::vector<CEntry> entriesFromJson(const json& entries) {
  std::vector<CEntry> out;
  if (!entries.is_array()) return out;
  for (const auto& e : entries) {
    if (!e.is_object()) return {};
    out.push_back(entryFromJson(e));
  }
  return out;
}

std::string clock(double secondsSinceEpoch) {
  static std::once_flag zone;
  std::call_once(zone, [] { tzset(); });
  double s = std::isfinite(secondsSinceEpoch) ? std::floor(secondsSinceEpoch) : 0;
  // Far beyond any real date; keeps the conversion to time_t defined.
  s = std::clamp(s, -1e15, 1e15);
  time_t t = static_cast<time_t>(s);
  struct tm local {};
  if (localtime_r(&t, &local) == nullptr) return "00:00:00";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  return buf;
}

std::string line(const CEntry& entry, int64_t excerptChars) {
  std::string out = "[";
  out += clock(static_cast<double>(entry.startMs) / 1000.0);
  out += "] ";
  out += entry.app;
  out += " \u2014 \"";
  out += entry.title;
  out += "\" (";
  out += std::to_string(truncateToInt64(entry.dwell));
  out += "s, lingered ";
  out += std::to_string(truncateToInt64(entry.linger));
  out += "s) :: ";
  out += text::prefix(replaceLineFeeds(entry.excerpt), excerptChars);
  return out;
}

std::string body(const std::vector<CEntry>& entries, int64_t budget) {
  if (entries.empty()) return {};
  // 600, 420, 294, 205, 143, 100, 70: each seven tenths of the last, while above 60.
  for (int64_t limit = 600; limit > 60; limit = limit * 7 / 10) {
    std::vector<std::string> lines;
    lines.reserve(entries.size());
    for (const auto& e : entries) lines.push_back(line(e, limit));
    std::string joined = text::join(lines, "\n");
    if (text::length(joined) <= budget) return joined;
  }

  // Nothing fits: keep the entries the user dwelt on longest, in time order.
  struct Rendered {
    const CEntry* entry;
    std::string text;
    int64_t chars;
  };
  std::vector<Rendered> kept;
  kept.reserve(entries.size());
  for (const auto& e : entries) {
    std::string l = line(e, 60);
    int64_t n = text::length(l);
    kept.push_back({&e, std::move(l), n});
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Rendered& a, const Rendered& b) {
    return orderKey(a.entry->dwell) > orderKey(b.entry->dwell);
  });
  int64_t total = 0;
  for (const auto& r : kept) total += r.chars + 1;
  while (kept.size() > 1 && total > budget) {
    total -= kept.back().chars + 1;
    kept.pop_back();
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Rendered& a, const Rendered& b) { return a.entry->startMs < b.entry->startMs; });
  std::vector<std::string> lines;
  for (auto& r : kept) lines.push_back(std::move(r.text));
  return text::join(lines, "\n");
}

std::string unloop(const std::string& input) {
  std::vector<std::string> kept;
  std::set<std::string> seen;
  for (auto& l : splitAtLineFeeds(text::trimAll(input))) {
    std::string key = text::trim(l);
    if (!key.empty()) {
      if (!seen.insert(text::nfc(key)).second) break;
    }
    kept.push_back(std::move(l));
  }
  return text::join(kept, "\n");
}

std::pair<std::vector<std::string>, std::vector<std::string>> names(const std::vector<CEntry>& entries,
                                                                    const NameTagger& tagger) {
  // NFC key -> (the first spelling seen, count)
  std::map<std::string, std::pair<std::string, int>> people, orgs;
  for (const auto& e : entries) {
    if (e.excerpt.empty()) continue;
    for (const auto& name : tagger.tag(e.excerpt)) {
      auto* counts = name.kind == NameKind::kPerson ? &people : name.kind == NameKind::kOrganization ? &orgs : nullptr;
      if (counts == nullptr) continue;
      int64_t n = text::length(name.text);
      if (n < 3 || n > 40) continue;
      auto [it, fresh] = counts->try_emplace(text::nfc(name.text), name.text, 0);
      ++it->second.second;
    }
  }
  return {ranked(people), ranked(orgs)};
}

std::vector<std::string> readingList(const std::string& answer) {
  std::vector<std::string> out;
  for (const auto& raw : splitAtLineFeeds(unloop(answer))) {
    std::string l = text::trim(raw);
    if (l.rfind("- ", 0) != 0) continue;
    std::string low = text::lower(l);
    if (low.find("list up to") != std::string::npos || low.find("most seconds of attention") != std::string::npos) {
      continue;
    }
    out.push_back(l.substr(2));
    if (out.size() == 5) break;
  }
  return out;
}

}  // namespace Condense
