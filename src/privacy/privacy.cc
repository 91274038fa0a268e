#include "privacy/privacy.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "text/regex.h"
#include "text/text.h"

namespace Privacy {
namespace {

using Set = std::unordered_set<std::string>;
using List = std::vector<std::string>;

template <size_t N>
Set merged(std::initializer_list<const char*> a, const char* const (&b)[N]) {
  Set s;
  for (const char* x : a) s.emplace(x);
  for (const char* x : b) s.emplace(x);
  return s;
}

// ---------------------------------------------------------------------------
// Linux identities. The macOS tables below stay as they are; these are the same
// applications as they identify themselves on a Linux desktop (X11 WM_CLASS,
// desktop-file ids and Flatpak/Snap application ids, all lower-cased), merged
// into the lookups that use them.

// Password managers, keyrings and authentication prompts.
constexpr const char* kLinuxPasswordIds[] = {"keepassxc",
                                             "keepass2",
                                             "keepass",
                                             "bitwarden",
                                             "com.bitwarden.desktop",
                                             "1password",
                                             "enpass",
                                             "nordpass",
                                             "proton-pass",
                                             "me.proton.pass",
                                             "roboform",
                                             "authy",
                                             "com.authy.authy",
                                             "org.gnome.seahorse.application",
                                             "seahorse",
                                             "org.gnome.world.secrets",
                                             "secrets",
                                             "kwalletmanager5",
                                             "org.kde.kwalletmanager5",
                                             "kwalletmanager",
                                             "org.kde.kwalletmanager",
                                             "gcr-prompter",
                                             "org.gnome.keyring.systemprompter",
                                             "polkit-gnome-authentication-agent-1",
                                             "polkit-kde-authentication-agent-1",
                                             "org.kde.polkit-kde-authentication-agent-1",
                                             "lxpolkit",
                                             "mate-polkit",
                                             "polkit-mate-authentication-agent-1",
                                             "xfce-polkit",
                                             "pinentry",
                                             "pinentry-gtk-2",
                                             "pinentry-gnome3",
                                             "pinentry-qt",
                                             "ssh-askpass",
                                             "ksshaskpass",
                                             "x11-ssh-askpass"};

// Web browsers.
constexpr const char* kLinuxBrowserIds[] = {"chromium",
                                            "chromium-browser",
                                            "org.chromium.chromium",
                                            "google-chrome",
                                            "google-chrome-beta",
                                            "google-chrome-unstable",
                                            "firefox",
                                            "firefox-esr",
                                            "firefox_firefox",
                                            "microsoft-edge",
                                            "microsoft-edge-beta",
                                            "microsoft-edge-dev",
                                            "com.microsoft.edge",
                                            "brave-browser",
                                            "brave-browser-beta",
                                            "vivaldi",
                                            "vivaldi-stable",
                                            "opera",
                                            "com.opera.opera",
                                            "librewolf",
                                            "io.gitlab.librewolf-community",
                                            "epiphany",
                                            "org.gnome.epiphany",
                                            "falkon",
                                            "org.kde.falkon",
                                            "app.zen_browser.zen"};

// Streaming applications.
constexpr const char* kLinuxProtectedVideoIds[] = {"spotify"};

// ---------------------------------------------------------------------------

void fatal(const char* what) {
  std::fprintf(stderr, "vesk_capture/Privacy: %s\n", what);
  std::abort();
}

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool containsAny(std::string_view haystack, const List& needles) {
  for (const auto& n : needles) {
    if (haystack.find(n) != std::string_view::npos) return true;
  }
  return false;
}

struct Scrubber {
  Scrubber(const char* p, const char* r) : pattern(p), replacement(r) {}
  text::Regex pattern;
  std::string replacement;
};

const std::vector<std::unique_ptr<Scrubber>>& scrubbers() {
  static const std::vector<std::unique_ptr<Scrubber>> s = [] {
    const std::pair<const char*, const char*> defs[] = {
        {R"(\b(?:\d[ -]?){13,19}\b)", "[number redacted]"},
        {R"(\b(?:sk|pk|rk|ghp|gho|xox[abps]|AKIA|AIza|ya29)[-_A-Za-z0-9.]{16,})", "[key redacted]"},
        {R"(\beyJ[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{6,})", "[token redacted]"},
        {R"(\b[A-Za-z0-9+/_-]{40,}={0,2})", "[blob redacted]"},
    };
    std::vector<std::unique_ptr<Scrubber>> v;
    for (const auto& [pattern, replacement] : defs) {
      auto sc = std::make_unique<Scrubber>(pattern, replacement);
      if (!sc->pattern.ok()) fatal("a scrubbing pattern does not compile");
      v.push_back(std::move(sc));
    }
    return v;
  }();
  return s;
}

// ---------------------------------------------------------------------------
// Second layer: well-known secret formats the four scrubbers were never meant
// to catch. Every pattern is linear in the text: quantifiers that could give
// back characters are possessive or bounded, and no two adjacent pieces can
// both take the same character.

std::string digitsOf(std::string_view s) {
  std::string d;
  for (char c : s) {
    if (c >= '0' && c <= '9') d += c;
  }
  return d;
}

bool luhn(const std::string& d) {
  int sum = 0;
  bool twice = false;
  for (auto it = d.rbegin(); it != d.rend(); ++it) {
    int v = *it - '0';
    if (twice) v = v * 2 > 9 ? v * 2 - 9 : v * 2;
    sum += v;
    twice = !twice;
  }
  return sum % 10 == 0;
}

// A number written like a card: the length and issuer prefix of a payment card
// and a valid check digit. Order, tracking and telephone numbers in the same
// separators rarely pass all three.
bool cardNumber(std::string_view m) {
  const std::string d = digitsOf(m);
  if (d.size() < 13 || d.size() > 19 || !luhn(d)) return false;
  auto lead = [&](size_t n) { return std::stoi(d.substr(0, n)); };
  const int p2 = lead(2), p3 = lead(3), p4 = lead(4);
  return d[0] == '4' || (p2 >= 51 && p2 <= 55) || (p4 >= 2221 && p4 <= 2720) || p2 == 34 || p2 == 37 || p4 == 6011 ||
         (p3 >= 644 && p3 <= 649) || p2 == 65 || p2 == 62 || p2 == 35 || (p3 >= 300 && p3 <= 305) || p2 == 36 ||
         p2 == 38 || p2 == 39 || p2 == 50 || (p2 >= 56 && p2 <= 58) || p2 == 67;
}

// An international bank account number with a valid ISO 13616 checksum.
bool iban(std::string_view m) {
  std::string c;
  for (char ch : m) {
    if (ch != ' ') c += ch;
  }
  if (c.size() < 15 || c.size() > 34) return false;
  std::string moved = c.substr(4) + c.substr(0, 4);
  int rem = 0;
  for (char ch : moved) {
    int v = ch >= 'A' && ch <= 'Z' ? ch - 'A' + 10 : ch - '0';
    rem = v >= 10 ? (rem * 100 + v) % 97 : (rem * 10 + v) % 97;
  }
  return rem == 1;
}

struct Rule {
  const char* pattern;
  const char* replacement;
  bool tmpl;                         // the replacement uses $n groups
  bool inAddresses;                  // also applied to the path of an address
  bool (*accept)(std::string_view);  // when set, a match is replaced only if it passes
  const char* needles;               // when set, "|"-separated: the lower-cased text must hold one for the rule to run
  int minDigits = 0;                 // when set, the text must hold at least this many digits
};

const std::vector<Rule>& ruleDefs() {
  static const std::vector<Rule> r = {
      // A private-key block, whole; or its header alone when the end is not in the text.
      {R"(-----BEGIN[A-Z0-9 ]{0,40}PRIVATE KEY(?: BLOCK)?-----(?:[\s\S]{0,12000}?-----END[A-Z0-9 ]{0,40}PRIVATE KEY(?: BLOCK)?-----)?)",
       "[private key redacted]", false, false, nullptr, "private key"},
      // The end of a block whose start was cut off, with its short last line.
      {R"((?:[A-Za-z0-9+/=]{1,100}+[ \t]*+\R[ \t]*+)?-----END[A-Z0-9 ]{0,40}PRIVATE KEY(?: BLOCK)?-----)",
       "[private key redacted]", false, false, nullptr, "private key"},
      // A password inside an address (database and service URLs).
      {R"(\b([A-Za-z][A-Za-z0-9+.\-]{1,30}+://[^\s:/?#@]{0,200}+):[^\s/?#@]{1,200}+@)", "$1:[password redacted]@", true,
       false, nullptr, "://"},
      // Webhook addresses: the path after the hook id is the secret.
      {R"((hooks\.slack\.com/(?:services|workflows|triggers)/)[A-Za-z0-9/_\-]++)", "$1[token redacted]", true, true,
       nullptr, "hooks"},
      {R"((discord(?:app)?\.com/api/webhooks/\d{1,25}+/)[A-Za-z0-9_\-]++)", "$1[token redacted]", true, true, nullptr,
       "webhooks"},
      // Provider key formats, also when glued to a word by an underscore.
      {R"((?<![A-Za-z0-9])(?:(?:AKIA|ASIA|ABIA|ACCA|AGPA|AIDA|AIPA|ANPA|ANVA|APKA|AROA|ASCA)(?=[A-Z0-9]{0,15}[0-9])[A-Z0-9]{16})"
       R"(|(?:sk|rk|pk)_(?:live|test)_[A-Za-z0-9]{10,}+|whsec_[A-Za-z0-9+/=]{16,}+|GOCSPX-[A-Za-z0-9_\-]{16,}+)"
       R"(|(?:SK|AC)[0-9a-f]{32}|SG\.[A-Za-z0-9_\-]{16,}+\.(?:[A-Za-z0-9_\-]{16,}+|\[blob redacted\])|gh[pousr]_[A-Za-z0-9]{20,}+)"
       R"(|github_pat_[A-Za-z0-9_]{20,}+|glpat-[A-Za-z0-9_\-]{20,}+|xox[abposr]-(?:[A-Za-z0-9\-]|\[number redacted\]){10,}+)"
       R"(|xapp-\d-(?:[A-Za-z0-9\-]|\[number redacted\]){10,}+|AIza[0-9A-Za-z_\-]{30,}+|ya29\.[0-9A-Za-z_\-]{20,}+)"
       R"(|sk-(?:proj-|ant-|svcacct-)?[A-Za-z0-9_\-]{20,}+|npm_[A-Za-z0-9]{30,}+|pypi-[A-Za-z0-9_\-]{50,}+)"
       R"(|hf_[A-Za-z0-9]{30,}+|shp(?:at|ca|pa|ss)_[a-fA-F0-9]{32}|dop_v1_[a-f0-9]{64}|key-[0-9a-f]{32})"
       R"(|sq0(?:atp|csp)-[0-9A-Za-z_\-]{22,}+|\d{8,10}+:AA[A-Za-z0-9_\-]{30,}+))"
       R"((?![A-Za-z0-9]))",
       "[key redacted]", false, true, nullptr, nullptr},
      // A web token whose signature is short or empty, or glued to a word.
      {R"((?<![A-Za-z0-9])eyJ[A-Za-z0-9_\-]{10,}+\.eyJ[A-Za-z0-9_\-]{10,}+\.[A-Za-z0-9_\-]*+)", "[token redacted]",
       false, true, nullptr, "eyj"},
      // Address paths that carry a token: password resets, magic links, invitations.
      {R"((?i)(/(?:reset[-_]?password|password[-_]?reset|reset|verify|verification|confirm|activate|magic[-_]?link|magic|token|invite|unsubscribe|auth|sso|session)/))"
       R"((?=[A-Za-z0-9_\-.=~%]{0,200}?\d)(?=[A-Za-z0-9_\-.=~%]{0,200}?[A-Za-z])[A-Za-z0-9_\-.=~%]{16,}+)",
       "$1[token redacted]", true, true, nullptr,
       "reset|verif|confirm|activate|magic|token|invite|unsubscribe|auth|sso|session"},
      // A password after its label; masked dots and code that reads it are left alone.
      {R"((?i)(?<![A-Za-z0-9])((?:password|passwd|passphrase|pwd|passcode)[^\S\n]*+[:=][^\S\n]*+\n?[^\S\n]*+))"
       R"((?:"[^"\n]{1,200}+"|'[^'\n]{1,200}+'|(?![*•●·.]{3,}+|[/~$])(?=[A-Za-z]{0,200}+[^A-Za-z\s\"'(),;\[\]{}<>])[^\s\"'(),;\[\]{}<>]{3,200}+(?![(\[{])))",
       "$1[password redacted]", true, false, nullptr, "pass|pwd"},
      // A key or token after its label: UUID-shaped keys and hex bearer tokens are
      // only told from ids and hashes by the word before them.
      {R"((?i)(?<![A-Za-z0-9])((?:bearer|token|api[-_ ]?key|apikey|x-api-key|secret|client[-_ ]?secret|secret[-_ ]?key|access[-_ ]?key|auth[-_ ]?token|access[-_ ]?token|authorization|private[-_ ]?key)\b["']?[^\S\n]*+[:=]?[^\S\n]*+["']?(?:bearer[^\S\n]++)?))"
       R"((?=[A-Za-z0-9_\-./+=]{0,200}?[0-9])(?=[A-Za-z0-9_\-./+=]{0,200}?[A-Za-z])[A-Za-z0-9][A-Za-z0-9_\-./+=]{15,200}+)",
       "$1[key redacted]", true, false, nullptr, "bearer|token|key|secret|authorization"},
      // One-time codes after their label, or before "is your ... code".
      {R"((?i)\b((?:verification|security|confirmation|login|log-in|sign-in|signin|one-time|authentication|auth|access|otp|2fa|mfa|sms)[^\S\n]++code\b[^\d\n]{0,30}?|(?:otp|one-time password|passcode)\b[^\d\n]{0,20}?)(?:G-)?\d{4,8}(?![\d]))",
       "$1[code redacted]", true, false, nullptr, "code|otp|passcode|one-time"},
      {R"((?<!\d)(?:G-)?\d{4,8}(?=[^\S\n]++is[^\S\n]++your\b[^\n]{0,40}?\b(?i:code|passcode|otp|pin)\b))",
       "[code redacted]", false, false, nullptr, "your"},
      // US social security numbers: hyphenated with a valid area, group and serial, or labelled.
      {R"((?<![\d\-])(?!000|666|9\d\d)\d{3}-(?!00)\d{2}-(?!0000)\d{4}(?![\d\-]))", "[number redacted]", false, false,
       nullptr, "-", 9},
      {R"((?i)\b((?:ssn|social security(?: number| no\.?)?)[^\S\n]*+[:#]?[^\S\n]*+)\d{3}[ ]?\d{2}[ ]?\d{4}(?!\d))",
       "$1[number redacted]", true, false, nullptr, "ssn|social"},
      // Card numbers in other separators (dots, no-break and thin spaces, a line
      // break between two nodes) or glued to a letter.
      {"(?<!\\d[ \\-.\\u00A0\\u2007\\u2009\\u202F\\n]?)(?<!\\d)\\d(?:[ "
       "\\-.\\u00A0\\u2007\\u2009\\u202F]?+\\n?+\\d){12,18}"
       "(?![ \\-.\\u00A0\\u2007\\u2009\\u202F]?\\n?\\d)",
       "[number redacted]", false, false, cardNumber, nullptr, 13},
      // Bank accounts: an IBAN with a valid checksum, or a long number after its label.
      {R"(\b[A-Z]{2}\d{2}(?:[ ]?[A-Z0-9]{4}){2,7}(?:[ ]?[A-Z0-9]{1,3})?\b)", "[number redacted]", false, false, iban,
       nullptr, 10},
      {R"((?i)\b((?:account|acct|a/c|iban)\.?[^\S\n]*+(?:number|num|no\.?|#)?[^\S\n]*+[:#]?[^\S\n]*+)\d(?:[ \-]?\d){7,33}(?![\d]))",
       "$1[number redacted]", true, false, nullptr, "account|acct|a/c|iban"},
  };
  return r;
}

