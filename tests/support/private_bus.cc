#include "support/private_bus.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

namespace testsupport {

bool waitUntil(const std::function<bool()>& done, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

std::string findProgram(const std::string& program) {
  if (program.find('/') != std::string::npos) {
    return access(program.c_str(), X_OK) == 0 ? program : "";
  }
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::string p = dir + "/" + program;
    if (!dir.empty() && access(p.c_str(), X_OK) == 0) return p;
  }
  return "";
}

std::optional<std::string> startPrivateBus(const std::string& socket,
                                           const std::function<void(const std::vector<std::string>&)>& spawn,
                                           const std::function<bool(const std::vector<std::string>&)>& run,
                                           std::string* whyNot) {
  const std::string daemon = findProgram("dbus-daemon"), send = findProgram("dbus-send");
  if (daemon.empty() || send.empty()) {
    *whyNot = "dbus-daemon or dbus-send is not installed";
    return std::nullopt;
  }
  const std::string address = "unix:path=" + socket;
  spawn({daemon, "--session", "--nofork", "--nopidfile", "--address=" + address});
  // The socket comes first; the bus answers a moment later.
  if (!waitUntil([&] { return std::filesystem::exists(socket); }) || !waitUntil([&] {
        return run({send, "--bus=" + address, "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                    "org.freedesktop.DBus.GetId"});
      })) {
    *whyNot = "the bus at " + socket + " did not come up";
    return std::nullopt;
  }
  return address;
}

}  // namespace testsupport
