#include "privacy/privacy.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unordered_map>
#include <utility>

#include "core/browsers.h"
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
// Checks a match must pass before it is replaced. Each gets the whole text and
// the byte range of the would-be secret.

using Check = bool (*)(std::string_view all, size_t begin, size_t end);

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

// A book number: 13 digits from the 978/979 ranges with a valid ISBN check digit.
// No payment card is 13 digits long outside the 4 range, so none is let through.
bool isbn13(const std::string& d) {
  if (d.size() != 13 || (d.compare(0, 3, "978") != 0 && d.compare(0, 3, "979") != 0)) return false;
  int sum = 0;
  for (size_t i = 0; i < 13; ++i) sum += (d[i] - '0') * (i % 2 == 0 ? 1 : 3);
  return sum % 10 == 0;
}

// A number written like a card: the length and issuer prefix of a payment card
// and a valid check digit. Order, tracking and telephone numbers in the same
// separators rarely pass all three.
bool cardNumber(std::string_view all, size_t b, size_t e) {
  const std::string d = digitsOf(all.substr(b, e - b));
  if (d.size() < 13 || d.size() > 19 || !luhn(d)) return false;
  auto lead = [&](size_t n) { return std::stoi(d.substr(0, n)); };
  const int p2 = lead(2), p3 = lead(3), p4 = lead(4);
  return d[0] == '4' || (p2 >= 51 && p2 <= 55) || (p4 >= 2221 && p4 <= 2720) || p2 == 34 || p2 == 37 || p4 == 6011 ||
         (p3 >= 644 && p3 <= 649) || p2 == 65 || p2 == 62 || p2 == 35 || (p3 >= 300 && p3 <= 305) || p2 == 36 ||
         p2 == 38 || p2 == 39 || p2 == 50 || (p2 >= 56 && p2 <= 58) || p2 == 67 || p4 == 9792;
}

// The long-number scrubber keeps numbers that cannot be a card: a wrong check
// digit (order, tracking and telephone numbers) or a valid book number.
bool longNumber(std::string_view all, size_t b, size_t e) {
  const std::string d = digitsOf(all.substr(b, e - b));
  return luhn(d) && !isbn13(d);
}

