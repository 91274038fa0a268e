// The real vesk-capture binary as a child process for end-to-end tests: stdin
// and stdout on pipes, stderr kept in memory for failure messages. Every wait
// has a safety limit that only keeps a broken run from hanging.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class CaptureProcess {
 public:
  CaptureProcess(const std::vector<std::string>& args, const std::vector<std::string>& env);
  ~CaptureProcess();
  CaptureProcess(const CaptureProcess&) = delete;
  CaptureProcess& operator=(const CaptureProcess&) = delete;

  bool started() const { return pid_ > 0 && out_ >= 0; }
  // The tool closed its output and every line has been taken.
  bool ended() const { return out_ < 0 && buf_.empty(); }
  // The next stdout line; absent at end of output or after `seconds`.
  std::optional<std::string> readLine(double seconds);
  // Writes one line to the tool's stdin; false when it is closed.
  bool writeLine(const std::string& line);
  void closeStdin();
  // Reaps the process, killing it at the limit; true when it exited with 0.
  bool exitedCleanly(double seconds);
  std::string errors() const;

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string buf_;
};

// This process's environment without the named variables, plus `extra`.
std::vector<std::string> environmentWithout(const std::vector<std::string>& names,
                                            const std::vector<std::string>& extra);

}  // namespace testsupport
