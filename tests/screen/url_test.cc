#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "screen/url.h"

namespace {

struct Case {
  const char* url;
  std::optional<std::string> clean;
  std::optional<std::string> raw;
};

TEST(URLTest, ShortAndLongForms) {
  const Case cases[] = {
      {"https://mail.google.com/mail/u/0/#inbox/FMfcgzQXJ", "mail.google.com/mail/u/0",
       "mail.google.com/mail/u/0/#inbox/FMfcgzQXJ"},
      {"https://user:pw@example.com:8080/a%20b/c?x=1&y=2#top", "example.com/a b/c", "example.com:8080/a%20b/c#top"},
      {"http://example.com", "example.com", "example.com"},
      {"http://example.com/", "example.com/", "example.com/"},
      {"http://example.com/docs/", "example.com/docs", "example.com/docs/"},
      {"http://example.com/?q=only", "example.com/", "example.com/"},
      {"http://example.com/#", "example.com/", "example.com/#"},
      {"http://[::1]:3000/x", "::1/x", "[::1]:3000/x"},
      {"file:///Users/me/Annual%20report.pdf", "file://\u2026/Annual report.pdf", std::nullopt},
      {"file:///Users/me/folder/", "file://\u2026/folder", std::nullopt},
      {"FILE:///x.txt", "file://\u2026/x.txt", std::nullopt},
      {"about:blank", std::nullopt, std::nullopt},
      {"mailto:someone@example.com", std::nullopt, std::nullopt},
      {"not a url at all", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"https://example.com/caf\u00e9 menu", "example.com/caf\u00e9 menu", "example.com/caf%C3%A9%20menu"},
      {"https://example.com/%FF", "example.com/\uFFFD", "example.com/%FF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(AX::cleanURL(c.url), c.clean);
    EXPECT_EQ(AX::withFragment(c.url), c.raw);
  }
}

TEST(URLTest, LongPathsAreCutAt80Characters) {
  std::string path = "/";
  for (int i = 0; i < 85; ++i) path += "\u00e9";  // one character, two bytes
  auto clean = AX::cleanURL("https://h.example" + path);
  ASSERT_TRUE(clean);
  EXPECT_EQ(*clean, "h.example/" + std::string(path.substr(1, 79 * 2)) + "\u2026");

  std::string exact = "/" + std::string(79, 'p');  // 80 characters: kept whole
  EXPECT_EQ(AX::cleanURL("https://h.example" + exact), "h.example" + exact);
}

// What an address bar shows, read back as an address; words being typed are none.
TEST(URLTest, AddressFromTheBar) {
  struct Bar {
    const char* shown;
    std::optional<std::string> address;
  };
  const Bar cases[] = {
      {"news.example.org/tides", "http://news.example.org/tides"},
      {"  news.example.org/tides?id=7#top ", "http://news.example.org/tides?id=7#top"},
      {"https://mail.example.com/inbox", "https://mail.example.com/inbox"},
      {"localhost:8000/board", "http://localhost:8000/board"},
      {"localhost", "http://localhost"},
      {"intranet:8080", "http://intranet:8080"},
      {"192.168.1.20/admin", "http://192.168.1.20/admin"},
      {"/home/ann/report.html", "file:///home/ann/report.html"},
      {"file:///home/ann/report.html", "file:///home/ann/report.html"},
      {"harbour", std::nullopt},
      {"harbour crane news", std::nullopt},
      {"news.example.org/a b", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const Bar& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(AX::addressFromBar(c.shown), c.address);
  }
}

TEST(URLTest, AnApplicationsOwnInterfaceIsNoPage) {
  const std::pair<const char*, bool> cases[] = {
      {"chrome://chat/content/conv.html", true},
      {"CHROME://messenger/content/messenger.xhtml", true},
      {"about:blank", true},
      {"resource://gre/res/ua.css", true},
      {"moz-extension://4d2c/page.html", true},
      {"https://example.org/chrome/page", false},
      {"file:///home/ann/report.html", false},
      {"app.example.org/notes", false},
      {"", false},
  };
  for (const auto& [url, own] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(AX::isOwnInterface(url), own);
  }
}

}  // namespace
