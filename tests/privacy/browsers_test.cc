#include "core/browsers.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "privacy/privacy.h"
#include "text/text.h"

namespace {

// A name in two rows would identify one of them silently; a name written with
// capitals would never match, since every lookup is lower-cased.
TEST(Browsers, EveryNameIsLowerCaseAndInOneRowOnly) {
  std::map<std::string, std::string> owner;
  for (const Browsers::Browser& b : Browsers::all()) {
    SCOPED_TRACE(std::string(b.bundle));
    EXPECT_TRUE(owner.emplace(text::lower(b.bundle), b.bundle).second);
    for (const auto* list : {&b.aliases, &b.others}) {
      for (std::string_view name : *list) {
        SCOPED_TRACE(std::string(name));
        EXPECT_EQ(text::lower(name), name);
        auto [it, fresh] = owner.emplace(name, b.bundle);
        // A row may list its own bundle, lower-cased, as an alias.
        EXPECT_TRUE(fresh || it->second == b.bundle);
      }
    }
  }
}

TEST(Browsers, EveryNameReadsAsABrowserAndOnlyAliasesBecomeTheBundle) {
  for (const Browsers::Browser& b : Browsers::all()) {
    SCOPED_TRACE(std::string(b.bundle));
    EXPECT_TRUE(Privacy::isBrowser(b.bundle));
    for (std::string_view alias : b.aliases) {
      EXPECT_TRUE(Privacy::isBrowser(alias)) << alias;
      EXPECT_EQ(Browsers::bundleForAlias(alias).value_or("<none>"), b.bundle) << alias;
    }
    for (std::string_view other : b.others) {
      EXPECT_TRUE(Privacy::isBrowser(other)) << other;
      EXPECT_FALSE(Browsers::bundleForAlias(other)) << other;
    }
  }
  EXPECT_FALSE(Browsers::bundleForAlias("thunderbird"));
  EXPECT_FALSE(Privacy::isBrowser("org.mozilla.thunderbird"));
}

TEST(Browsers, ChromiumExecutables) {
  const auto& exes = Browsers::chromiumExecutables();
  for (const char* exe : {"chromium", "chrome", "google-chrome", "msedge", "brave", "vivaldi-bin", "opera"}) {
    EXPECT_TRUE(exes.contains(exe)) << exe;
  }
  EXPECT_FALSE(exes.contains("firefox"));
}

TEST(Browsers, WindowNameLosesTheBrowsersEndingOnly) {
  struct Case {
    const char* name;
    const char* want;
  };
  const Case cases[] = {
      {"Inbox - Google Chrome", "Inbox"},
      {"Inbox - Google Chrome Beta", "Inbox"},
      {"Docs — Mozilla Firefox", "Docs"},
      {"Docs - Microsoft\u200B Edge", "Docs"},
      {"Start — Zen Browser", "Start"},
      // A private window's longer ending marks it as private: kept whole.
      {"New Tab - Chromium (Incognito)", "New Tab - Chromium (Incognito)"},
      {"Docs — Mozilla Firefox Private Browsing", "Docs — Mozilla Firefox Private Browsing"},
      // Nothing but the ending: no title would be left.
      {" - Chromium", " - Chromium"},
      {"Notes - Text Editor", "Notes - Text Editor"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Browsers::withoutTitleEnding(c.name), c.want) << c.name;
}

}  // namespace
