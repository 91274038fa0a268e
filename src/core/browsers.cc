#include "core/browsers.h"

#include <unordered_map>

#include "text/text.h"

namespace Browsers {

const std::vector<Browser>& all() {
  static const std::vector<Browser> rows = {
      {"com.google.Chrome",
       {"google-chrome", "google-chrome-stable", "com.google.chrome", "chrome"},  // chrome: under /opt/google/chrome
       {"google-chrome-unstable"},
       {"chrome", "google-chrome"},
       {" - Google Chrome", " - Google Chrome Dev"}},
      {"com.google.Chrome.beta", {"google-chrome-beta"}, {}, {}, {" - Google Chrome Beta"}},
      {"com.google.Chrome.canary", {}, {}, {}, {}},
      {"org.chromium.Chromium",
       {"chromium", "chromium-browser", "org.chromium.chromium"},
       {},
       {"chromium"},
       {" - Chromium"}},
      {"org.mozilla.firefox",
       {"firefox", "firefox-esr", "firefox-bin", "firefox_firefox", "org.mozilla.firefox"},
       {},
       {},
       {" — Mozilla Firefox", " - Mozilla Firefox"}},
      {"com.microsoft.edgemac",
       {"microsoft-edge", "microsoft-edge-stable", "com.microsoft.edge", "msedge"},
       {"microsoft-edge-beta", "microsoft-edge-dev"},
       {"msedge"},
       {" - Microsoft Edge", " - Microsoft\u200B Edge"}},
      {"com.brave.Browser",
       {"brave-browser", "com.brave.browser", "brave"},
       {"brave-browser-beta"},
       {"brave"},
       {" - Brave"}},
      {"com.vivaldi.Vivaldi",
       {"vivaldi", "vivaldi-stable", "vivaldi-bin", "com.vivaldi.vivaldi"},
       {},
       {"vivaldi-bin"},
       {" - Vivaldi"}},
      {"com.operasoftware.Opera", {"opera", "com.opera.opera"}, {}, {"opera"}, {" - Opera"}},
      {"com.apple.Safari", {}, {}, {}, {}},
      {"com.apple.SafariTechnologyPreview", {}, {}, {}, {}},
      {"company.thebrowser.Browser", {}, {}, {}, {}},  // Arc
      {"ai.perplexity.comet", {}, {}, {}, {}},
      {"com.openai.atlas", {}, {}, {}, {}},
      {"io.gitlab.librewolf-community", {}, {"librewolf"}, {}, {" — LibreWolf"}},
      {"org.gnome.Epiphany", {}, {"epiphany"}, {}, {}},
      {"org.kde.falkon", {}, {"falkon"}, {}, {}},
      {"app.zen_browser.zen", {}, {}, {}, {" — Zen Browser"}},
  };
  return rows;
}

const std::unordered_set<std::string>& names() {
  static const std::unordered_set<std::string> set = [] {
    std::unordered_set<std::string> s;
    for (const Browser& b : all()) {
      s.insert(text::lower(b.bundle));
      for (std::string_view name : b.aliases) s.emplace(name);
      for (std::string_view name : b.others) s.emplace(name);
    }
    return s;
  }();
  return set;
}

std::optional<std::string_view> bundleForAlias(std::string_view lowerName) {
  static const std::unordered_map<std::string_view, std::string_view> map = [] {
    std::unordered_map<std::string_view, std::string_view> m;
    for (const Browser& b : all()) {
      for (std::string_view alias : b.aliases) m.emplace(alias, b.bundle);
    }
    return m;
  }();
  auto it = map.find(lowerName);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

const std::set<std::string>& chromiumExecutables() {
  static const std::set<std::string> set = [] {
    std::set<std::string> s;
    for (const Browser& b : all()) {
      for (std::string_view exe : b.chromiumExecutables) s.emplace(exe);
    }
    return s;
  }();
  return set;
}

std::string_view withoutTitleEnding(std::string_view windowName) {
  for (const Browser& b : all()) {
    for (std::string_view ending : b.titleEndings) {
      if (windowName.size() > ending.size() && windowName.ends_with(ending)) {
        return windowName.substr(0, windowName.size() - ending.size());
      }
    }
  }
  return windowName;
}

bool isAddressBar(std::string_view name) {
  // Lower-cased phrases the bars' names hold: Chromium and the browsers built on
  // it; Firefox and its forks, whose name carries the search engine's.
  static constexpr std::string_view kPhrases[] = {"address and search bar", "enter address", "address bar",
                                                  "address field", "location bar"};
  if (name.empty() || name.size() > 120) return false;
  const std::string lower = text::lower(name);
  for (std::string_view phrase : kPhrases) {
    if (lower.find(phrase) != std::string::npos) return true;
  }
  return false;
}

}  // namespace Browsers
