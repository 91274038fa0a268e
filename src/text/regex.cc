#include "text/regex.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "text/utf16.h"

namespace text {
namespace {

using utf16::u16;
using utf16::u8;

// UTF-8 byte offset of each UTF-16 index, so matches can report positions in the caller's string.
std::vector<size_t> byteOffsets(const icu::UnicodeString& u) {
  std::vector<size_t> off(static_cast<size_t>(u.length()) + 1, 0);
  size_t b = 0;
  for (int32_t i = 0; i < u.length();) {
    UChar32 c = u.char32At(i);
    int32_t n = U16_LENGTH(c);
    size_t bytes = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    for (int32_t k = 0; k < n; ++k) off[static_cast<size_t>(i + k)] = b;
    b += bytes;
    i += n;
  }
  off[static_cast<size_t>(u.length())] = b;
  return off;
}

}  // namespace

struct Regex::Impl {
  std::unique_ptr<icu::RegexPattern> pattern;
};

Regex::Regex(std::string_view pattern, unsigned flags) : impl_(std::make_unique<Impl>()) {
  uint32_t f = 0;
  if (flags & kCaseInsensitive) f |= UREGEX_CASE_INSENSITIVE;
  if (flags & kMultiline) f |= UREGEX_MULTILINE;
  if (flags & kDotAll) f |= UREGEX_DOTALL;
  UErrorCode st = U_ZERO_ERROR;
  UParseError pe;
  impl_->pattern.reset(icu::RegexPattern::compile(u16(pattern), f, pe, st));
  if (U_FAILURE(st)) impl_->pattern.reset();
}

Regex::~Regex() = default;

bool Regex::ok() const { return impl_->pattern != nullptr; }

bool Regex::search(std::string_view s) const {
  if (!ok()) return false;
  icu::UnicodeString in = u16(s);
  UErrorCode st = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> m(impl_->pattern->matcher(in, st));
  if (U_FAILURE(st)) return false;
  bool r = m->find(st);
  return U_SUCCESS(st) && r;
}

bool Regex::matches(std::string_view s) const {
  if (!ok()) return false;
  icu::UnicodeString in = u16(s);
  UErrorCode st = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> m(impl_->pattern->matcher(in, st));
  if (U_FAILURE(st)) return false;
  bool r = m->matches(st);
  return U_SUCCESS(st) && r;
}

std::optional<Regex::Match> Regex::find(std::string_view s) const {
  auto all = findAllImpl(s, 1);
  if (all.empty()) return std::nullopt;
  return std::move(all.front());
}

std::vector<Regex::Match> Regex::findAll(std::string_view s) const { return findAllImpl(s, SIZE_MAX); }

std::vector<Regex::Match> Regex::findAllImpl(std::string_view s, size_t limit) const {
  std::vector<Match> out;
  if (!ok()) return out;
  icu::UnicodeString in = u16(s);
  UErrorCode st = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> m(impl_->pattern->matcher(in, st));
  if (U_FAILURE(st)) return out;
  std::vector<size_t> off;
  while (out.size() < limit && m->find(st) && U_SUCCESS(st)) {
    if (off.empty()) off = byteOffsets(in);
    Match r;
    int32_t b = m->start(st), e = m->end(st);
    r.begin = off[static_cast<size_t>(b)];
    r.end = off[static_cast<size_t>(e)];
    r.text = u8(m->group(st));
    for (int32_t g = 1; g <= m->groupCount(); ++g) {
      if (m->start(g, st) < 0) {
        r.groups.emplace_back(std::nullopt);
      } else {
        r.groups.emplace_back(u8(m->group(g, st)));
      }
    }
    out.push_back(std::move(r));
  }
  return out;
}

std::string Regex::replaceAll(std::string_view s, std::string_view replacement) const {
  if (!ok()) return std::string(s);
  icu::UnicodeString in = u16(s);
  UErrorCode st = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> m(impl_->pattern->matcher(in, st));
  if (U_FAILURE(st)) return std::string(s);
  icu::UnicodeString r = m->replaceAll(u16(replacement), st);
  if (U_FAILURE(st)) return std::string(s);
  return u8(r);
}

std::string Regex::replaceAllLiteral(std::string_view s, std::string_view literal) const {
  if (!ok()) return std::string(s);
  icu::UnicodeString in = u16(s);
  UErrorCode st = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> m(impl_->pattern->matcher(in, st));
  if (U_FAILURE(st)) return std::string(s);
  icu::UnicodeString rep = u16(literal);
  // Escape $ and \ so the replacement is taken literally.
  icu::UnicodeString esc;
  for (int32_t i = 0; i < rep.length(); ++i) {
    UChar c = rep.charAt(i);
    if (c == u'$' || c == u'\\') esc.append(u'\\');
    esc.append(c);
  }
  icu::UnicodeString r = m->replaceAll(esc, st);
  if (U_FAILURE(st)) return std::string(s);
  return u8(r);
}

}  // namespace text