// An international bank account number with a valid ISO 13616 checksum.
bool iban(std::string_view all, size_t b, size_t e) {
  std::string c;
  for (char ch : all.substr(b, e - b)) {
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

bool isLowerAscii(char c) { return c >= 'a' && c <= 'z'; }
bool isUpperAscii(char c) { return c >= 'A' && c <= 'Z'; }
bool isDigitAscii(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigitAscii(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool hasVowel(std::string_view w) {
  for (char c : w) {
    if (std::string_view("aeiouyAEIOUY").find(c) != std::string_view::npos) return true;
  }
  return false;
}

// A piece that could be a word or an acronym: a vowel, no long consonant run,
// and capitals only in a short acronym.
bool wordLike(std::string_view piece) {
  if (piece.size() < 2 || piece.size() > 20 || !hasVowel(piece)) return false;
  if (isUpperAscii(piece.back()) && piece.size() > 6) return false;
  size_t run = 0;
  for (char c : piece) {
    run = hasVowel(std::string_view(&c, 1)) ? 0 : run + 1;
    if (run > 4) return false;
  }
  return true;
}

// Made of words: split at separators, digits and lower-to-upper case changes,
// the pieces are mostly words of two or more letters with a vowel and few
// digits (code identifiers, file names, slugs), not the short random runs of
// an encoded key.
bool wordy(std::string_view s) {
  size_t letters = 0, digits = 0, pieces = 0, wordLetters = 0;
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (isDigitAscii(c)) {
      ++digits;
      ++i;
      continue;
    }
    if (!isLowerAscii(c) && !isUpperAscii(c)) {
      ++i;
      continue;
    }
    size_t j = i + 1;
    // One capital may start a word; a run of capitals is one piece (an acronym).
    if (isUpperAscii(c)) {
      while (j < s.size() && isUpperAscii(s[j]) && !(j + 1 < s.size() && isLowerAscii(s[j + 1]))) ++j;
      if (j == i + 1) {
        while (j < s.size() && isLowerAscii(s[j])) ++j;
      }
    } else {
      while (j < s.size() && isLowerAscii(s[j])) ++j;
    }
    const std::string_view piece = s.substr(i, j - i);
    ++pieces;
    letters += piece.size();
    if (wordLike(piece)) wordLetters += piece.size();
    i = j;
  }
  if (letters == 0 || pieces == 0) return false;
  return digits * 4 <= letters + digits && wordLetters * 10 >= letters * 8 && letters >= pieces * 3;
}

// Shannon entropy in bits per character.
double entropy(std::string_view s) {
  if (s.empty()) return 0;
  int counts[256] = {};
  for (unsigned char c : s) ++counts[c];
  double h = 0;
  for (int n : counts) {
    if (n == 0) continue;
    const double p = static_cast<double>(n) / static_cast<double>(s.size());
    h -= p * std::log2(p);
  }
  return h;
}

std::string_view unquoted(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
  return v;
}

bool startsWithI(std::string_view s, std::string_view p) {
  if (s.size() < p.size()) return false;
  for (size_t i = 0; i < p.size(); ++i) {
    char c = s[i];
    if (isUpperAscii(c)) c = static_cast<char>(c - 'A' + 'a');
    if (c != p[i]) return false;
  }
  return true;
}

// A reference or placeholder where a value would go: template and shell
// variables, configuration lookups, masked or sample values, type names.
bool placeholder(std::string_view v) {
  v = unquoted(v);
  while (!v.empty() && (v.back() == ',' || v.back() == ';')) v.remove_suffix(1);
  if (v.empty()) return true;
  if (v.starts_with("${") || v.starts_with("{{") || v.starts_with("{%") || v.starts_with("$(") || v.starts_with("#{") ||
      v.starts_with("<") || v.starts_with("[") || v.starts_with("%(") || v.starts_with("@"))
    return true;
  if (v.front() == '$' && v.size() > 1 && (isUpperAscii(v[1]) || isLowerAscii(v[1]) || v[1] == '_')) return true;
  if (v.front() == '%' && v.back() == '%') return true;
  static constexpr std::string_view kRefs[] = {
      "var.",        "local.",    "data.",     "module.",    "each.",       "self.",   "process.env",
      "os.environ",  "os.getenv", "env.",      "vars.",      "secrets.",    "inputs.", "settings.",
      "config.",     "params.",   "args.",     "this.",      "props.",      "your",    "example",
      "placeholder", "replace",   "change_me", "changethis", "insert",      "dummy",   "redacted",
      "<",           "xxx",       "***",       "...",        "\xE2\x80\xA6"};
  for (std::string_view r : kRefs) {
    if (startsWithI(v, r)) return true;
  }
  static constexpr std::string_view kWords[] = {
      "null", "none", "nil", "undefined", "true", "false", "empty",  "str",   "string", "required", "optional",
      "int",  "bool", "any", "todo",      "tbd",  "n/a",   "hidden", "unset", "secret", "password"};
  for (std::string_view w : kWords) {
    if (v.size() == w.size() && startsWithI(v, w)) return true;
  }
  // Masked or filler values: mostly one repeated character (xxxx, ****, ••••).
  int counts[256] = {};
  size_t most = 0;
  for (unsigned char c : v) {
    unsigned char k = isUpperAscii(static_cast<char>(c)) ? static_cast<unsigned char>(c - 'A' + 'a') : c;
    most = std::max<size_t>(most, static_cast<size_t>(++counts[k]));
  }
  return v.size() >= 4 && most * 10 >= v.size() * 6;
}

bool notPlaceholder(std::string_view all, size_t b, size_t e) { return !placeholder(all.substr(b, e - b)); }

// A labelled password: not a reference, and not a path being assigned.
bool passwordValue(std::string_view all, size_t b, size_t e) {
  const std::string_view v = unquoted(all.substr(b, e - b));
  if (v.starts_with("/") || v.starts_with("~/") || v.starts_with("./")) return false;
  return !placeholder(v);
}

// A web address written without its scheme: a host name with a dot and a
// top-level domain of letters, an optional port, then a path.
bool hostThenPath(std::string_view word) {
  while (!word.empty() && std::string_view("(\"'<").find(word.front()) != std::string_view::npos) word.remove_prefix(1);
  const size_t slash = word.find('/');
  if (slash == std::string_view::npos || slash == 0) return false;
  std::string_view host = word.substr(0, slash);
  if (const size_t colon = host.find(':'); colon != std::string_view::npos) {
    const std::string_view port = host.substr(colon + 1);
    if (port.empty() || digitsOf(port).size() != port.size()) return false;
    host = host.substr(0, colon);
  }
  const size_t dot = host.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || host.size() - dot - 1 < 2) return false;
  for (size_t i = 0; i < host.size(); ++i) {
    const char c = host[i];
    const bool ok = isLowerAscii(c) || isUpperAscii(c) || isDigitAscii(c) || c == '-' || c == '.';
    if (!ok || (i > dot && !isLowerAscii(c) && !isUpperAscii(c))) return false;
  }
  return true;
}

// A value after a key's or provider's name: random-looking, not words, a path,
// an address, a version or a reference.
bool keyValue(std::string_view all, size_t b, size_t e) {
  const std::string_view v = unquoted(all.substr(b, e - b));
  if (placeholder(v) || v.find("://") != std::string_view::npos || hostThenPath(v) || v.starts_with("/") ||
      v.starts_with("~/") || v.starts_with("./"))
    return false;
  bool letter = false, digit = false;
  for (char c : v) {
    letter |= isLowerAscii(c) || isUpperAscii(c);
    digit |= isDigitAscii(c);
  }
  return letter && digit && !wordy(v);
}

// A token run after a key prefix: mostly key characters, whatever one or two
// characters recognition put among them, and not a path or address.
bool keyRun(std::string_view all, size_t b, size_t e) {
  const std::string_view v = all.substr(b, e - b);
  if (v.find("://") != std::string_view::npos) return false;
  size_t keyChars = 0;
  for (char c : v) keyChars += isLowerAscii(c) || isUpperAscii(c) || isDigitAscii(c) || c == '_' || c == '-';
  return keyChars * 10 >= v.size() * 8 && !wordy(v);
}

// A Twilio key or account id: 32 hex digits after its two letters, of which
// recognition may have misread one or two.
bool twilioRun(std::string_view all, size_t b, size_t e) {
  const std::string_view v = all.substr(b, e - b);
  size_t hex = 0;
  for (char c : v.substr(2)) hex += isDigitAscii(c) || (c >= 'a' && c <= 'f');
  return v.size() >= 34 && v.size() <= 37 && hex >= 30;
}

// A Discord bot token: three dot-separated parts, 59 to 80 characters in all,
// the last random (one or two characters may be misread).
bool discordRun(std::string_view all, size_t b, size_t e) {
  const std::string_view v = all.substr(b, e - b);
  return v.size() >= 59 && v.size() <= 80 && keyRun(all, v.rfind('.') + b + 1, e);
}

// user:password@host in running text, but not a mail or telephone link.
bool hostPassword(std::string_view all, size_t b, size_t e) {
  const std::string_view v = all.substr(b, e - b);
  if (digitsOf(v).size() == v.size() || placeholder(v)) return false;
  size_t userStart = b - 1;
  while (userStart > 0 && !std::isspace(static_cast<unsigned char>(all[userStart - 1]))) --userStart;
  const std::string_view user = all.substr(userStart, b - 1 - userStart);
  for (std::string_view scheme : {"mailto", "sip", "sips", "tel", "xmpp", "callto", "skype", "facetime", "im"}) {
    if (user.size() == scheme.size() && startsWithI(user, scheme)) return false;
  }
  return true;
}

// A run of 40 or more base64 characters that is ordinary text: a commit hash or
// checksum (hex of a digest's length), a path or web address made of words, a
// code identifier, or the path of a web address (keys in addresses are caught by
// their formats).
bool blob(std::string_view all, size_t b, size_t e) {
  const std::string_view run = all.substr(b, e - b);
  bool allHex = true, hexLetter = false, hexDigit = false;
  for (char c : run) {
    allHex &= isHex(c);
    hexLetter |= isHex(c) && !isDigitAscii(c);
    hexDigit |= isDigitAscii(c);
  }
  const size_t n = run.size();
  if (allHex && hexLetter && hexDigit && (n == 40 || n == 56 || n == 64 || n == 96 || n == 128)) return false;
  // The whitespace-separated word the run sits in.
  size_t ws = b, we = e;
  while (ws > 0 && !std::isspace(static_cast<unsigned char>(all[ws - 1]))) --ws;
  while (we < all.size() && !std::isspace(static_cast<unsigned char>(all[we]))) ++we;
  const std::string_view word = all.substr(ws, we - ws);
  if (word.find("://") != std::string_view::npos || hostThenPath(word)) {
    // An address's path: words and segments of an id's length stay (document and
    // file ids); a longer random segment is still a blob.
    size_t at = 0;
    while (at <= run.size()) {
      size_t slash = run.find('/', at);
      if (slash == std::string_view::npos) slash = run.size();
      if (slash - at > 64 && !wordy(run.substr(at, slash - at))) return true;
      at = slash + 1;
    }
    return false;
  }
  // A digest in the form of subresource integrity or a content address.
  for (std::string_view digest : {"sha1-", "sha256-", "sha384-", "sha512-"}) {
    if (startsWithI(word, digest)) return false;
  }
  if (run.find('/') != std::string_view::npos) {
    // A path: every segment short or made of words.
    size_t at = 0;
    bool words = true;
    while (at <= run.size() && words) {
      size_t slash = run.find('/', at);
      if (slash == std::string_view::npos) slash = run.size();
      const std::string_view seg = run.substr(at, slash - at);
      words = seg.size() < 16 || wordy(seg);
      at = slash + 1;
    }
    if (words && entropy(run) <= 4.4) return false;
  }
  // Words repeat letters; a random run of the same length seldom does.
  return !wordy(run) || entropy(run) > 4.4;
}

// ---------------------------------------------------------------------------
// The table of secret formats (formats.inc): a rule runs only when the one
// literal pass over the text has found one of its needles.

constexpr const char* kKey = "[key redacted]";
constexpr const char* kToken = "[token redacted]";
constexpr const char* kPassword = "[password redacted]";
constexpr const char* kNumber = "[number redacted]";
constexpr const char* kPrivateKey = "[private key redacted]";
constexpr const char* kCode = "[code redacted]";

constexpr unsigned kAddress = 1u << 0;  // also applied to the path of an address
constexpr unsigned kExtend = 1u << 1;   // the secret runs on to the end of its token run
constexpr unsigned kKeyword = 1u << 2;  // `pattern` is a keyword and `value` its value's shape
constexpr unsigned kWhole = 1u << 3;    // searched in the whole text, not only near its needles

struct Rule {
  const char* name;
  const char* needles;
  const char* pattern;
  const char* value;
  const char* marker;
  unsigned flags;
  double minEntropy;
  Check check;
  int minDigits;
};

const std::vector<Rule>& ruleDefs() {
  static const std::vector<Rule> r = {
#include "privacy/formats.inc"
  };
  return r;
}

// What follows a keyword found by the literal pass: the rest of the name, an
// assignment in any common syntax, an optional opening quote, then the value.
// Anchored (\G): it is tried once, right after the keyword.
std::string keywordPattern(const Rule& r) {
  return std::string(
             R"((?i)\G[A-Za-z0-9_.\- \t]{0,24}?["'\]]{0,2}[^\S\n]{0,3}(?:=>|:=|::|=|:|[^\S\n]is[^\S\n])[^\S\n]{0,3}["'`]?[^\S\n]{0,2}()") +
         r.value + ")(?![A-Za-z0-9_\\-+/=.~!@#$%^&*])";
}

// How far before a needle a match of its rule may start, and how far after it
// the match may end (for a keyword, after the keyword).
constexpr size_t kBefore = 80, kAfter = 560, kAfterKeyword = 260;

struct CompiledRule {
  explicit CompiledRule(const Rule& r) : rule(r), pattern(r.flags & kKeyword ? keywordPattern(r) : r.pattern) {}
  Rule rule;
  text::Regex pattern;
  std::vector<bool> needles;  // by id in the literal matcher: whether the rule has it
  bool anyNeedle = false;
};

// One pass over the lower-cased text finds which needles occur: needles are
// bucketed by their first two bytes, so each position costs one table look-up.
class Needles {
 public:
  int add(std::string_view needle) {
    for (size_t i = 0; i < words_.size(); ++i) {
      if (words_[i] == needle) return static_cast<int>(i);
    }
    words_.emplace_back(needle);
    const int id = static_cast<int>(words_.size() - 1);
    if (needle.size() == 1) {
      single_[static_cast<unsigned char>(needle[0])].push_back(id);
    } else {
      const unsigned k = key(needle[0], needle[1]);
      seen_[k] = true;
      buckets_[k].push_back(id);
    }
    return id;
  }
  size_t size() const { return words_.size(); }
  size_t length(int id) const { return words_[static_cast<size_t>(id)].size(); }
  // Every place a needle starts, in text order: (byte offset, needle id).
  std::vector<std::pair<size_t, int>> find(std::string_view s) const {
    std::vector<std::pair<size_t, int>> at;
    for (size_t i = 0; i < s.size(); ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
      for (int id : single_[c]) at.emplace_back(i, id);
      if (i + 1 >= s.size()) break;
      const unsigned k = key(s[i], s[i + 1]);
      if (!seen_[k]) continue;
      for (int id : buckets_.at(k)) {
        if (s.compare(i, words_[id].size(), words_[id]) == 0) at.emplace_back(i, id);
      }
    }
    return at;
  }

 private:
  static unsigned key(char a, char b) { return static_cast<unsigned char>(a) << 8 | static_cast<unsigned char>(b); }
  std::vector<std::string> words_;
  std::vector<std::vector<int>> single_ = std::vector<std::vector<int>>(256);
  std::vector<bool> seen_ = std::vector<bool>(65536, false);
  std::unordered_map<unsigned, std::vector<int>> buckets_;
};

struct Table {
  std::vector<std::unique_ptr<CompiledRule>> rules;
  Needles needles;
};

const Table& table() {
  static const Table t = [] {
    Table out;
    for (const Rule& r : ruleDefs()) {
      auto c = std::make_unique<CompiledRule>(r);
      if (!c->pattern.ok()) {
        std::fprintf(stderr, "vesk_capture/Privacy: format %s does not compile\n", r.name);
        fatal("a scrubbing pattern does not compile");
      }
      std::string_view all(r.needles);
      while (!all.empty()) {
        const size_t bar = all.find('|');
        if (bar == 0) fatal("a format has an empty needle");
        const auto id = static_cast<size_t>(out.needles.add(all.substr(0, bar)));
        if (c->needles.size() <= id) c->needles.resize(id + 1, false);
        c->needles[id] = true;
        c->anyNeedle = true;
        if (bar == std::string_view::npos) break;
        all.remove_prefix(bar + 1);
      }
      out.rules.push_back(std::move(c));
    }
    return out;
  }();
  return t;
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

int digitCount(std::string_view s) {
  int n = 0;
  for (char c : s) n += c >= '0' && c <= '9';
  return n;
}

struct Span {
  size_t begin, end;
};

// Where a secret that a rule matched really ends: on to the next white space
// (in an address, the end of the path segment), less the closing quotes and
// punctuation that end a value in running text.
size_t runEnd(std::string_view s, size_t end, bool inAddress) {
  size_t e = end;
  while (e < s.size() && !std::isspace(static_cast<unsigned char>(s[e])) &&
         !(inAddress && std::string_view("/?#&").find(s[e]) != std::string_view::npos))
    ++e;
  while (e > end && std::string_view("\"'`)]}>,;.:!?").find(s[e - 1]) != std::string_view::npos) --e;
  return e;
}