struct CompiledRule {
  explicit CompiledRule(const Rule& r) : rule(r), pattern(r.pattern) {}
  Rule rule;
  text::Regex pattern;
};

const std::vector<std::unique_ptr<CompiledRule>>& secondLayer() {
  static const std::vector<std::unique_ptr<CompiledRule>> v = [] {
    std::vector<std::unique_ptr<CompiledRule>> out;
    for (const Rule& r : ruleDefs()) {
      auto c = std::make_unique<CompiledRule>(r);
      if (!c->pattern.ok()) fatal("a scrubbing pattern does not compile");
      out.push_back(std::move(c));
    }
    return out;
  }();
  return v;
}

// Most text holds none of a labelled rule's words; a plain search on the
// ASCII-lower-cased text spares the regular expression.
bool mayMatch(const Rule& r, const std::string& lowered) {
  if (r.minDigits > 0) {
    int digits = 0;
    for (char c : lowered) digits += c >= '0' && c <= '9';
    if (digits < r.minDigits) return false;
  }
  if (r.needles == nullptr) return true;
  std::string_view all(r.needles);
  while (!all.empty()) {
    size_t bar = all.find('|');
    if (lowered.find(all.substr(0, bar)) != std::string::npos) return true;
    if (bar == std::string_view::npos) break;
    all.remove_prefix(bar + 1);
  }
  return false;
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string applyRule(const CompiledRule& c, const std::string& s, const std::string& lowered) {
  if (!mayMatch(c.rule, lowered)) return s;
  if (c.rule.accept == nullptr) {
    return c.rule.tmpl ? c.pattern.replaceAll(s, c.rule.replacement)
                       : c.pattern.replaceAllLiteral(s, c.rule.replacement);
  }
  std::string out;
  size_t at = 0;
  for (const auto& m : c.pattern.findAll(s)) {
    if (!c.rule.accept(m.text)) continue;
    out.append(s, at, m.begin - at);
    out += c.rule.replacement;
    at = m.end;
  }
  if (at == 0) return s;
  out.append(s, at, std::string::npos);
  return out;
}

std::string firstLayer(std::string s) {
  for (const auto& sc : scrubbers()) s = sc->pattern.replaceAllLiteral(s, sc->replacement);
  return s;
}

std::string bothLayers(std::string_view input) {
  std::string s = firstLayer(std::string(input));
  std::string lowered = asciiLower(s);
  for (const auto& c : secondLayer()) {
    std::string next = applyRule(*c, s, lowered);
    if (next != s) {
      s = std::move(next);
      lowered = asciiLower(s);
    }
  }
  return s;
}

// Zero-width and other invisible format characters between two visible ASCII
// characters: they split a key for a pattern but not for a reader.
const text::Regex& invisibleInToken() {
  static const text::Regex r("(?<=[!-~])[\\u00AD\\u180E\\u200B-\\u200D\\u2060-\\u2064\\uFEFF]++(?=[!-~])");
  if (!r.ok()) fatal("a scrubbing pattern does not compile");
  return r;
}

// UTF-8 lead bytes of the characters above; text without them skips the step.
bool mayHoldInvisible(std::string_view s) {
  return s.find("\xC2\xAD") != std::string_view::npos || s.find("\xE1\xA0\x8E") != std::string_view::npos ||
         s.find("\xE2\x80") != std::string_view::npos || s.find("\xE2\x81") != std::string_view::npos ||
         s.find("\xEF\xBB\xBF") != std::string_view::npos;
}

constexpr int64_t kCutMargin = 4000;  // longer than any bounded secret format (a 4096-bit key block)

}  // namespace

