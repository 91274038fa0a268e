#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "support/protocol_schema.h"

extern char** environ;

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

}  // namespace

Child::Child(const std::vector<std::string>& argv, const std::optional<std::vector<std::string>>& env)
    : protocol_(printsProtocol(argv)) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC)) throw std::runtime_error("pipe");
  if (pipe2(out, O_CLOEXEC)) {
    close(in[0]);
    close(in[1]);
    throw std::runtime_error("pipe");
  }
  err_ = memfd_create("child-stderr", MFD_CLOEXEC);
  if (err_ < 0) {
    for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
    throw std::runtime_error("memfd_create");
  }
  // Made before fork: the child may only call async-signal-safe functions.
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  if (env) {
    for (const auto& e : *env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err_, 2);
    // A clean slate: no inherited blocked signals or ignored SIGPIPE.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    execve(args[0], args.data(), env ? envp.data() : environ);
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  in_ = in[1];
  out_ = out[0];
  ::signal(SIGPIPE, SIG_IGN);  // a child that stopped reading must not end the test
}

Child::~Child() {
  if (!reaped_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {in_, out_, err_}) {
    if (fd >= 0) close(fd);
  }
}

bool Child::write(const std::string& data) {
  if (in_ < 0) return false;
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(in_, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

void Child::closeStdin() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

void Child::closeStdout() {
  if (out_ >= 0) close(out_);
  out_ = -1;
  outBuf_.clear();
}

void Child::signal(int sig) {
  if (!reaped_) kill(pid_, sig);
}

bool Child::pump(double limitSeconds) {
  if (out_ < 0) return false;
  pollfd p{out_, POLLIN, 0};
  int ms = static_cast<int>(limitSeconds * 1000);
  int r = poll(&p, 1, ms < 0 ? 0 : ms);
  if (r <= 0) return r < 0 && errno == EINTR;
  char buf[65536];
  ssize_t got = read(out_, buf, sizeof buf);
  if (got > 0) {
    outBuf_.append(buf, static_cast<size_t>(got));
  } else if (got == 0 || errno != EINTR) {
    close(out_);
    out_ = -1;
  }
  return true;
}

std::optional<std::string> Child::readLine(double limitSeconds) {
  auto start = Clock::now();
  for (;;) {
    size_t lf = outBuf_.find('\n');
    if (lf != std::string::npos) {
      std::string line = outBuf_.substr(0, lf);
      outBuf_.erase(0, lf + 1);
      if (protocol_) expectProtocolLine(line);
      return line;
    }
    if (out_ < 0) return std::nullopt;
    double left = limitSeconds - secondsSince(start);
    if (left <= 0) return std::nullopt;
    pump(left);
  }
}

Child::Exit Child::wait(double limitSeconds) {
  Exit e;
  auto start = Clock::now();
  while (out_ >= 0) {
    double left = limitSeconds - secondsSince(start);
    if (left <= 0) break;
    pump(left);
  }
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) break;
    if (secondsSince(start) > limitSeconds) {
      e.timedOut = true;
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    usleep(10000);
  }
  reaped_ = true;
  if (WIFEXITED(status)) {
    e.exited = !e.timedOut;
    e.status = WEXITSTATUS(status);
  }
  if (protocol_)
    for (const std::string& line : lines(outBuf_)) expectProtocolLine(line);
  e.out = std::move(outBuf_);
  e.err = errors();
  return e;
}

std::string Child::errors() const {
  std::string text;
  char chunk[4096];
  ssize_t n = 0;
  for (off_t at = 0; (n = pread(err_, chunk, sizeof chunk, at)) > 0; at += n)
    text.append(chunk, static_cast<size_t>(n));
  return text;
}

Child::Exit run(const std::vector<std::string>& argv, const std::string& input, double limitSeconds) {
  Child c(argv);
  c.write(input);
  c.closeStdin();
  return c.wait(limitSeconds);
}

std::vector<std::string> environmentWithout(const std::vector<std::string>& names,
                                            const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string var = *e;
    const std::string name = var.substr(0, var.find('='));
    if (std::find(names.begin(), names.end(), name) == names.end()) env.push_back(var);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

bool waitForRealSleep(pid_t pid, double limitSeconds) {
  auto start = Clock::now();
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  while (secondsSince(start) < limitSeconds) {
    std::error_code ec;
    for (const auto& t : std::filesystem::directory_iterator(tasks, ec)) {
      // Only the simulated desktop's stalled request counts: other threads (a
      // sanitizer's own among them) may sleep too.
      std::string comm, wchan;
      std::getline(std::ifstream(t.path() / "comm"), comm);
      std::getline(std::ifstream(t.path() / "wchan"), wchan);
      if (comm == "sim-stall" && wchan.find("nanosleep") != std::string::npos) return true;
    }
    usleep(10000);
  }
  return false;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t lf = text.find('\n', pos);
    if (lf == std::string::npos) {
      out.push_back(text.substr(pos));
      break;
    }
    out.push_back(text.substr(pos, lf - pos));
    pos = lf + 1;
  }
  return out;
}

}  // namespace testsupport
