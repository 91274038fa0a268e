// What the portal grabber's tests run against: a private PipeWire daemon, a
// producer playing monitor pictures into it, and a stand-in for the desktop
// portal's ScreenCast on the private session bus (the real portal cannot be
// given consent headless). The stand-in keeps the portal's rules: a restore
// token is honoured once, each grant hands back a new one, and anything else
// makes it ask, which the test answers.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/platform.h"
#include "platform/linux/dbus/bus.h"
#include "platform/wayland_desktop/dbus_desktop_support.h"

namespace portaltest {

// `pipewire` with the desktop's runtime directory; false with the reason
// when it is not installed or does not come up.
bool startPipeWire(dbustest::Desktop& desktop, pid_t* pid, std::string* whyNot);

// One monitor as the producer plays it: a picture of 0xXXRRGGBB words.
struct Monitor {
  int32_t width = 0, height = 0;
  Rect area;  // where the portal says it lies, in logical pixels
  std::vector<uint32_t> pixels;
};
// A picture of four quadrants: top left, top right, bottom left, bottom right.
std::vector<uint32_t> quadrants(int32_t width, int32_t height, uint32_t tl, uint32_t tr, uint32_t bl, uint32_t br);

// Video sources in the private PipeWire, one per monitor, and the linking a
// session manager would do: a consumer stream aimed at one of them is linked
// to it. Frames are sent about every 30 ms while sending.
class Producer {
 public:
  static std::unique_ptr<Producer> start(const std::vector<Monitor>& monitors, std::string* whyNot);
  ~Producer();
  uint32_t node(size_t i) const;
  void setPicture(size_t i, std::vector<uint32_t> pixels);
  void setSending(bool sending);
  // Destroys monitor i's stream, as a compositor ending a cast does.
  void remove(size_t i);
  // How many frames monitor i has sent.
  uint64_t sent(size_t i);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// org.freedesktop.portal.Desktop's ScreenCast, served from a thread.
class Portal {
 public:
  // kHold: the dialog stays up, no answer comes.
  enum class Ask { kGrant, kCancel, kFail, kHold };

  struct Stream {
    uint32_t node = 0;
    Rect area;
  };

  // What the last SelectSources carried.
  struct Selected {
    uint32_t types = 0, cursorMode = 0, persistMode = 0;
    bool multiple = false;
    std::string restoreToken;
  };

  bool start(std::vector<Stream> streams, uint32_t sourceTypes = 1 | 2);
  ~Portal();

  std::atomic<Ask> ask{Ask::kGrant};
  // How often the stand-in showed its dialog.
  int asks();
  Selected selected();
  // The sessions the client closed.
  int closes();
  // Emits Session.Closed for the open session, as the portal does when the
  // user stops sharing.
  void closeSession();

 private:
  void serve(DBusMessage* m);
  void respond(const std::string& path, uint32_t code, bool withSession, const std::string& session, bool withStreams,
               const std::string& token);

  std::unique_ptr<dbus::Bus> bus_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Stream> streams_;
  uint32_t sourceTypes_ = 0;
  std::set<std::string> tokens_;
  std::map<std::string, bool> sessions_;  // path: restored from a token
  std::string lastSession_;
  Selected selected_;
  int asks_ = 0, closes_ = 0, issued_ = 0;
};

}  // namespace portaltest