const Set& passwordBundles() {
  static const Set s = merged(
      {
          "com.1password.1password",
          "com.1password.1password7",
          "com.agilebits.onepassword",
          "com.agilebits.onepassword7",
          "com.agilebits.onepassword4",
          "com.bitwarden.desktop",
          "com.dashlane.dashlanephonefinal",
          "com.dashlane.dashlane",
          "com.lastpass.lastpass",
          "com.sinew.enpass",
          "in.sinew.enpass-desktop",
          "org.keepassxc.keepassxc",
          "com.apple.keychainaccess",
          "com.apple.passwords",
          "com.nordpass.macos",
          "me.proton.pass.electron",
          "com.strongbox.mac.strongbox",
          "com.siber.roboform",
          "com.apple.securityagent",
          "com.apple.loginwindow",
          "com.apple.localauthentication.ui",
          "com.apple.usernotificationcenter",
          "com.apple.coreservices.uiagent",
          "com.apple.screencaptureui",
      },
      kLinuxPasswordIds);
  return s;
}

const List& passwordNames() {
  static const List l = {"1password", "bitwarden", "dashlane",    "lastpass",  "enpass",   "keepass", "keychain access",
                         "passwords", "nordpass",  "proton pass", "strongbox", "roboform", "authy",   "keeper"};
  return l;
}

