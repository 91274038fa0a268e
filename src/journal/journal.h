// The journal's core: the capture child's lines into the store, the settings
// the user chose, and the requests the page makes of the tool.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "journal/capture.h"
#include "journal/store.h"

namespace journal {

struct Options {
  std::string dataDir;                      // secret, lock and token files
  std::string dbPath;                       // the database
  int port = 7719;                          // 0: any free port
  bool capture = true;                      // false: browse only
  std::vector<std::string> captureCommand;  // the tool and its arguments
  bool ack = false;                         // print "stored ID" for each entry kept
  double condenseTimeoutSeconds = 180;
};

// A reply for the page: an HTTP status and a JSON body.
struct Reply {
  int status = 200;
  nlohmann::json body;
};

class Journal {
 public:
  Journal(Options options, Store& store);
  ~Journal();

  void start();  // starts the capture child, unless paused or browse-only
  void stop();

  // One line of the child's standard output.
  void onLine(const std::string& line);

  nlohmann::json status();
  nlohmann::json settings();
  // Validates the whole request before changing anything.
  Reply changeSettings(const nlohmann::json& request);
  Reply summarise(const nlohmann::json& request);
  Reply forget(const nlohmann::json& request);
  Reply screencast();
  Reply check();
  // Deletes entries older than the retention setting; returns how many went.
  int64_t applyRetention();

 private:
  std::vector<std::string> neverRead();
  void writeToken(const std::string& token);
  std::optional<std::string> readToken();

  Options opt_;
  Store& store_;
  std::unique_ptr<Capture> capture_;

  std::mutex mu_;
  std::condition_variable cv_;
  nlohmann::json hello_, stats_, check_, screencast_;
  bool stopping_ = false;
  int64_t ignoredLines_ = 0, stored_ = 0, hellos_ = 0, byes_ = 0;
  int64_t nextId_ = 1;
  std::map<std::string, std::optional<nlohmann::json>> pending_;  // condense answers by id
};

}  // namespace journal
