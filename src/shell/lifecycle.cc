#include "shell/lifecycle.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace Lifecycle {
namespace {

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// mkdir -p of everything before the last '/'; failures are left for open() to report.
void makeParents(const std::string& path) {
  size_t last = path.find_last_of('/');
  if (last == std::string::npos || last == 0) return;
  for (size_t i = 1; i <= last; ++i) {
    if (i == last || path[i] == '/') {
      std::string dir = path.substr(0, i);
      if (!dir.empty() && dir.back() != '/') (void)::mkdir(dir.c_str(), 0700);
    }
  }
}

}  // namespace

void blockStopSignals() {
  sigset_t set = stopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void unblockStopSignals() {
  sigset_t set = stopSignals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void waitForStopSignals(const std::function<void()>& onSignal) {
  sigset_t set = stopSignals();
  for (;;) {
    siginfo_t info;
    int sig = sigwaitinfo(&set, &info);
    if (sig == SIGINT || sig == SIGTERM) onSignal();
  }
}

void armForcedExit(double seconds) {
  auto sleeper = [seconds] {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    _exit(0);
  };
  try {
    std::thread(sleeper).detach();
  } catch (...) {
    // No thread to spare: the engine's own exit is then the only way out.
  }
}

int takeLock(const std::string& path) {
  makeParents(path);
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace Lifecycle
