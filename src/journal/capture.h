// The capture tool as the journal's child: started, read line by line, given
// commands, restarted with a back-off when it dies, and stopped in order.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace journal {

// What the child process left behind: how it ended, in words for the page.
std::string describeExit(int waitStatus);

// Runs a command to its end with stdin from /dev/null, gathering what it
// prints (each stream cut at 64 KiB); killed after `timeoutSeconds`.
struct RunResult {
  bool started = false;
  std::string out, err, why;
  int status = -1;
};
RunResult runOnce(const std::vector<std::string>& argv, double timeoutSeconds);

class Capture {
 public:
  using LineHandler = std::function<void(const std::string& line)>;
  // `env` is asked before each start for variables to add to the child's
  // environment (name, value).
  using EnvSource = std::function<std::vector<std::pair<std::string, std::string>>()>;

  Capture(std::vector<std::string> command, LineHandler onLine, EnvSource env);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  void start();
  // Sends "quit" and closes the child's input; SIGTERM after `graceSeconds`,
  // SIGKILL two seconds later. No restart follows.
  void stop(double graceSeconds = 5);
  // Paused: the child is stopped like in stop() and not started again until resumed.
  void setPaused(bool paused);
  // Writes one command line to the child; false when no child is running.
  bool send(const nlohmann::json& command);
  // Called by the line handler when the child said `bye`: its end was orderly.
  void noteBye();
  // Starts a child that ended in order again, for a request that needs one.
  // False when capture is paused or stopped.
  bool wake();

  nlohmann::json status();
  const std::vector<std::string>& command() const { return command_; }

 private:
  void supervise();
  bool waitChildGone(std::unique_lock<std::mutex>& lock, double seconds);
  void endChild(std::unique_lock<std::mutex>& lock, double graceSeconds);

  std::vector<std::string> command_;
  LineHandler onLine_;
  EnvSource env_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::thread thread_;
  bool stopping_ = false, paused_ = false, byeSeen_ = false, wake_ = false;
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::string state_ = "starting";  // starting, running, restarting, ended, paused, stopped
  std::string lastExit_;            // why the last child ended
  std::string lastError_;           // the last line it wrote on standard error
  int restarts_ = 0;
  int64_t startedMs_ = 0, nextStartMs_ = 0;
};

}  // namespace journal
