// Process-level pieces of the shell: the stop signals, the forced exit and the
// single-instance lock.
#pragma once

#include <functional>
#include <string>

namespace Lifecycle {

// Catches SIGINT and SIGTERM with a handler that only records them for
// `waitForStopSignals`. Nothing is blocked: a blocked mask would be inherited by
// every process a library starts (a bus, a launcher) and leave it unkillable.
// Handled signals return to their default in a child at exec. Interrupted system
// calls are restarted where the kernel allows it.
void catchStopSignals();

// Waits for SIGINT or SIGTERM (caught beforehand) and calls `onSignal` on the
// calling thread, outside signal context, once per signal. Never returns.
[[noreturn]] void waitForStopSignals(const std::function<void()>& onSignal);

// Ends the process with status 0, writing nothing, `seconds` from now, whatever
// the other threads are doing. Each call arms its own timer; the first exit wins.
void armForcedExit(double seconds);

// The single-instance lock.
struct Lock {
  enum class Outcome {
    kTaken,   // `fd` holds the lock for the life of the process
    kHeld,    // another process holds it
    kFailed,  // the file could not be made or locked: `why` says what and why
  };
  Outcome outcome = Outcome::kFailed;
  int fd = -1;
  std::string why;
};

// Opens and exclusively locks `path`, creating missing parent directories (0700)
// and the file (0600). On success the descriptor stays open (close-on-exec) for
// the life of the process.
Lock takeLock(const std::string& path);

}  // namespace Lifecycle
