#include "journal/capture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

extern char** environ;

using nlohmann::json;

namespace journal {
namespace {

constexpr size_t kMaxLine = 16u << 20;  // the tool's own limit on a command line
constexpr size_t kMaxStream = 64u << 10;

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct Spawned {
  pid_t pid = -1;
  int in = -1, out = -1, err = -1;
  std::string why;
};

// Starts argv[0] (searched on PATH when it has no slash) with three pipes; the
// child gets a process group of its own, so a Ctrl-C in the terminal reaches
// the journal, which stops it in order.
Spawned spawn(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& extraEnv,
              bool withInput) {
  Spawned s;
  if (argv.empty()) {
    s.why = "no capture command";
    return s;
  }
  int in[2] = {-1, -1}, out[2], err[2];
  if ((withInput ? pipe2(in, O_CLOEXEC) : 0) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    s.why = std::string("cannot make pipes: ") + std::strerror(errno);
    return s;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (withInput) {
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) {
    bool replaced = false;
    for (const auto& [k, v] : extraEnv) {
      if (std::strncmp(*e, k.c_str(), k.size()) == 0 && (*e)[k.size()] == '=') replaced = true;
    }
    if (!replaced) envStore.emplace_back(*e);
  }
  for (const auto& [k, v] : extraEnv) envStore.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStore = argv;
  for (auto& a : argStore) args.push_back(a.data());
  args.push_back(nullptr);

  int rc = posix_spawnp(&s.pid, args[0], &fa, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (withInput) close(in[0]);
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    if (withInput) close(in[1]);
    close(out[0]);
    close(err[0]);
    s.pid = -1;
    s.why = "could not start " + argv[0] + ": " + std::strerror(rc);
    return s;
  }
  s.in = withInput ? in[1] : -1;
  s.out = out[0];
  s.err = err[0];
  return s;
}

std::string lastLine(const std::string& text) {
  size_t end = text.find_last_not_of("\n");
  if (end == std::string::npos) return "";
  size_t begin = text.rfind('\n', end);
  std::string line =
      text.substr(begin == std::string::npos ? 0 : begin + 1, end - (begin == std::string::npos ? 0 : begin + 1) + 1);
  if (line.size() > 300) line.resize(300);
  return line;
}

}  // namespace

std::string describeExit(int st) {
  if (WIFEXITED(st)) return "exited with status " + std::to_string(WEXITSTATUS(st));
  if (WIFSIGNALED(st)) {
    const char* name = sigabbrev_np(WTERMSIG(st));
    return std::string("killed by signal ") + (name ? std::string("SIG") + name : std::to_string(WTERMSIG(st)));
  }
  return "ended";
}

RunResult runOnce(const std::vector<std::string>& argv, double timeoutSeconds) {
  RunResult r;
  Spawned s = spawn(argv, {}, false);
  if (s.pid < 0) {
    r.why = s.why;
    return r;
  }
  r.started = true;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  struct pollfd fds[2] = {{s.out, POLLIN, 0}, {s.err, POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open = 2;
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(s.pid, SIGKILL);
      r.why = "did not answer within " + std::to_string(static_cast<int>(timeoutSeconds)) + " s";
      break;
    }
    if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        if (sinks[i]->size() < kMaxStream) sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  int st = 0;
  while (waitpid(s.pid, &st, 0) < 0 && errno == EINTR) {
  }
  r.status = st;
  if (r.why.empty() && !(WIFEXITED(st) && WEXITSTATUS(st) == 0)) r.why = describeExit(st);
  return r;
}

Capture::Capture(std::vector<std::string> command, LineHandler onLine, EnvSource env)
    : command_(std::move(command)), onLine_(std::move(onLine)), env_(std::move(env)) {}

Capture::~Capture() { stop(); }

void Capture::start() {
  std::lock_guard lock(mu_);
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { supervise(); });
}

void Capture::supervise() {
  int backoff = 1;
  std::unique_lock lock(mu_);
  while (!stopping_) {
    if (paused_) {
      state_ = "paused";
      cv_.wait(lock, [&] { return stopping_ || !paused_; });
      continue;
    }
    auto env = env_ ? env_() : std::vector<std::pair<std::string, std::string>>{};
    Spawned s = spawn(command_, env, true);
    int64_t started = nowMs();
    if (s.pid < 0) {
      lastExit_ = s.why;
    } else {
      pid_ = s.pid;
      stdin_ = s.in;
      byeSeen_ = false;
      state_ = "running";
      startedMs_ = started;
      lock.unlock();
      // Standard error carries only start-up errors; its last line explains a death.
      std::string errText;
      std::thread errReader([fd = s.err, &errText] {
        char buf[4096];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
          if (n > 0) {
            errText.append(buf, static_cast<size_t>(n));
            if (errText.size() > kMaxStream) errText.erase(0, errText.size() - kMaxStream / 2);
          }
        }
        close(fd);
      });
      std::string pending;
      bool overlong = false;
      char buf[65536];
      for (;;) {
        ssize_t n = read(s.out, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        size_t from = 0;
        for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
          if (buf[i] != '\n') continue;
          if (!overlong) pending.append(buf + from, i - from);
          if (!overlong && !pending.empty()) onLine_(pending);
          pending.clear();
          overlong = false;
          from = i + 1;
        }
        if (!overlong) pending.append(buf + from, static_cast<size_t>(n) - from);
        if (pending.size() > kMaxLine) {
          pending.clear();
          overlong = true;
        }
      }
      if (!overlong && !pending.empty()) onLine_(pending);
      close(s.out);
      int st = 0;
      while (waitpid(s.pid, &st, 0) < 0 && errno == EINTR) {
      }
      errReader.join();
      lock.lock();
      if (stdin_ >= 0) close(stdin_);
      stdin_ = -1;
      pid_ = -1;
      lastExit_ = describeExit(st);
      lastError_ = lastLine(errText);
      cv_.notify_all();
      if (stopping_ || paused_) continue;
      if (WIFEXITED(st) && WEXITSTATUS(st) == 0 && byeSeen_) {
        // An orderly end the journal did not ask for (a run with a set
        // duration, a scenario played to its end): not restarted.
        state_ = "ended";
        wake_ = false;
        cv_.wait(lock, [&] { return stopping_ || paused_ || wake_; });
        backoff = 1;
        continue;
      }
    }
    if (nowMs() - started > 60'000) backoff = 1;
    ++restarts_;
    state_ = "restarting";
    nextStartMs_ = nowMs() + backoff * 1000;
    cv_.wait_for(lock, std::chrono::seconds(backoff), [&] { return stopping_ || paused_; });
    backoff = std::min(backoff * 2, 60);
  }
  state_ = "stopped";
}

bool Capture::waitChildGone(std::unique_lock<std::mutex>& lock, double seconds) {
  return cv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return pid_ < 0; });
}

