// Process-level pieces of the shell: the stop signals, the forced exit and the
// single-instance lock.
#pragma once

#include <functional>
#include <string>

namespace Lifecycle {

// Blocks SIGINT and SIGTERM in the calling thread; threads started afterwards
// inherit the mask. Call before any thread starts, so that only
// `waitForStopSignals` ever sees them.
void blockStopSignals();
// Undoes `blockStopSignals` for the calling thread (the one-shot modes keep the
// default: a signal ends them).
void unblockStopSignals();

// Waits for SIGINT or SIGTERM (blocked beforehand) and calls `onSignal` on the
// calling thread, outside signal context, once per signal. Never returns.
[[noreturn]] void waitForStopSignals(const std::function<void()>& onSignal);

// Ends the process with status 0, writing nothing, `seconds` from now, whatever
// the other threads are doing. Each call arms its own timer; the first exit wins.
void armForcedExit(double seconds);

// Opens and exclusively locks `path`, creating missing parent directories (0700)
// and the file (0600). Returns the descriptor, kept open for the life of the
// process, or -1 when the file cannot be opened or another process holds it.
int takeLock(const std::string& path);

}  // namespace Lifecycle
