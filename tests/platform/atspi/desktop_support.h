// A real, private desktop for the AT-SPI tests: a session bus, Xvfb, openbox
// and the accessibility bus (activated on demand), plus applications started
// on it. One per test process; torn down when the process's tests end.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/platform.h"
#include "platform/linux/atspi/accessibility_atspi.h"
#include "screen/ax.h"

namespace atspitest {

// Starts the desktop on first use. Empty when it cannot start here, with the
// reason in `whyNot` (callers GTEST_SKIP with it).
bool ensureDesktop(std::string& whyNot);

// The one backend of this process (libatspi is process-wide); built on first
// use with `backendOptions()`.
AtspiAccessibility& backend();
AtspiAccessibility::Options& backendOptions();
// Which process the backend takes as the front one, as the window system would
// tell the tool; 0 (the start) lets it go by the windows' ACTIVE state.
void followFront(pid_t pid);

// A started application; stopped when the object goes.
class App {
 public:
  App(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  pid_t pid() const { return pid_; }
  // Polls until the application's accessible window named `title` (contains)
  // is there; false after `seconds`.
  bool waitForWindow(const std::string& title, double seconds = 30);

 private:
  pid_t pid_ = -1;
};

// The GTK test application with its arguments (title first).
std::vector<std::string> gtkApp(const std::vector<std::string>& args);

// An application that shows a window named `title`, registers on the
// accessibility bus, writes `readyFile`, and exits without answering when asked
// for its toolkit's name (vanishing_app.py).
std::vector<std::string> vanishingApp(const std::string& readyFile, const std::string& title);

// Brings the X window of `pid` to the front and gives it focus (xdotool).
void activate(pid_t pid);

// The session's org.a11y.Status property; absent when unreadable.
std::optional<bool> a11yStatus(const std::string& property);

// A Desktop whose frontmost application is whatever the test says.
class TestDesktop : public Desktop {
 public:
  int32_t front = 0;
  std::string name = "Test App";
  std::string bundle = "org.vesk.test";
  int32_t frontmostPid() override { return front; }
  std::optional<RunningApp> application(int32_t pid) override;
  std::optional<std::vector<WindowInfo>> windowList() override { return std::nullopt; }
  double secondsSinceLastInput() override { return 0; }
  bool screenCaptureAllowed() override { return false; }
};

// A Platform over `backend()` and a TestDesktop; the other services are stand-ins.
struct TestPlatform {
  TestPlatform();
  ~TestPlatform();
  TestDesktop desktop;
  Platform& platform();
  // The front window as the capture engine finds it, waking no application.
  std::optional<FrontWindow> front();
  // The same, asked again until it has an accessible window: a window manager
  // or an application under load may leave the front unsettled for a moment.
  std::optional<FrontWindow> frontWithin(double seconds = 30);

 private:
  struct Rest;
  Rest* rest_;
};

// The backend as it is, each call handed on: tests derive from it and change
// only the calls they watch or withhold.
class ForwardingAccessibility : public Accessibility {
 public:
  explicit ForwardingAccessibility(Accessibility& inner) : inner_(inner) {}
  bool trusted() override { return inner_.trusted(); }
  AXElement systemWide() override { return inner_.systemWide(); }
  AXElement application(int32_t pid) override { return inner_.application(pid); }
  int32_t pid(const AXElement& e) override { return inner_.pid(e); }
  void setMessagingTimeout(const AXElement& e, float s) override { inner_.setMessagingTimeout(e, s); }
  void setRequestDeadline(std::optional<double> s) override { inner_.setRequestDeadline(s); }
  AXValue copy(const AXElement& e, const std::string& a) override { return inner_.copy(e, a); }
  std::optional<std::vector<AXValue>> copyMultiple(const AXElement& e, const std::vector<std::string>& a) override {
    return inner_.copyMultiple(e, a);
  }
  AXValue copyParameterized(const AXElement& e, const std::string& a, const AXValue& p) override {
    return inner_.copyParameterized(e, a, p);
  }
  void setBool(const AXElement& e, const std::string& a, bool v) override { inner_.setBool(e, a, v); }

 protected:
  Accessibility& inner_;
};

// The backend's view of one application, which it stops (SIGSTOP) in the middle
// of a walk: before the walk's `beforeElement`-th element (counting from 1),
// or once a text read contains `afterText`. The test lets it go again.
class StoppingAccessibility : public ForwardingAccessibility {
 public:
  StoppingAccessibility(Accessibility& inner, pid_t pid) : ForwardingAccessibility(inner), pid_(pid) {}
  int beforeElement = 0;  // 0: never
  std::string afterText;  // empty: never
  bool stopped() const { return stopped_; }
  pid_t pid() const { return pid_; }
  using ForwardingAccessibility::pid;

  AXValue copy(const AXElement& e, const std::string& a) override;
  std::optional<std::vector<AXValue>> copyMultiple(const AXElement& e, const std::vector<std::string>& a) override;

 private:
  void stop();
  pid_t pid_;
  int elements_ = 0;
  bool stopped_ = false;
};

// The state letter of a process as /proc shows it ('T' when stopped); '?' when unknown.
char processState(pid_t pid);

// What a walk over a StoppingAccessibility read, and how its application was
// found right after it ('T': still stopped, so the walk did not wait for it).
struct StoppedWalk {
  AXText text;
  char state = '?';
  bool rescued = false;  // the walk hung and returned only once the application was let go
};

// Runs `walk` while `stopping` stops its application midway. Should the walk
// hang, a watchdog lets the application go after a minute; it is let go
// afterwards in any case.
StoppedWalk walkWhileStopping(const StoppingAccessibility& stopping, const std::function<AXText()>& walk);

// Polls `pred` every 50 ms for at most `seconds`.
template <typename F>
bool pollUntil(F pred, double seconds);

}  // namespace atspitest

#include <chrono>
#include <thread>

template <typename F>
bool atspitest::pollUntil(F pred, double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (true) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}
