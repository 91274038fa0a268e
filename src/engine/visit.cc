#include "engine/visit.h"

#include <algorithm>
#include <cmath>

#include "extract/extractors.h"
#include "privacy/privacy.h"
#include "text/text.h"

int64_t toMillis(double seconds) { return std::llround(seconds * 1000.0); }

Visit Visit::open(std::string app, std::string bundle, std::string title, int64_t startMs) {
  Visit v;
  v.start = startMs;
  v.app = std::move(app);
  v.bundle = std::move(bundle);
  v.title = std::move(title);
  return v;
}

Visit Visit::continuation(int64_t startMs) const {
  Visit v = open(app, bundle, title, startMs);
  v.url = url;
  v.lingerCur = lingerCur;
  v.continued = true;
  return v;
}

void Visit::accrue(double d) {
  dwell += d;
  lingerCur += d;
}

void Visit::markChange(double d) {
  lingerMax = std::max(lingerMax, lingerCur - d);
  lingerCur = 0;
}

double Visit::linger() const { return std::max(lingerMax, lingerCur); }

void Visit::mergeItems(const std::vector<XItem>& fresh) {
  for (const XItem& item : fresh) {
    const std::string key = text::nfc(Extractors::key(item));
    auto same = std::find_if(items.begin(), items.end(),
                             [&](const XItem& old) { return text::nfc(Extractors::key(old)) == key; });
    if (same != items.end()) {
      *same = item;
    } else {
      items.push_back(item);
    }
  }
  if (items.size() > kMaxItems) items.erase(items.begin(), items.end() - static_cast<std::ptrdiff_t>(kMaxItems));
}

bool Visit::qualifies() const {
  if (dwell < kMinDwell) return false;
  return !(continued && dwell < kMinContinuedDwell && lines.empty());
}

nlohmann::json Visit::entry(int64_t endMs) const {
  std::string source;
  for (const std::string& s : sources) source += (source.empty() ? "" : ",") + s;
  nlohmann::json e = {{"t", "entry"},
                      {"start_ms", start},
                      {"end_ms", endMs},
                      {"app", app},
                      {"bundle", bundle},
                      {"title", Privacy::scrub(title.empty() ? "(untitled)" : title)},
                      {"dwell_s", std::llround(dwell)},
                      {"linger_s", std::llround(linger())},
                      {"changes", changes},
                      {"source", source.empty() ? "title" : source},
                      {"cont", continued},
                      // The lines were scrubbed as they came in (each look's as one text).
                      {"excerpt", text::join(lines, "\n")}};
  if (url) e["url"] = Privacy::scrubUrl(*url);
  // Finished, scrubbed among them, when they were extracted.
  std::vector<XItem> finished = Extractors::lastDistinct(items);
  if (!finished.empty()) {
    nlohmann::json list = nlohmann::json::array();
    for (const XItem& item : finished) list.push_back(Extractors::json(item));
    e["items"] = std::move(list);
  }
  return e;
}
