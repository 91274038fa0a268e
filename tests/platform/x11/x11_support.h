// A real X server for the X11 backend's tests: Xvfb with openbox (for the EWMH
// properties a desktop has), and windows owned by child processes with a known
// class, title, type, owner and picture.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace x11test {

class XServer {
 public:
  // Starts Xvfb (1280x1024x24) on a free display and, when asked, openbox on it,
  // and waits until both answer. Null with the reason in `why` when they cannot.
  static std::unique_ptr<XServer> start(bool windowManager, std::string* why);
  // The same on display `number` (a server that comes where a client already waits).
  // Null when another server holds that number.
  static std::unique_ptr<XServer> startOn(int number, bool windowManager, std::string* why);
  // A display number no server holds now, far above the low numbers that servers
  // started with -displayfd take (the lowest free one), so that a test may stop
  // its server and start it again on the same number while other tests start theirs.
  static int freeNumber();
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  const std::string& display() const { return display_; }
  // Ends the X server (and the window manager with it).
  void stop();

 private:
  XServer() = default;
  static std::unique_ptr<XServer> launch(int number, bool windowManager, std::string* why);
  std::string display_;
  pid_t server_ = -1;
  pid_t manager_ = -1;
};

struct WindowSpec {
  explicit WindowSpec(std::string t) : title(std::move(t)) {}
  WindowSpec& withClass(std::string i, std::string c) {
    instance = std::move(i);
    cls = std::move(c);
    return *this;
  }
  WindowSpec& withType(std::string t) {
    type = std::move(t);
    return *this;
  }
  WindowSpec& withSize(int w, int h) {
    width = w;
    height = h;
    return *this;
  }
  WindowSpec& withColours(uint32_t l, uint32_t r) {
    left = l;
    right = r;
    return *this;
  }
  // Black lines of text on the window, large enough for OCR (one line per '\n').
  WindowSpec& withText(std::string t) {
    text = std::move(t);
    return *this;
  }
  // No _NET_WM_PID and only WM_NAME: a client of the old school.
  WindowSpec& legacy() {
    setPid = false;
    netName = false;
    return *this;
  }

  std::string title;  // UTF-8, set as _NET_WM_NAME and (Latin-1 safe or not) WM_NAME
  std::string instance = "vesktest";
  std::string cls = "VeskTest";
  std::string type;  // _NET_WM_WINDOW_TYPE suffix such as "DOCK"; empty: none
  int width = 400;
  int height = 300;
  uint32_t left = 0xff0000;   // 0xRRGGBB of the left half
  uint32_t right = 0x0000ff;  // of the right half
  bool setPid = true;         // set _NET_WM_PID
  bool netName = true;        // false: only WM_NAME, in Latin-1
  std::string text;           // ASCII drawn at the top left; empty: none
};

// A window shown by a child process of this test, destroyed with the object.
class TestWindow {
 public:
  static std::unique_ptr<TestWindow> open(const std::string& display, const WindowSpec& spec);
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  pid_t pid() const { return pid_; }
  uint32_t id() const { return id_; }
  // Ends the owning process; its window goes with it.
  void close();

 private:
  TestWindow() = default;
  std::string display_;
  pid_t pid_ = -1;
  uint32_t id_ = 0;
};

// Redirects every top-level window off screen, as a compositing manager does,
// for as long as the object lives.
class Compositor {
 public:
  // Null when the server has no Composite extension.
  static std::unique_ptr<Compositor> start(const std::string& display);
  ~Compositor();
  Compositor(const Compositor&) = delete;
  Compositor& operator=(const Compositor&) = delete;

 private:
  Compositor() = default;
  void* display_ = nullptr;
};

// Asks the window manager to activate a window, as a pager would.
void activate(const std::string& display, uint32_t window);
// Polls `done` every 20 ms until it holds or a generous safety limit passes.
bool waitFor(const std::function<bool()>& done, double seconds = 30);

}  // namespace x11test
