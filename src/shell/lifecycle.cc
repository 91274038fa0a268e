#include "shell/lifecycle.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace Lifecycle {
namespace {

// The self-pipe between the signal handler and `waitForStopSignals`: the
// handler writes one byte per signal; -1 until `catchStopSignals`.
int gSignalPipe[2] = {-1, -1};

extern "C" void onStopSignal(int sig) {
  int saved = errno;
  char byte = static_cast<char>(sig);
  // Non-blocking: with the pipe full a stop is already pending, so one more byte may go.
  (void)!::write(gSignalPipe[1], &byte, 1);
  errno = saved;
}

std::string reason(int err) { return std::strerror(err); }

// mkdir -p of everything before the last '/'. Returns the first directory that
// could not be made (with errno in `err`), or empty; open() then tells the rest.
std::string makeParents(const std::string& path, int* err) {
  size_t last = path.find_last_of('/');
  if (last == std::string::npos || last == 0) return {};
  std::string failed;
  for (size_t i = 1; i <= last; ++i) {
    if (i == last || path[i] == '/') {
      std::string dir = path.substr(0, i);
      if (dir.empty() || dir.back() == '/') continue;
      if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST && failed.empty()) {
        failed = dir;
        *err = errno;
      }
    }
  }
  return failed;
}

}  // namespace

void catchStopSignals() {
  if (gSignalPipe[0] < 0 && ::pipe2(gSignalPipe, O_CLOEXEC) == 0) {
    int flags = ::fcntl(gSignalPipe[1], F_GETFL);
    ::fcntl(gSignalPipe[1], F_SETFL, flags | O_NONBLOCK);
  }
  struct sigaction sa {};
  sa.sa_handler = onStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  // Whatever the starter left blocked: the handler must be able to run, and a
  // thread started from here on must not pass a blocked mask to its children.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
}

void waitForStopSignals(const std::function<void()>& onSignal) {
  for (;;) {
    char byte;
    ssize_t n = gSignalPipe[0] < 0 ? -1 : ::read(gSignalPipe[0], &byte, 1);
    if (n == 1) {
      onSignal();
    } else if (n < 0 && errno != EINTR) {
      // No pipe to wait on: keep the thread parked; the forced exit or the engine ends the process.
      ::pause();
    }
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

Lock takeLock(const std::string& path) {
  Lock out;
  int mkdirErr = 0;
  std::string missingDir = makeParents(path, &mkdirErr);
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    int err = errno;
    out.why = "cannot open the lock file " + path + ": " + reason(err);
    if (err == ENOENT && !missingDir.empty()) {
      out.why = "cannot create the directory " + missingDir + " for the lock file " + path + ": " + reason(mkdirErr);
    }
    return out;
  }
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) {
      out.outcome = Lock::Outcome::kHeld;
    } else {
      out.why = "cannot lock " + path + ": " + reason(err);
    }
    return out;
  }
  out.outcome = Lock::Outcome::kTaken;
  out.fd = fd;
  return out;
}

}  // namespace Lifecycle
