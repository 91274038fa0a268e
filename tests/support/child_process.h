// Runs a program with pipes on its three standard streams, for tests that drive
// the real binaries. Every wait has a safety limit that only prevents a hung
// test; it is never an assertion about speed.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace testing_support {

class Child {
 public:
  // Starts `argv[0]` with the given arguments; stdin, stdout and stderr are pipes.
  explicit Child(const std::vector<std::string>& argv);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void write(const std::string& data);
  void closeStdin();
  // Stops reading the child's stdout; its later writes fail.
  void closeStdout();
  void signal(int sig);
  pid_t pid() const { return pid_; }

  // The next complete stdout line (without its line feed); absent at end of output
  // or when `limitSeconds` pass first.
  std::optional<std::string> readLine(double limitSeconds = 30);

  struct Exit {
    bool exited = false;  // false: killed by a signal or still running at the limit
    int status = -1;
    bool timedOut = false;
    std::string out;  // stdout not yet taken by readLine
    std::string err;
  };
  // Reads both streams to their end and reaps the process; kills it at the limit.
  Exit wait(double limitSeconds = 30);

 private:
  bool pump(double limitSeconds);  // reads whatever is ready; false at the limit or when both streams ended
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string outBuf_, errBuf_;
  bool reaped_ = false;
  bool protocol_ = true;  // stdout carries protocol lines, each checked as it is taken
};

// Runs to completion with `input` on stdin (then closed).
Child::Exit run(const std::vector<std::string>& argv, const std::string& input = "", double limitSeconds = 30);

// Waits until the simulated desktop's stalled request of `pid` sleeps in real
// time (its thread is named "sim-stall" meanwhile). False at the limit.
bool waitForRealSleep(pid_t pid, double limitSeconds = 30);

// Splits text into lines at '\n' (a last piece without one is kept).
std::vector<std::string> lines(const std::string& text);

}  // namespace testing_support
