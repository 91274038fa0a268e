#include "text/text.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <functional>
#include <memory>

#include "text/utf16.h"

namespace text {
namespace {

bool isAsciiNoCr(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80 || c == '\r') return false;
  }
  return true;
}

// Grapheme boundaries as byte offsets, including 0 and s.size().
// ICU break iterators are costly to create, so each thread keeps one.
std::vector<size_t> boundaries(std::string_view s) {
  std::vector<size_t> out;
  if (s.empty()) {
    out.push_back(0);
    return out;
  }
  thread_local std::unique_ptr<icu::BreakIterator> it = [] {
    UErrorCode st = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> b(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), st));
    return U_SUCCESS(st) ? std::move(b) : nullptr;
  }();
  UErrorCode st = U_ZERO_ERROR;
  UText ut = UTEXT_INITIALIZER;
  utext_openUTF8(&ut, s.data(), static_cast<int64_t>(s.size()), &st);
  if (!it || U_FAILURE(st)) {
    // Without a break iterator fall back to code points; never expected in practice.
    for (size_t i = 0; i < s.size();) {
      out.push_back(i);
      int32_t j = static_cast<int32_t>(i);
      UChar32 c;
      U8_NEXT(s.data(), j, static_cast<int32_t>(s.size()), c);
      (void)c;
      i = static_cast<size_t>(j);
    }
    out.push_back(s.size());
    utext_close(&ut);
    return out;
  }
  it->setText(&ut, st);
  for (int32_t p = it->first(); p != icu::BreakIterator::DONE; p = it->next()) out.push_back(static_cast<size_t>(p));
  utext_close(&ut);
  return out;
}

using utf16::u16;
using utf16::u8;

template <typename Pred>
std::string trimIf(std::string_view s, Pred pred) {
  std::u32string cps = codepoints(s);
  size_t b = 0, e = cps.size();
  while (b < e && pred(cps[b])) ++b;
  while (e > b && pred(cps[e - 1])) --e;
  if (b == 0 && e == cps.size()) return std::string(s);
  return fromCodepoints(std::u32string_view(cps).substr(b, e - b));
}

}  // namespace

std::string sanitize(std::string_view bytes) {
  if (isValidUtf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  int32_t n = static_cast<int32_t>(bytes.size()), i = 0;
  while (i < n) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.data() + start, static_cast<size_t>(i - start));
    }
  }
  return out;
}

bool isValidUtf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  int32_t n = static_cast<int32_t>(bytes.size()), i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

int64_t length(std::string_view s) {
  if (isAsciiNoCr(s)) return static_cast<int64_t>(s.size());
  return static_cast<int64_t>(boundaries(s).size()) - 1;
}

std::string prefix(std::string_view s, int64_t n) {
  if (n <= 0) return {};
  if (isAsciiNoCr(s)) return std::string(s.substr(0, static_cast<size_t>(std::min<int64_t>(n, s.size()))));
  auto b = boundaries(s);
  if (static_cast<int64_t>(b.size()) - 1 <= n) return std::string(s);
  return std::string(s.substr(0, b[static_cast<size_t>(n)]));
}

std::string suffix(std::string_view s, int64_t n) {
  if (n <= 0) return {};
  if (isAsciiNoCr(s)) {
    size_t k = static_cast<size_t>(std::min<int64_t>(n, s.size()));
    return std::string(s.substr(s.size() - k));
  }
  auto b = boundaries(s);
  int64_t count = static_cast<int64_t>(b.size()) - 1;
  if (count <= n) return std::string(s);
  return std::string(s.substr(b[static_cast<size_t>(count - n)]));
}

std::vector<std::string> characters(std::string_view s) {
  std::vector<std::string> out;
  auto b = boundaries(s);
  for (size_t i = 0; i + 1 < b.size(); ++i) out.emplace_back(s.substr(b[i], b[i + 1] - b[i]));
  return out;
}

std::string lower(std::string_view s) {
  bool ascii = true;
  for (unsigned char c : s) {
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    std::string out(s);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  icu::UnicodeString u = u16(s);
  u.toLower(icu::Locale::getRoot());
  return u8(u);
}

std::string nfc(std::string_view s) {
  bool ascii = true;
  for (unsigned char c : s) {
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) return std::string(s);
  UErrorCode st = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(st);
  if (U_FAILURE(st)) return std::string(s);
  icu::UnicodeString u = u16(s);
  if (n->isNormalized(u, st) && U_SUCCESS(st)) return std::string(s);
  st = U_ZERO_ERROR;
  icu::UnicodeString r = n->normalize(u, st);
  if (U_FAILURE(st)) return std::string(s);
  return u8(r);
}

bool equivalent(std::string_view a, std::string_view b) { return a == b || nfc(a) == nfc(b); }

int64_t hash(std::string_view s) {
  // FNV-1a over the NFC form: stable for the life of the process and across runs.
  std::string k = nfc(s);
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : k) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return static_cast<int64_t>(h);
}

bool isWhitespace(char32_t c) { return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR; }

bool isLineBreak(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

bool isAlphanumeric(char32_t c) {
  // Letters (L*), marks (M*) and numbers (N*), as a platform "alphanumerics" set holds them.
  uint32_t mask = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK;
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & mask) != 0;
}

bool isAlphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }

bool hasAlphanumeric(std::string_view s) {
  for (char32_t c : codepoints(s)) {
    if (isAlphanumeric(c)) return true;
  }
  return false;
}

std::u32string codepoints(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t n = static_cast<int32_t>(s.size()), i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      out.push_back(p[i++]);
      continue;
    }
    UChar32 c;
    U8_NEXT(p, i, n, c);
    out.push_back(c < 0 ? 0xFFFD : static_cast<char32_t>(c));
  }
  return out;
}

std::string fromCodepoints(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) {
    uint8_t buf[4];
    int32_t i = 0;
    UBool err = false;
    U8_APPEND(buf, i, 4, static_cast<UChar32>(c), err);
    if (err) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(reinterpret_cast<char*>(buf), static_cast<size_t>(i));
    }
  }
  return out;
}

std::string trim(std::string_view s) { return trimIf(s, isWhitespace); }

std::string trimAll(std::string_view s) {
  return trimIf(s, [](char32_t c) { return isWhitespace(c) || isLineBreak(c); });
}

std::string trimSet(std::string_view s, std::string_view set) {
  std::u32string cps = codepoints(set);
  return trimIf(s, [&](char32_t c) { return cps.find(c) != std::u32string::npos; });
}

std::vector<std::string> splitLines(std::string_view s) {
  std::vector<std::string> out;
  std::u32string cps = codepoints(s);
  std::u32string cur;
  for (size_t i = 0; i < cps.size(); ++i) {
    char32_t c = cps[i];
    if (isLineBreak(c)) {
      out.push_back(fromCodepoints(cur));
      cur.clear();
      if (c == U'\r' && i + 1 < cps.size() && cps[i + 1] == U'\n') ++i;
    } else {
      cur.push_back(c);
    }
  }
  out.push_back(fromCodepoints(cur));
  return out;
}

std::vector<std::string> splitLinesNonEmpty(std::string_view s) {
  std::vector<std::string> all = splitLines(s), out;
  for (auto& p : all) {
    if (!p.empty()) out.push_back(std::move(p));
  }
  return out;
}

std::vector<std::string> splitSpaces(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i <= s.size()) {
    size_t j = s.find(' ', i);
    if (j == std::string_view::npos) j = s.size();
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

std::string collapseSpaces(std::string_view s) { return join(splitSpaces(s), " "); }

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace text
