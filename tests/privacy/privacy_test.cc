#include "privacy/privacy.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "text/text.h"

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

namespace {

// Each format of the second layer: what it catches, and look-alikes it leaves.
TEST(Scrub, SecondLayerFormats) {
  const std::pair<std::string, std::string> cases[] = {
      // Card numbers in other separators, with issuer prefix and check digit.
      {"Card: 4012.8888.8888.1881 exp", "Card: [number redacted] exp"},
      {"Visa 4111\u00A01111\u00A01111\u00A01111 ok", "Visa [number redacted] ok"},
      {"Card4242424242424242exp", "Card[number redacted]exp"},
      {"v 4012.8888.8888.1882 x", "v 4012.8888.8888.1882 x"},    // check digit wrong
      {"id 9400.1000.0000.0000 x", "id 9400.1000.0000.0000 x"},  // no card issuer
      {"15.01.2024 16.01.2024", "15.01.2024 16.01.2024"},
      {"USPS 9400100000000000000000", "USPS 9400100000000000000000"},
      // Bank accounts.
      {"to NL91ABNA0417164300 now", "to [number redacted] now"},
      {"IBAN GB82WEST12345698765432", "IBAN [number redacted]"},
      {"GB82WEST12345698765433", "GB82WEST12345698765433"},  // checksum wrong
      {"Account number: 12345678901234567890", "Account number: [number redacted]"},
      {"account 2 of 3", "account 2 of 3"},
      {"Order number 1234567890 confirmed", "Order number 1234567890 confirmed"},
      // Provider keys, also glued by an underscore.
      {"key_AKIAIOSFODNN7EXAMPLE", "key_[key redacted]"},
      {"tmp ASIAY34FZKBOKMUTVV7A end", "tmp [key redacted] end"},
      {"ASIAPACIFICREGIONALS", "ASIAPACIFICREGIONALS"},  // no digit
      {"s whsec_MfKQ9r8GKYqrTwjUPD8ILPZIo2La", "s [key redacted]"},
      {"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", "[key redacted]"},
      {"SK2a0747f6cdc1f6e0c5a5f2b4e1d3c7a9", "[key redacted]"},
      {"SG.ngeVfQFYQlKU0ufo8x5d1A.TwL2iGABf9DHoTf-09kqeF8tA", "[key redacted]"},
      {"bot 123456789:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw4", "bot [key redacted]"},
      {"task-management-framework", "task-management-framework"},
      // Web tokens with an empty signature.
      {"t=eyJhbGciOiJub25lIn0.eyJ1c2VyIjoiYW5uIn0. ok", "t=[token redacted] ok"},
      {"eyJhbGciOiJub25lIn0 alone", "eyJhbGciOiJub25lIn0 alone"},
      // Private-key blocks, whole or with only their end.
      {"a\n-----BEGIN PRIVATE KEY-----\nMIIEvQ\nx3yZ\n-----END PRIVATE KEY-----\nb", "a\n[private key redacted]\nb"},
      {"cut\nx3yZ==\n-----END RSA PRIVATE KEY-----", "cut\n[private key redacted]"},
      {"-----BEGIN PUBLIC KEY-----", "-----BEGIN PUBLIC KEY-----"},
      // Passwords in addresses and after their label.
      {"postgres://app:S3cr3t@db:5432/prod", "postgres://app:[password redacted]@db:5432/prod"},
      {"https://example.com:8080/path", "https://example.com:8080/path"},
      {"password: hunter2!", "password: [password redacted]"},
      {"DB_PASSWORD='Tr0ub4dor'", "DB_PASSWORD=[password redacted]"},
      {"Password:\nXk9#mP2v", "Password:\n[password redacted]"},
      {"Password: ********", "Password: ********"},
      {"def f(password: str) -> bool", "def f(password: str) -> bool"},
      {"password = os.environ[\"X\"]", "password = os.environ[\"X\"]"},
      {"pwd = getpass()", "pwd = getpass()"},
      {"pwd: /home/ann/projects", "pwd: /home/ann/projects"},
      // Keys and tokens told apart from ids only by their label.
      {"X-API-Key: 3f2b8c1e-9d4a-4f6b-8e2c-7a1d5b9c0e3f", "X-API-Key: [key redacted]"},
      {"Authorization: Bearer 9f86d081884c7d659a2feaa0c55ad015", "Authorization: Bearer [key redacted]"},
      {"request 550e8400-e29b-41d4-a716-446655440000", "request 550e8400-e29b-41d4-a716-446655440000"},
      {"sha e3b0c44298fc1c149afbf4c8996fb924", "sha e3b0c44298fc1c149afbf4c8996fb924"},
      {"Secret Santa 2024", "Secret Santa 2024"},
      {"secret-santa-2024-assignments-list", "secret-santa-2024-assignments-list"},
      // One-time codes.
      {"Your verification code is 482913.", "Your verification code is [code redacted]."},
      {"G-739201 is your Google verification code", "[code redacted] is your Google verification code"},
      {"OTP: 908172", "OTP: [code redacted]"},
      {"Error code 1603", "Error code 1603"},
      {"zip code 94103", "zip code 94103"},
      // Social security numbers.
      {"SSN 078-05-1120 ok", "SSN [number redacted] ok"},
      {"social security number: 219 09 9999", "social security number: [number redacted]"},
      {"room 000-12-3456", "room 000-12-3456"},
      {"part 123-45-6789-01", "part 123-45-6789-01"},
      {"2024-01-15", "2024-01-15"},
      // Invisible characters inside a secret; elsewhere they stay.
      {"k sk_live_4eC39Hq\u200BLyjWDarjtT1zdp7dc", "k [key redacted]"},
      {"4111\u200B1111\u200B1111\u200B1111", "[number redacted]"},
      {"zero\u200Bwidth and soft\u00ADhyphen", "zero\u200Bwidth and soft\u00ADhyphen"},
      {"\U0001F468\u200D\U0001F469\u200D\U0001F467 and card 4111 1111 1111 1111",
       "\U0001F468\u200D\U0001F469\u200D\U0001F467 and card [number redacted]"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(Privacy::scrub(in), want);
  }
}

// The four scrubbers run first and unchanged: their outputs are the same with
// and without the second layer wherever the second layer finds nothing.
TEST(Scrub, FirstLayerUnchanged) {
  const char* inputs[] = {"4111 1111 1111 1111",         "card 4111 1111 1111 1111 please",
                          "skateboarding-championships", "AKIAIOSFODNN7EXAMPLE",
                          "12345678901234567890",        "nothing to see here"};
  for (const char* in : inputs) EXPECT_EQ(Privacy::scrub(in), Privacy::scrubFirstLayer(in)) << in;
}

// A text is scrubbed before it is cut, so a secret across the cut leaves nothing.
TEST(Scrub, BeforeCutting) {
  const std::string key = "sk_live_4eC39HqLyjWDarjtT1zdp7dcAbCdEfGhIj";  // 42 characters
  const std::string card = "4111 1111 1111 1111";
  std::string words;
  for (int i = 0; i < 17; ++i) words += "ab ";
  struct Case {
    std::string text;
    int64_t n;
    bool fromEnd;
    std::string want;
  } cases[] = {
      {std::string(20, 'a') + " " + key, 40, false, std::string(20, 'a') + " [key redacted]"},
      {std::string(25, 'a') + " " + card + " end", 30, false, std::string(25, 'a') + " [num"},
      {key + " " + std::string(20, 'b'), 30, true, "redacted] " + std::string(20, 'b')},
      {"short " + key, 100, false, "short " + key},  // fits: scrubbed where it leaves
      {words, 10, false, words.substr(0, 10)},
      {words, 10, true, words.substr(words.size() - 10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.fromEnd ? Privacy::scrubbedSuffix(c.text, c.n) : Privacy::scrubbedPrefix(c.text, c.n), c.want);
  }
  // Without a secret the cut is the plain cut.
  const std::string prose = "Ünïcödé — 東京 🙂 and a long sentence of ordinary words. ";
  std::string longText;
  for (int i = 0; i < 300; ++i) longText += prose;
  EXPECT_EQ(Privacy::scrubbedPrefix(longText, 6000), text::prefix(longText, 6000));
  EXPECT_EQ(Privacy::scrubbedSuffix(longText, 4000), text::suffix(longText, 4000));
}

// A window's lines are scrubbed as one text: a secret split over two nodes goes whole.
TEST(Scrub, SplitNodes) {
  struct Case {
    std::vector<std::string> lines;
    std::vector<std::string> want;
  } cases[] = {
      {{"Card number 4111 1111", "1111 1111", "expires soon"}, {"Card number [number redacted]", "expires soon"}},
      {{"Password:", "Xk9#mP2v", "Sign in"}, {"Password:", "[password redacted]", "Sign in"}},
      {{"-----BEGIN RSA PRIVATE KEY-----", "MIIEpAIBAAKCAQEA3Tz2mr7SZiAMfQyuvBjM9Oi8ZxUw0pZk9T2l5Ivz6sHhP7J2", "x3yZ",
        "-----END RSA PRIVATE KEY-----", "after"},
       {"[private key redacted]", "after"}},
      {{"Ordinary line", "  kept as it was  ", "2024", "2025"},
       {"Ordinary line", "  kept as it was  ", "2024", "2025"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines.empty() ? std::string("(none)") : c.lines[0]);
    EXPECT_EQ(Privacy::scrubLines(c.lines), c.want);
  }
}

// Addresses: tokens in the path leave, ids and numbers stay.
TEST(Scrub, Addresses) {
  const std::pair<std::string, std::string> cases[] = {
      {"hooks.slack.com/services/T00000000/B00000000/XXXXXXXXXXXXXXXXXXXXXXXX",
       "hooks.slack.com/services/[token redacted]"},
      {"discord.com/api/webhooks/123456789012345678/AbCdEfGhIjKlMnOpQrStUvWx-_0123",
       "discord.com/api/webhooks/123456789012345678/[token redacted]"},
      {"app.example.com/reset-password/7f3a9c2e5b8d4f1a6c0e9b2d", "app.example.com/reset-password/[token redacted]"},
      {"api.example.com/v1/eyJhbGciOiJub25lIn0.eyJ1c2VyIjoiYW5uIn0./x", "api.example.com/v1/[token redacted]/x"},
      {"example.com/keys/sk_live_4eC39HqLyjWDarjtT1zdp7dc", "example.com/keys/[key redacted]"},
      // A card number in a path leaves; a number that is no card stays.
      {"example.com/4111111111111111", "example.com/[number redacted]"},
      {"shop.example.com/pay/4242 4242 4242 4242/confirm", "shop.example.com/pay/[number redacted]/confirm"},
      {"example.com/orders/4111111111111112", "example.com/orders/4111111111111112"},
      {"example.com/u/ghp_16C7e42F292c6912E7710c838347Ae178B4a/settings", "example.com/u/[key redacted]/settings"},
      {"hooks.zapier.com/hooks/catch/1234567/abcdef", "hooks.zapier.com/hooks/catch/[token redacted]"},
      {"api.telegram.org/bot5829103746:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw4/sendMessage",
       "api.telegram.org/bot[key redacted]/sendMessage"},
      {"x.com/jack/status/1234567890123456789", "x.com/jack/status/1234567890123456789"},
      {"docs.google.com/spreadsheets/d/1BxiMVs0XRA5nFMdKvBdBZjgmUUqptlbs74OgvE2upms/edit",
       "docs.google.com/spreadsheets/d/1BxiMVs0XRA5nFMdKvBdBZjgmUUqptlbs74OgvE2upms/edit"},
      {"github.com/acme/vesk/commit/3f786850e387550fdab836ed7e6dc881de23be",
       "github.com/acme/vesk/commit/3f786850e387550fdab836ed7e6dc881de23be"},
      {"example.com/blog/how-we-reset-passwords", "example.com/blog/how-we-reset-passwords"},
      {"example.com/invite", "example.com/invite"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(Privacy::scrubUrl(in), want);
  }
}

// Long runs that could make a pattern rescan or backtrack give a result.
TEST(Scrub, LongRunsAgainstEveryPattern) {
  auto rep = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::string inputs[] = {
      "password:" + std::string(100000, ' ') + "x",
      "token " + std::string(100000, ' ') + "x",
      rep("password: ", 10000),
      "-----BEGIN RSA PRIVATE KEY-----\n" + rep("QUJD", 25000),
      rep("QUJD", 25000) + " \n-----END RSA PRIVATE KEY-----",
      rep("1.", 50000),
      rep("1\u00A0", 30000),
      rep("1\n", 50000),
      rep("4111 ", 20000),
      "https://" + std::string(100000, 'a') + ":",
      "https://u:" + std::string(100000, 'p'),
      rep("eyJabcdefghijk.", 6000),
      rep("/reset/", 10000) + std::string(1000, 'a'),
      rep("AKIA", 25000),
      rep("sk_live_", 10000),
      rep("code ", 20000),
      "verification code" + std::string(100000, ' ') + "1234",
      rep("123-45-", 10000),
      rep("GB82 ", 20000),
      rep("account ", 10000) + rep("1 ", 10000),
      rep("a\u200B", 30000),
      std::string(100000, '\t'),
      rep("api_key=", 12000),
      rep("algolia box ", 8000),
      rep("glpat-", 15000),
      rep("ab:cd@", 15000),
      rep("-u a:", 20000),
      "1234567890123456|" + std::string(100000, 'a'),
      // A broken UTF-8 sequence before a secret.
      "AZURE_CLIENT\xDFSECRET=iTL8Q~q2t-~3P_qHx0bZd-I0rrK_I4wejv4a0yuq\n",
      rep("MTIz", 25000) + ".abcdef." + std::string(1000, 'b'),
      rep("x/", 50000),
  };
  for (const auto& in : inputs) {
    SCOPED_TRACE(in.substr(0, 24));
    EXPECT_FALSE(Privacy::scrub(in).empty());
    EXPECT_FALSE(Privacy::scrubUrl(in).empty());
  }
}

}  // namespace

namespace {

// What the scrubber no longer takes for a secret, next to the secrets it still
// takes: references and placeholders, paths, addresses, hashes, book and order
// numbers; a card with two spaces between its groups; a misread key.
TEST(Scrub, ReferencesAndLookAlikes) {
  const std::pair<std::string, std::string> cases[] = {
      {"password = var.db_password", "password = var.db_password"},
      {"password = \"${aws_db_instance.default.password}\"", "password = \"${aws_db_instance.default.password}\""},
      {"api_key: {{ .Values.apiKey }}", "api_key: {{ .Values.apiKey }}"},
      {"token: <your-token-here>", "token: <your-token-here>"},
      {"client_secret = \"xxxxxxxxxxxxxxxxxxxxxxxx\"", "client_secret = \"xxxxxxxxxxxxxxxxxxxxxxxx\""},
      {"snowflake.password=\nsnowflake.account=acme", "snowflake.password=\nsnowflake.account=acme"},
      {"/home/ann/projects/vesk/src/privacy/privacy.cc:212", "/home/ann/projects/vesk/src/privacy/privacy.cc:212"},
      {"https://docs.google.com/document/d/1W7KpQz3RmXy8TnVb2LcHd9FgJs4AeUo6IwNk5ZrYtMq/edit",
       "https://docs.google.com/document/d/1W7KpQz3RmXy8TnVb2LcHd9FgJs4AeUo6IwNk5ZrYtMq/edit"},
      {"commit 9fceb02d0ae598e95dc970b74767f19372d61af8", "commit 9fceb02d0ae598e95dc970b74767f19372d61af8"},
      {"AbstractSingletonProxyFactoryBeanConfigurationPostProcessor",
       "AbstractSingletonProxyFactoryBeanConfigurationPostProcessor"},
      {"ISBN 978-0-306-40615-7", "ISBN 978-0-306-40615-7"},
      {"order 112-4839201-5532817", "order 112-4839201-5532817"},
      // Still secrets.
      {"key " + std::string(20, 'a') + "Zq9" + std::string(20, 'b'), "key [blob redacted]"},
      {"password = hunter2!", "password = [password redacted]"},
      {"Checkout 4111  1111  1111  1111 - Firefox", "Checkout [number redacted] - Firefox"},
      {"The admin passphrase is 'blue-otter-fox'.", "The admin passphrase is [password redacted]."},
      {"curl -u admin:S3cur3P4ss https://x", "curl -u admin:[password redacted] https://x"},
      {"Authorization: Basic YWRtaW46c2VjcmV0MTIz", "Authorization: Basic [password redacted]"},
      {"algolia_api_key = 2c39f1a8b7e6d5c4b3a2918f7e6d5c4b", "algolia_api_key = [key redacted]"},
      {"tok ghp_16C7e42F292c6912E77|0c838347Ae178B4a end", "tok [key redacted] end"},
      {"OPENAI_API_KEY=sk-proj-Ab3dEf6hIj9kLm2nOp5q\u20ACRs8tUv1wXy4z", "OPENAI_API_KEY=[key redacted]"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(Privacy::scrub(in), want);
  }
}

}  // namespace
