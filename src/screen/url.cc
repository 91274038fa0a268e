#include "screen/url.h"

#include <uriparser/Uri.h>

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "text/text.h"

namespace AX {

namespace {

constexpr int64_t kMaxPathChars = 80;

// Addresses from applications may hold raw non-ASCII text or spaces (IRIs);
// percent-encode those bytes so the parser sees a URI.
std::string asUri(const std::string& s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (c >= 0x80 || c <= 0x20 || c == 0x7F ||
        std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) != std::string_view::npos) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// A parsed URL; members freed with it.
class Uri {
 public:
  explicit Uri(const std::string& s) : text_(asUri(s)) {
    const char* errorPos = nullptr;
    ok_ = uriParseSingleUriA(&uri_, text_.c_str(), &errorPos) == URI_SUCCESS;
  }
  ~Uri() {
    if (ok_) uriFreeUriMembersA(&uri_);
  }
  Uri(const Uri&) = delete;
  Uri& operator=(const Uri&) = delete;

  bool ok() const { return ok_; }
  UriUriA& raw() { return uri_; }
  static std::string_view range(const UriTextRangeA& r) {
    if (r.first == nullptr || r.afterLast == nullptr) return {};
    return {r.first, static_cast<size_t>(r.afterLast - r.first)};
  }
  bool hasHost() const { return ok_ && !range(uri_.hostText).empty(); }
  std::string host() const;
  bool isFile() const { return ok_ && text::lower(range(uri_.scheme)) == "file"; }
  std::vector<std::string_view> segments() const {
    std::vector<std::string_view> out;
    for (const UriPathSegmentA* p = uri_.pathHead; p != nullptr; p = p->next) out.push_back(range(p->text));
    return out;
  }

 private:
  std::string text_;  // uriparser points into it
  UriUriA uri_{};
  bool ok_ = false;
};

std::string decode(std::string_view s) {
  std::string buf(s);
  const char* end = uriUnescapeInPlaceExA(buf.data(), URI_FALSE, URI_BR_DONT_TOUCH);
  buf.resize(static_cast<size_t>(end - buf.data()));
  return text::sanitize(buf);
}

std::string Uri::host() const { return decode(range(uri_.hostText)); }

}  // namespace

std::optional<std::string> cleanURL(const std::string& url) {
  Uri uri(url);
  if (!uri.ok()) return std::nullopt;
  std::vector<std::string_view> segments = uri.segments();
  if (uri.hasHost()) {
    std::string path;
    for (std::string_view s : segments) {
      path += '/';
      path += s;
    }
    path = decode(path);
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    if (text::length(path) > kMaxPathChars) path = text::prefix(path, kMaxPathChars) + "\u2026";
    return uri.host() + path;
  }
  if (uri.isFile()) {
    std::string last = "/";
    for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
      if (!it->empty()) {
        last = decode(*it);
        break;
      }
    }
    return "file://\u2026/" + last;
  }
  return std::nullopt;
}

std::optional<std::string> withFragment(const std::string& url) {
  Uri uri(url);
  if (!uri.hasHost()) return std::nullopt;
  UriUriA& u = uri.raw();
  u.query = {nullptr, nullptr};
  u.userInfo = {nullptr, nullptr};
  u.scheme = {nullptr, nullptr};
  // Write an IPv6 host as it was given rather than in its expanded form.
  UriIp6* ip6 = u.hostData.ip6;
  if (ip6 != nullptr) {
    u.hostData.ip6 = nullptr;
    u.hostData.ipFuture = u.hostText;
  }
  int required = 0;
  std::optional<std::string> out;
  if (uriToStringCharsRequiredA(&u, &required) == URI_SUCCESS && required >= 0) {
    std::string buf(static_cast<size_t>(required) + 1, '\0');
    int written = 0;
    if (uriToStringA(buf.data(), &u, required + 1, &written) == URI_SUCCESS) {
      buf.resize(std::char_traits<char>::length(buf.c_str()));
      out = std::move(buf);
    }
  }
  if (ip6 != nullptr) {
    u.hostData.ip6 = ip6;
    u.hostData.ipFuture = {nullptr, nullptr};
  }
  if (out && out->starts_with("//")) out->erase(0, 2);
  return out;
}

std::optional<std::string> addressFromBar(const std::string& shown) {
  const std::string t = text::trim(shown);
  if (t.empty() || t.find_first_of(" \t\n\r") != std::string::npos) return std::nullopt;
  if (t.starts_with("/")) return "file://" + t;
  const size_t scheme = t.find("://");
  const std::string url = scheme != std::string::npos ? t : "http://" + t;
  Uri uri(url);
  if (uri.isFile()) return url;
  if (!uri.hasHost()) return std::nullopt;
  // A lone word is what is being typed, not a page's host.
  const std::string host = uri.host();
  if (scheme == std::string::npos && host.find('.') == std::string::npos && host != "localhost" &&
      Uri::range(uri.raw().portText).empty()) {
    return std::nullopt;
  }
  return url;
}

bool isOwnInterface(const std::string& url) {
  Uri uri(url);
  if (!uri.ok()) return false;
  const std::string scheme = text::lower(Uri::range(uri.raw().scheme));
  return scheme == "chrome" || scheme == "resource" || scheme == "about" || scheme == "moz-extension";
}

}  // namespace AX
