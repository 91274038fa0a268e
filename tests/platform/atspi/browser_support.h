// Real browsers on the private test desktop, showing local pages. The pages are
// served from a loopback server that the browsers use as their HTTP proxy, so a
// page can appear under the address of a web application (mail.google.com)
// without any traffic leaving the machine.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/atspi/desktop_support.h"

namespace atspitest {

// Serves tests/platform/atspi/pages by host and path, plus a generated page of
// `hugeParagraphs` paragraphs at http://news.example.org/huge.
class PageServer {
 public:
  PageServer();
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;
  int port() const { return port_; }  // 0 when it could not listen

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

enum class BrowserKind { chromium, firefox };

struct BrowserSpec {
  BrowserKind kind;
  const char* name;    // for test names and messages
  const char* bundle;  // as the window system backend identifies it
  const char* exe;
};

// Test names and messages show the browser's name.
inline void PrintTo(const BrowserSpec& spec, std::ostream* os) { *os << spec.name; }

// The browsers the tests run against.
const std::vector<BrowserSpec>& browsers();

// A browser with a fresh profile in a temporary directory, opened on `url`
// (through `proxyPort`), in a private window when `privateWindow`. Chromium
// gets its accessibility switches unless `accessibilitySwitches` is false (as
// a user starts it). Empty with the reason in `whyNot` when the browser is not installed.
class Browser {
 public:
  static bool installed(const BrowserSpec& spec);
  static std::unique_ptr<Browser> start(const BrowserSpec& spec, const std::string& url, int proxyPort,
                                        bool privateWindow, std::string& whyNot, bool accessibilitySwitches = true);
  ~Browser();
  pid_t pid() const { return app_->pid(); }
  // Polls until one of the browser's windows has a title containing `title`;
  // false after `seconds`.
  bool waitForWindow(const std::string& title, double seconds = 60) { return app_->waitForWindow(title, seconds); }

 private:
  Browser() = default;
  std::unique_ptr<App> app_;
  std::string profile_;
};

}  // namespace atspitest
