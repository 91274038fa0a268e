// The scrubbing corpora in tests/fixtures/privacy: realistic secrets in
// surrounding text, and ordinary text that must survive untouched. Shared by
// the corpus test and the benchmark that prints the catch rates.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "text/text.h"

namespace corpus {

struct Line {
  std::string kind;    // format of the secret, or kind of ordinary text
  std::string text;    // the line with escapes resolved and markers removed
  std::string secret;  // the marked secret; empty in the ordinary corpus
};

// "\n" is a line break and "\u{XXXX}" a code point.
inline std::string unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else if (s.substr(i, 3) == "\\u{") {
      size_t end = s.find('}', i);
      if (end == std::string_view::npos) break;
      char32_t c = static_cast<char32_t>(std::stoul(std::string(s.substr(i + 3, end - i - 3)), nullptr, 16));
      out += text::fromCodepoints(std::u32string(1, c));
      i = end;
    } else {
      out += s[i];
    }
  }
  return out;
}

inline std::vector<Line> load(const std::string& path) {
  std::vector<Line> out;
  std::ifstream in(path);
  std::string raw;
  while (std::getline(in, raw)) {
    if (raw.empty() || raw[0] == '#') continue;
    size_t tab = raw.find('\t');
    if (tab == std::string::npos) continue;
    Line l;
    l.kind = raw.substr(0, tab);
    std::string body = unescape(std::string_view(raw).substr(tab + 1));
    size_t open = body.find("[[");
    size_t close = body.find("]]", open == std::string::npos ? 0 : open);
    if (open != std::string::npos && close != std::string::npos) {
      l.secret = body.substr(open + 2, close - open - 2);
      body = body.substr(0, open) + l.secret + body.substr(close + 2);
    }
    l.text = std::move(body);
    out.push_back(std::move(l));
  }
  return out;
}

// The secret left nothing behind: no six consecutive characters of it (all of
// it when shorter) remain in the output, unless they are also in the text
// around the secret.
inline bool caught(const Line& line, const std::string& scrubbed) {
  const std::vector<std::string> chars = text::characters(line.secret);
  const size_t n = std::min<size_t>(6, chars.size());
  const size_t at = line.text.find(line.secret);
  const std::string around = line.text.substr(0, at) + "\x01" + line.text.substr(at + line.secret.size());
  for (size_t i = 0; i + n <= chars.size(); ++i) {
    std::string piece;
    for (size_t k = i; k < i + n; ++k) piece += chars[k];
    if (scrubbed.find(piece) != std::string::npos && around.find(piece) == std::string::npos) return false;
  }
  return true;
}

inline std::string dir() { return std::string(VESK_SOURCE_DIR) + "/tests/fixtures/privacy/"; }

}  // namespace corpus