const Set& browserBundles() {
  static const Set s = merged(
      {
          "com.google.chrome",
          "com.google.chrome.beta",
          "com.google.chrome.canary",
          "com.apple.safari",
          "com.apple.safaritechnologypreview",
          "org.mozilla.firefox",
          "com.microsoft.edgemac",
          "com.brave.browser",
          "company.thebrowser.browser",
          "com.operasoftware.opera",
          "com.vivaldi.vivaldi",
          "ai.perplexity.comet",
          "com.openai.atlas",
      },
      kLinuxBrowserIds);
  return s;
}

bool isBrowser(std::string_view bundle) { return browserBundles().count(text::lower(bundle)) > 0; }

const List& privateTitleMarkers() {
  static const List l = {"private browsing", "inprivate", "incognito", "(private)", "private window"};
  return l;
}

const Set& privateChromeLabels() {
  static const Set s = {"incognito", "private", "inprivate", "private browsing", "private window"};
  return s;
}

const Set& protectedVideoBundles() {
  static const Set s = merged({"com.apple.tv", "com.netflix.netflix", "com.spotify.client"}, kLinuxProtectedVideoIds);
  return s;
}

const List& protectedVideoTitleMarkers() {
  static const List l = {"netflix", "prime video", "disney+", "hotstar",   "jiocinema",
                         "sonyliv", "zee5",        "peacock", "paramount+"};
  return l;
}

