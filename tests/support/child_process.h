// Runs a program (the tool, its simulated build, a host) as a child for tests
// that drive the real binaries: stdin and stdout on pipes, stderr kept in memory
// so that a child writing much of it never stalls. Every wait has a safety limit
// that only prevents a hung test; it is never an assertion about speed.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class Child {
 public:
  // Starts `argv[0]` with the given arguments, in this process's environment or
  // in `env` ("NAME=value" each) when given. Throws when no child can be started.
  explicit Child(const std::vector<std::string>& argv,
                 const std::optional<std::vector<std::string>>& env = std::nullopt);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // False when the child's stdin is closed.
  bool write(const std::string& data);
  void closeStdin();
  // Stops reading the child's stdout; its later writes fail.
  void closeStdout();
  void signal(int sig);
  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }
  // The child closed its stdout and every line has been taken.
  bool ended() const { return out_ < 0 && outBuf_.empty(); }

  // The next complete stdout line (without its line feed); absent at end of output
  // or when `limitSeconds` pass first. Lines of the tool are checked against the protocol.
  std::optional<std::string> readLine(double limitSeconds = 30);

  struct Exit {
    bool exited = false;  // false: killed by a signal or still running at the limit
    int status = -1;
    bool timedOut = false;
    std::string out;  // stdout not yet taken by readLine
    std::string err;
    bool clean() const { return exited && status == 0; }
  };
  // Reads stdout to its end and reaps the process; kills it at the limit.
  Exit wait(double limitSeconds = 30);

  // Everything the child wrote to stderr so far.
  std::string errors() const;

 private:
  bool pump(double limitSeconds);  // reads whatever is ready; false at the limit or when stdout ended
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string outBuf_;
  bool reaped_ = false;
  bool protocol_ = true;  // stdout carries protocol lines, each checked as it is taken
};

// Runs to completion with `input` on stdin (then closed).
Child::Exit run(const std::vector<std::string>& argv, const std::string& input = "", double limitSeconds = 30);

// This process's environment without the named variables, plus `extra`.
std::vector<std::string> environmentWithout(const std::vector<std::string>& names,
                                            const std::vector<std::string>& extra);

// Waits until the simulated desktop's stalled request of `pid` sleeps in real
// time (its thread is named "sim-stall" meanwhile). False at the limit.
bool waitForRealSleep(pid_t pid, double limitSeconds = 30);

// Splits text into lines at '\n' (a last piece without one is kept).
std::vector<std::string> lines(const std::string& text);

}  // namespace testsupport
