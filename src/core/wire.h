// The standard-stream protocol: one JSON object per line on stdout, short
// diagnostics on stderr.
#pragma once

#include <mutex>
#include <string_view>

#include <nlohmann/json.hpp>

namespace Wire {

// A message is a JSON object with string keys; key order on the line is unspecified.
using Message = nlohmann::json;

// Writes `message` as one compact line on fd 1 in a single unbuffered write under
// `lock()`. Messages holding NaN or an infinity are dropped silently. Never fails
// towards the caller, from any thread; a closed pipe is not a crash.
void emit(const Message& message);

// Writes `text` and a line feed to fd 2 in one unbuffered write. Start-up errors only.
void log(std::string_view text);

// The process-wide lock that keeps stdout lines from interleaving.
std::mutex& lock();

}  // namespace Wire
