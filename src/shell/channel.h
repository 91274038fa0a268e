// The standard-input command channel: line framing and command decoding.
// Everything here is pure except `LineReader`, which reads one descriptor.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "condense/centry.h"
#include "text/json_depth.h"

namespace Channel {

// Lines longer than this are skipped whole: a host never sends one, and holding
// it would let one bad line exhaust memory.
inline constexpr size_t kMaxLineBytes = 16u << 20;
// Deeper JSON than this is ignored before parsing.
inline constexpr size_t kMaxDepth = text::kMaxJsonDepth;

// Blocking line reads from a descriptor. A line is returned without its line
// feed (nor a carriage return before it); a last line without a line feed is
// still returned. A line longer than `maxBytes` is read to its end and dropped.
// Not thread-safe; one reader per descriptor.
class LineReader {
 public:
  explicit LineReader(int fd, size_t maxBytes = kMaxLineBytes);
  // The next line; absent at end of input (or on a read error).
  std::optional<std::string> next();

 private:
  int fd_;
  size_t maxBytes_;
  std::string buffer_;
  size_t scanned_ = 0;       // bytes of buffer_ already known to hold no line feed
  bool discarding_ = false;  // inside an over-long line
  bool eof_ = false;
};

struct ConfigCommand {
  std::vector<std::string> excluded;
};
struct CondenseCommand {
  std::string id;
  std::vector<CEntry> entries;
  std::string from;
  std::string to;
};
struct QuitCommand {};
// Asks for the desktop's screen capture consent (the portal's dialog where one is needed).
struct ScreencastCommand {};
// monostate: a line to ignore (not a JSON object, no "cmd", an unknown command).
using Command = std::variant<std::monostate, ConfigCommand, CondenseCommand, QuitCommand, ScreencastCommand>;

// Decodes one line. Ill-formed UTF-8 becomes U+FFFD first; values of the wrong
// type count as missing. Never throws.
Command decode(std::string_view line);

// Whether brackets outside strings nest deeper than `limit` (checked before
// parsing so a hostile line cannot exhaust the stack).
using text::nestsDeeperThan;

}  // namespace Channel