void Capture::endChild(std::unique_lock<std::mutex>& lock, double graceSeconds) {
  if (pid_ < 0) return;
  if (stdin_ >= 0) {
    static const char quit[] = "{\"cmd\":\"quit\"}\n";
    (void)!write(stdin_, quit, sizeof quit - 1);
    close(stdin_);
    stdin_ = -1;
  }
  if (waitChildGone(lock, graceSeconds)) return;
  kill(pid_, SIGTERM);
  if (waitChildGone(lock, 2)) return;
  kill(pid_, SIGKILL);
  waitChildGone(lock, 5);
}

void Capture::stop(double graceSeconds) {
  std::unique_lock lock(mu_);
  stopping_ = true;
  cv_.notify_all();
  endChild(lock, graceSeconds);
  lock.unlock();
  if (thread_.joinable()) thread_.join();
}

void Capture::setPaused(bool paused) {
  std::unique_lock lock(mu_);
  if (paused_ == paused) return;
  paused_ = paused;
  cv_.notify_all();
  if (paused) endChild(lock, 5);
}

bool Capture::send(const json& command) {
  std::string line = command.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  std::lock_guard lock(mu_);
  if (stdin_ < 0) return false;
  size_t off = 0;
  while (off < line.size()) {
    ssize_t n = write(stdin_, line.data() + off, line.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

bool Capture::wake() {
  std::lock_guard lock(mu_);
  if (stopping_ || paused_) return false;
  wake_ = true;
  cv_.notify_all();
  return true;
}

void Capture::noteBye() {
  std::lock_guard lock(mu_);
  byeSeen_ = true;
}

json Capture::status() {
  std::lock_guard lock(mu_);
  json j{{"state", state_}, {"restarts", restarts_}, {"command", command_}};
  if (!lastExit_.empty()) j["last_exit"] = lastExit_;
  if (!lastError_.empty()) j["last_error"] = lastError_;
  if (state_ == "running") j["since_ms"] = startedMs_;
  if (state_ == "restarting") j["next_start_ms"] = nextStartMs_;
  return j;
}

}  // namespace journal
