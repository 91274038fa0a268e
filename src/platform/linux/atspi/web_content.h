// Waking the accessible tree of Chromium and Electron applications while they
// run. Chromium joins the accessibility bus at start-up when the session's
// accessibility status is on, but then shows only an empty frame: it builds
// the tree of its own controls and of its web pages once a client asks one of
// its objects for its attribute set (a question screen readers ask and little
// else does), and keeps it for the rest of its run. Asking is a request to
// the running process: no setting of the user's changes, and nothing outlives
// the process.
#pragma once

#include <atspi/atspi.h>

#include <map>
#include <optional>
#include <string>

namespace atspi {

// Whether the application's toolkit is Chromium's (Chromium, Chrome, Electron
// applications); absent when it does not answer within `timeoutMs`.
std::optional<bool> chromiumToolkit(AtspiAccessible* app, int timeoutMs);

// Asks for the attribute set of the application's root object, which makes a
// Chromium application build its whole accessible tree, web content included.
// True when it answered within `timeoutMs`.
bool askForTree(AtspiAccessible* app, int timeoutMs);

// Which applications (by unique bus name, never reused) still wait to be asked,
// while the wake is on. Off by default: only a caller that wakes applications
// turns it on. An application that does not answer is tried again when next
// met, three times at most, so that a hung one does not cost every read.
class TreeWake {
 public:
  void setOn(bool on) { on_ = on; }
  bool on() const { return on_; }
  // True while on, for an application neither settled nor tried three times.
  bool due(const char* bus) const {
    if (!on_ || !bus) return false;
    auto it = tries_.find(bus);
    return it == tries_.end() || it->second < kTries;
  }
  void tried(const char* bus) {
    if (bus) ++tries_[bus];
  }
  // Asked, or not Chromium's: never again.
  void settled(const char* bus) {
    if (bus) tries_[bus] = kTries;
  }

 private:
  static constexpr int kTries = 3;
  bool on_ = false;
  std::map<std::string, int> tries_;
};

}  // namespace atspi
