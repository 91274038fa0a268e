#include "core/wire.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <string>

namespace Wire {
namespace {

// What the host can read back: no NaN or infinity at any depth, nothing binary.
bool valid(const Message& m) {
  switch (m.type()) {
    case Message::value_t::number_float:
      return std::isfinite(m.get<double>());
    case Message::value_t::object:
    case Message::value_t::array:
      for (const auto& v : m) {
        if (!valid(v)) return false;
      }
      return true;
    case Message::value_t::binary:
    case Message::value_t::discarded:
      return false;
    default:
      return true;
  }
}

// Writes all of `data`, going on after partial writes and interrupted calls.
// Any other failure (a host that closed the pipe: EPIPE) drops the rest quietly.
void writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

}  // namespace

std::mutex& lock() {
  static std::mutex* m = new std::mutex;  // never destroyed: writers may outlive static destruction
  return *m;
}

void emit(const Message& message) {
  if (!message.is_object() || !valid(message)) return;
  std::string line;
  try {
    // Compact; nlohmann never escapes '/'; ill-formed UTF-8 becomes U+FFFD instead of throwing.
    line = message.dump(-1, ' ', false, Message::error_handler_t::replace);
  } catch (...) {
    return;
  }
  line.push_back('\n');
  std::lock_guard<std::mutex> guard(lock());
  writeAll(STDOUT_FILENO, line.data(), line.size());
}

void log(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  writeAll(STDERR_FILENO, line.data(), line.size());
}

}  // namespace Wire
