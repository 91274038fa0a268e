#include "shell/channel.h"

#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "condense/condense.h"
#include "text/text.h"

namespace Channel {

LineReader::LineReader(int fd, size_t maxBytes) : fd_(fd), maxBytes_(maxBytes) {}

std::optional<std::string> LineReader::next() {
  for (;;) {
    size_t lf = buffer_.find('\n', scanned_);
    if (lf != std::string::npos) {
      bool skip = discarding_ || lf > maxBytes_;
      discarding_ = false;
      std::string line;
      if (!skip) {
        line.assign(buffer_, 0, lf);
        if (!line.empty() && line.back() == '\r') line.pop_back();
      }
      buffer_.erase(0, lf + 1);
      scanned_ = 0;
      if (skip) continue;
      return line;
    }
    if (discarding_ || buffer_.size() > maxBytes_) {
      // Over-long: keep nothing but read on to the line feed.
      discarding_ = true;
      buffer_.clear();
    }
    scanned_ = buffer_.size();
    if (eof_) {
      if (buffer_.empty() || discarding_) return std::nullopt;
      std::string line = std::move(buffer_);
      buffer_.clear();
      scanned_ = 0;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    char chunk[65536];
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      eof_ = true;
      continue;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

namespace {

std::string stringOr(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

std::vector<std::string> stringList(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_array()) return {};
  std::vector<std::string> out;
  out.reserve(it->size());
  // A stray number or null among the names must not empty the list the user set.
  for (const auto& v : *it) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

}  // namespace

Command decode(std::string_view line) {
  // A raw NUL is never valid JSON text, but the parser would read it as the end of input.
  if (line.find('\0') != std::string_view::npos) return {};
  if (nestsDeeperThan(line, kMaxDepth)) return {};
  std::string clean = text::sanitize(line);
  nlohmann::json obj = nlohmann::json::parse(clean, nullptr, /*allow_exceptions=*/false);
  if (!obj.is_object()) return {};
  auto cmd = obj.find("cmd");
  if (cmd == obj.end() || !cmd->is_string()) return {};
  const auto& name = cmd->get_ref<const std::string&>();
  try {
    if (name == "config") return ConfigCommand{stringList(obj, "excluded")};
    if (name == "condense") {
      CondenseCommand c;
      c.id = stringOr(obj, "id");
      auto entries = obj.find("entries");
      if (entries != obj.end()) c.entries = Condense::entriesFromJson(*entries);
      c.from = stringOr(obj, "from");
      c.to = stringOr(obj, "to");
      return c;
    }
    if (name == "quit") return QuitCommand{};
    if (name == "screencast") return ScreencastCommand{};
  } catch (...) {
    // Allocation failure on a huge command: treat it as unreadable.
  }
  return {};
}

}  // namespace Channel
