#include "privacy/privacy.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(NeverLog, Rules) {
  struct Case {
    const char* bundle;
    const char* name;
    std::vector<std::string> extra;
    bool want;
  };
  const Case cases[] = {
      {"TECHNOLOGY.BRIGHTFEN.VESK.agent", "Anything", {}, true},
      {"technology.brightfen.vesk", "", {}, true},
      {"com.example.app", "Vesk", {}, true},
      {"com.example.app", "Vesky", {}, false},
      {"com.example.app", "Vesk Notes", {}, true},
      {"com.apple.SecurityAgent", "", {}, true},
      {"com.siber.RoboForm", "", {}, true},
      {"", "1Password 7", {}, true},
      {"", "Keeper Password Manager", {}, true},
      {"com.example.kp", "KeePassXC", {}, false},
      {"", "keepass 2", {}, true},
      {"", "authyx", {}, false},
      {"", "Keychain Access", {}, true},
      {"com.tinyspeck.slackmacgap", "Slack", {"slack"}, true},
      {"slack", "Other", {"slack"}, true},
      {"com.tinyspeck.slackmacgap", "Chat", {"slack"}, false},
      {"com.tinyspeck.slackmacgap", "Whatever", {"com.tinyspeck.slackmacgap"}, true},
      {"com.example.app", "Slack", {"Slack"}, false},  // entries are compared as given
      {"", "", {""}, false},
      {"", "", {}, false},
      // Linux identities of the same password managers and prompts.
      {"org.keepassxc.KeePassXC", "KeePassXC", {}, true},
      {"keepassxc", "KeePassXC", {}, true},
      {"Bitwarden", "Bitwarden", {}, true},
      {"gcr-prompter", "", {}, true},
      {"org.kde.polkit-kde-authentication-agent-1", "", {}, true},
      {"org.mozilla.firefox", "Firefox", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.bundle) + " / " + c.name);
    EXPECT_EQ(Privacy::isNeverLog(c.bundle, c.name, c.extra), c.want);
  }
}

TEST(PrivateTitle, Markers) {
  const std::pair<const char*, bool> cases[] = {
      {"New Incognito Tab", true},
      {"InPrivate - Microsoft Edge", true},
      {"Notes (Private)", true},
      {"Mozilla Firefox Private Browsing", true},
      {"Private Window — Safari", true},
      {"Privacy policy", false},
      {"", false},
      {"INCOGNITO", true},
  };
  for (const auto& [title, want] : cases) {
    SCOPED_TRACE(title);
    EXPECT_EQ(Privacy::isPrivateTitle(title), want);
  }
}

TEST(ProtectedVideo, BundlesAndTitles) {
  struct Case {
    const char* bundle;
    const char* title;
    bool want;
  };
  const Case cases[] = {
      {"com.netflix.Netflix", "", true},
      {"com.netflix.Netflix", "Anything at all", true},
      {"com.google.chrome", "Disney+ Home", true},
      {"com.google.chrome", "Peacock TV", true},
      {"org.mozilla.firefox", "Watch on NETFLIX", true},
      {"com.google.chrome", "zee", false},
      {"com.apple.finder", "Documents", false},
      {"spotify", "Daily Mix", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.bundle) + " / " + c.title);
    EXPECT_EQ(Privacy::isProtectedVideo(c.bundle, c.title), c.want);
  }
}

TEST(Tables, BrowsersAndChromeLabels) {
  for (const char* b : {"com.google.chrome", "com.apple.safari", "com.openai.atlas", "chromium", "firefox",
                        "firefox-esr", "google-chrome", "microsoft-edge", "brave-browser", "vivaldi", "opera"}) {
    SCOPED_TRACE(b);
    EXPECT_TRUE(Privacy::browserBundles().count(b));
  }
  EXPECT_TRUE(Privacy::isBrowser("Com.Google.Chrome"));
  EXPECT_FALSE(Privacy::isBrowser("com.tinyspeck.slackmacgap"));
  EXPECT_EQ(Privacy::privateChromeLabels().size(), 5u);
  EXPECT_TRUE(Privacy::privateChromeLabels().count("private browsing"));
  EXPECT_FALSE(Privacy::privateChromeLabels().count("private browsing window"));
}

TEST(Scrub, Patterns) {
  const std::pair<std::string, std::string> cases[] = {
      {"4111 1111 1111 1111", "[number redacted]"},
      {"call 555-1234 now", "call 555-1234 now"},
      {"card 4111 1111 1111 1111 please", "card [number redacted]please"},
      {"card 4111 1111 1111 1111 .", "card [number redacted] ."},
      {"4111-1111-1111-1111", "[number redacted]"},
      {"12345678901234567890", "12345678901234567890"},
      {std::string(40, '7'), "[blob redacted]"},
      {"skateboarding-championships", "[key redacted]"},
      {"key sk-live_abcdefghijklmnop1234 end", "key [key redacted] end"},
      {"AKIAIOSFODNN7EXAMPLE", "[key redacted]"},
      {"AIzaSyA1234567890abcdefghijklmno", "[key redacted]"},
      {"xoxb-123456789012-abcdefghijkl", "[key redacted]"},
      {"Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U",
       "Bearer [token redacted]"},
      {"hash " + std::string(30, 'a') + "+/" + std::string(10, 'b') + "== end", "hash [blob redacted] end"},
      {"a long sk" + std::string(60, 'x') + " key", "a long [key redacted] key"},
      {"nothing to see here", "nothing to see here"},
      {"", ""},
      {"skip this", "skip this"},
      {"line one 4111 1111 1111 1111\nline two", "line one [number redacted]\nline two"},
      {"Ünïcödé — 東京 🙂", "Ünïcödé — 東京 🙂"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(Privacy::scrub(in), want);
  }
}

TEST(Scrub, SharedAcrossThreads) {
  std::vector<std::thread> ts;
  std::vector<std::string> out(8);
  for (size_t i = 0; i < out.size(); ++i) {
    ts.emplace_back([&, i] { out[i] = Privacy::scrub("id 4111 1111 1111 1111 and ghp_abcdefghijklmnopqrstuvwxyz"); });
  }
  for (auto& t : ts) t.join();
  for (const auto& s : out) EXPECT_EQ(s, "id [number redacted]and [key redacted]");
}

TEST(Scrub, HugeAndOddTextGivesAResult) {
  const std::string inputs[] = {
      std::string(100000, 'a'),
      std::string(100000, '1'),
      [] {
        std::string s;
        for (int i = 0; i < 25000; ++i) s += "1 2-";
        return s;
      }(),
      [] {
        std::string s;
        for (int i = 0; i < 20000; ++i) s += "\xCC\x81";  // combining acute accents alone
        return s;
      }(),
      [] {
        std::string s;
        for (int i = 0; i < 10000; ++i) s += "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB";  // ZWJ emoji
        return s;
      }(),
      [] {
        std::string s;
        for (int i = 0; i < 10000; ++i) s += "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D ";  // Hebrew words
        return s;
      }(),
  };
  for (const auto& in : inputs) {
    SCOPED_TRACE(in.substr(0, 16));
    std::string out = Privacy::scrub(in);
    EXPECT_FALSE(out.empty());
  }
}

}  // namespace
