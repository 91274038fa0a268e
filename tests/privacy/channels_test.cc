// The secret corpus through the scrub entry points of each way text leaves the
// tool: accessibility text (a window's lines, then the entry's excerpt),
// recognised text with a misread character inside the secret, the window title,
// a mail body, and the page address.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <set>

#include "privacy/corpus.h"
#include "privacy/privacy.h"
#include "text/text.h"

namespace {

// The path a window's lines take: scrubbed together, then joined into the excerpt.
std::string throughExcerpt(const std::string& text) {
  return Privacy::scrub(text::join(Privacy::scrubLines(text::splitLines(text)), "\n"));
}

std::string flattened(std::string s) {
  for (char& c : s) {
    if (c == '\n') c = ' ';
  }
  return s;
}

// Formats whose secret can stand in an address path as a single segment.
const std::set<std::string>& addressKinds() {
  static const std::set<std::string> s = {
      "card",     "card-dots", "card-glued", "card-2space", "card-url",   "aws-key",    "aws-temp",    "stripe",
      "whsec",    "gocspx",    "twilio",     "sendgrid",    "github",     "slack",      "google",      "openai",
      "telegram", "jwt",       "jwt-nosig",  "gitlab",      "newrelic",   "square",     "flutterwave", "planetscale",
      "alchemy",  "infracost", "azure-ad",   "discord-bot", "databricks", "doppler",    "linear",      "postman",
      "pulumi",   "atlassian", "vault",      "terraform",   "sentry",     "contentful", "notion",      "figma",
      "brevo",    "ai-key",    "heroku",     "mailchimp",   "grafana",    "rubygems",   "dynatrace",   "ocr-misread"};
  return s;
}

// Formats a misread character is tried on: keys and tokens found by their prefix
// or their label (numbers lose their check digit when misread and are not).
bool misreadable(const corpus::Line& line) {
  for (const char* numeric : {"card", "iban", "account", "ssn", "otp", "private-key", "password-quoted"}) {
    if (line.kind.starts_with(numeric)) return false;
  }
  size_t digits = 0;
  for (char c : line.secret) digits += c >= '0' && c <= '9';
  return line.secret.size() >= 24 && digits * 2 < line.secret.size() &&
         line.secret.find_first_of(" \n\"'") == std::string::npos;
}

corpus::Line withSecret(const corpus::Line& line, const std::string& secret) {
  corpus::Line l = line;
  const size_t at = l.text.find(l.secret);
  l.text = l.text.substr(0, at) + secret + l.text.substr(at + l.secret.size());
  l.secret = secret;
  return l;
}

TEST(ScrubChannels, NoSecretLeavesByAnyChannel) {
  const auto lines = corpus::load(corpus::dir() + "secrets.tsv");
  ASSERT_FALSE(lines.empty());
  const char* misreads[] = {"|", "\u20AC", ",", "\u2014", "'"};
  struct Tally {
    int tried = 0, caught = 0;
  };
  std::map<std::string, Tally> channels;
  size_t n = 0;
  auto check = [&](const char* channel, const corpus::Line& line, const std::string& out) {
    Tally& t = channels[channel];
    ++t.tried;
    const bool ok = corpus::caught(line, out);
    t.caught += ok;
    EXPECT_TRUE(ok) << channel << " (" << line.kind << "): " << line.text << "\n  -> " << out;
  };
  for (const auto& line : lines) {
    check("accessibility", line, throughExcerpt(line.text));
    check("mail body", line, Privacy::scrub(line.text));
    const corpus::Line title =
        withSecret({line.kind, flattened(line.text), flattened(line.secret)}, flattened(line.secret));
    check("title", title, Privacy::scrub(title.text));
    if (misreadable(line)) {
      std::string secret = line.secret;
      secret.replace(secret.size() * 2 / 3, 1, misreads[n++ % std::size(misreads)]);
      const corpus::Line misread = withSecret(line, secret);
      check("recognised", misread, throughExcerpt(misread.text));
    }
    if (addressKinds().count(line.kind) && line.secret.find('\n') == std::string::npos) {
      std::string segment;
      for (char c : line.secret) {
        if (c != ' ') segment += c;
      }
      const corpus::Line address{line.kind, "example.com/p/" + segment + "/view", segment};
      check("url", address, Privacy::scrubUrl(address.text));
    }
  }
  for (const auto& [channel, t] : channels) {
    std::cout << channel << ": " << t.caught << " of " << t.tried << " secrets caught\n";
  }
}

}  // namespace