// Byte ranges of the text to search.
using Ranges = std::vector<Span>;

size_t charStart(std::string_view s, size_t i) {
  while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  return i;
}

// Replaces every accepted match of `pattern` (inside `ranges`, or anywhere when
// there are none) by `marker`.
std::string replaceMatches(const std::string& s, const text::Regex& pattern, const char* marker, bool extend,
                           double minEntropy, Check check, const Ranges& ranges = {}, bool inAddress = false) {
  std::vector<Span> found;
  auto collect = [&](size_t offset, std::string_view part) {
    for (const auto& m : pattern.findAll(part)) {
      Span sp{offset + m.begin, offset + m.end};
      // The capturing group, when there is one, is the secret and ends the match.
      if (!m.groups.empty() && m.groups.back() && m.text.ends_with(*m.groups.back())) {
        sp.begin = sp.end - m.groups.back()->size();
      }
      found.push_back(sp);
    }
  };
  if (ranges.empty()) {
    collect(0, s);
  } else {
    for (const Span& r : ranges) collect(r.begin, std::string_view(s).substr(r.begin, r.end - r.begin));
  }
  std::stable_sort(found.begin(), found.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
  std::string out;
  size_t at = 0;
  bool changed = false;
  for (Span sp : found) {
    if (sp.begin < at || sp.begin >= sp.end || sp.end > s.size()) continue;
    // A value goes on to the end of its token run; it is judged whole, so a
    // misread character that cut the match short does not change the verdict.
    if (extend) sp.end = runEnd(s, sp.end, inAddress);
    if (minEntropy > 0 && entropy(unquoted(std::string_view(s).substr(sp.begin, sp.end - sp.begin))) < minEntropy)
      continue;
    if (check != nullptr && !check(s, sp.begin, sp.end)) continue;
    out.append(s, at, sp.begin - at);
    out += marker;
    at = sp.end;
    changed = true;
  }
  if (!changed) return s;
  out.append(s, at, std::string::npos);
  return out;
}

// The four scrubbers in their order, as first written.
std::string firstLayer(std::string s) {
  for (const auto& sc : scrubbers()) s = sc->pattern.replaceAllLiteral(s, sc->replacement);
  return s;
}

// The first three scrubbers with what they match narrowed to secrets: long
// numbers that pass the card check digit, keys and tokens on to the end of their
// token run. The fourth (`blobs`) keeps hashes, addresses, paths and identifiers.
std::string firstLayerRefined(std::string s) {
  const auto& sc = scrubbers();
  s = replaceMatches(s, sc[0]->pattern, "[number redacted]", false, 0, longNumber);
  s = replaceMatches(s, sc[1]->pattern, "[key redacted]", true, 0, nullptr);
  s = replaceMatches(s, sc[2]->pattern, "[token redacted]", true, 0, nullptr);
  return s;
}

std::string blobs(const std::string& s) {
  return replaceMatches(s, scrubbers()[3]->pattern, "[blob redacted]", false, 0, blob);
}

std::string applyTable(std::string s, bool addressesOnly) {
  // Match offsets are only meaningful in well-formed text.
  if (!text::isValidUtf8(s)) s = text::sanitize(s);
  const Table& t = table();
  std::vector<std::pair<size_t, int>> at = t.needles.find(asciiLower(s));
  int digits = digitCount(s);
  for (const auto& c : t.rules) {
    const Rule& r = c->rule;
    if (addressesOnly && !(r.flags & kAddress)) continue;
    if (digits < r.minDigits) continue;
    Ranges near;
    if (c->anyNeedle) {
      for (const auto& [pos, id] : at) {
        if (static_cast<size_t>(id) >= c->needles.size() || !c->needles[id]) continue;
        if (r.flags & kKeyword) {
          // Each keyword on its own: the anchored pattern starts right after it.
          const size_t b = pos + t.needles.length(id);
          near.push_back({b, charStart(s, std::min(s.size(), b + kAfterKeyword))});
          continue;
        }
        const size_t b = charStart(s, pos > kBefore ? pos - kBefore : 0);
        const size_t e = charStart(s, std::min(s.size(), pos + kAfter));
        if (!near.empty() && b <= near.back().end) {
          near.back().end = std::max(near.back().end, e);
        } else {
          near.push_back({b, e});
        }
      }
      if (near.empty()) continue;
      // Rules whose matches reach far from their needle search the whole text.
      if (r.flags & kWhole) near.clear();
    }
    std::string next =
        replaceMatches(s, c->pattern, r.marker, r.flags & kExtend, r.minEntropy, r.check, near, addressesOnly);
    if (next != s) {
      s = std::move(next);
      at = t.needles.find(asciiLower(s));
      digits = digitCount(s);
    }
  }
  return s;
}

// The blob scrubber runs last, so a key with a known format is named as one.
std::string bothLayers(std::string_view input) {
  std::string s = text::isValidUtf8(input) ? std::string(input) : text::sanitize(input);
  return blobs(applyTable(firstLayerRefined(std::move(s)), false));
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

const Set& browserBundles() { return Browsers::names(); }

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
  // The key, token, webhook and card formats; a number or id that passes none stays.
  auto apply = [](std::string s) { return applyTable(std::move(s), true); };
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