bool isNeverLog(std::string_view bundle, std::string_view name, const std::vector<std::string>& extra) {
  const std::string b = text::lower(bundle);
  const std::string n = text::lower(name);
  if (startsWith(b, "technology.brightfen.vesk")) return true;
  if (n == "vesk" || startsWith(n, "vesk ")) return true;
  if (passwordBundles().count(b)) return true;
  for (const auto& p : passwordNames()) {
    if (n == p || (n.size() > p.size() && startsWith(n, p) && n[p.size()] == ' ')) return true;
  }
  for (const auto& e : extra) {
    if (!e.empty() && (e == b || e == n)) return true;
  }
  return false;
}

bool isPrivateTitle(std::string_view title) {
  if (title.empty()) return false;
  return containsAny(text::lower(title), privateTitleMarkers());
}

bool isProtectedVideo(std::string_view bundle, std::string_view title) {
  if (protectedVideoBundles().count(text::lower(bundle))) return true;
  return containsAny(text::lower(title), protectedVideoTitleMarkers());
}

std::string scrubFirstLayer(std::string_view input) {
  if (input.empty()) return {};
  return firstLayer(std::string(input));
}

std::string scrub(std::string_view input) {
  if (input.empty()) return {};
  // Invisible characters are dropped only where that exposes a secret, so text
  // without one keeps them (emoji sequences and scripts that need joiners).
  if (mayHoldInvisible(input)) {
    const std::string joined = invisibleInToken().removeAll(input);
    if (joined != input) {
      std::string out = bothLayers(joined);
      if (out != joined) return out;
    }
  }
  return bothLayers(input);
}

std::string scrubbedPrefix(std::string_view s, int64_t n) {
  if (text::length(s) <= n) return std::string(s);
  return text::prefix(scrub(text::prefix(s, n + kCutMargin)), n);
}

std::string scrubbedSuffix(std::string_view s, int64_t n) {
  if (text::length(s) <= n) return std::string(s);
  return text::suffix(scrub(text::suffix(s, n + kCutMargin)), n);
}

std::vector<std::string> scrubLines(const std::vector<std::string>& lines) {
  if (lines.empty()) return lines;
  const std::string joined = text::join(lines, "\n");
  const std::string out = scrub(joined);
  if (out == joined) return lines;
  std::vector<std::string> result;
  for (const std::string& piece : text::splitLinesNonEmpty(out)) {
    std::string line = text::trim(piece);
    if (!line.empty()) result.push_back(std::move(line));
  }
  return result;
}

std::string scrubUrl(std::string_view url) {
  if (url.empty()) return {};
  auto apply = [](std::string s) {
    for (const auto& c : secondLayer()) {
      if (c->rule.inAddresses) s = applyRule(*c, s, asciiLower(s));
    }
    return s;
  };
  std::string plain(url);
  if (mayHoldInvisible(plain)) {
    const std::string joined = invisibleInToken().removeAll(plain);
    if (joined != plain) {
      std::string out = apply(joined);
      if (out != joined) return out;
    }
  }
  return apply(plain);
}

}  // namespace Privacy
