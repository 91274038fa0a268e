#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/linux/dbus/bus.h"
#include "support/temp_dir.h"

namespace {

TEST(SessionAddress, JoinsOnlyABusThatRuns) {
  struct Case {
    const char* address;
    bool joinable;
  };
  const Case cases[] = {
      {"", false},
      {"autolaunch:", false},
      {"autolaunch:scope=*user", false},
      // libdbus tries each address in turn: a launching one anywhere may start a bus.
      {"unix:path=/nonexistent/bus;autolaunch:", false},
      {"disabled:", false},
      {"unix:path=/run/user/1000/bus", true},
      {"unix:abstract=/tmp/dbus-x,guid=0123", true},
      {"tcp:host=localhost,port=4000", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(dbus::joinable(c.address), c.joinable);
  }
}

// Saves the session bus's address and puts it back after the test.
class StartUpAddress : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_ = a;
  }
  void TearDown() override {
    if (saved_) {
      setenv("DBUS_SESSION_BUS_ADDRESS", saved_->c_str(), 1);
    } else {
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
  }
  static void setAddress(const char* address) {
    if (address) {
      setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);
    } else {
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
  }

 private:
  std::optional<std::string> saved_;
};

// A listening socket at <dir>/bus, as a systemd user session has one.
int listenAt(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0) return -1;
  return fd;
}

TEST_F(StartUpAddress, NamesTheUserBusOrAnUnreachableOneButNeverALaunchingOne) {
  testsupport::TempDir withBus("vesk-dbus"), withoutBus("vesk-dbus"), withFile("vesk-dbus");
  int fd = listenAt(withBus.path() + "/bus");
  ASSERT_GE(fd, 0) << std::strerror(errno);
  withFile.write("bus", "not a socket");
  const std::string userBus = "unix:path=" + withBus.path() + "/bus";

  struct Case {
    const char* given;  // nullptr: unset
    std::string runtimeDir;
    std::string want;
  };
  const Case cases[] = {
      {nullptr, withBus.path(), userBus},
      {"", withBus.path(), userBus},
      {"autolaunch:", withBus.path(), userBus},
      {nullptr, withoutBus.path(), "disabled:"},
      {"autolaunch:", withoutBus.path(), "disabled:"},
      {nullptr, withFile.path(), "disabled:"},
      {nullptr, "relative/dir", "disabled:"},
      // A named bus is left alone, even one named unreachable on purpose.
      {"unix:path=/elsewhere/bus", withBus.path(), "unix:path=/elsewhere/bus"},
      {"disabled:", withBus.path(), "disabled:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.given ? c.given : "(unset)") + " in " + c.runtimeDir);
    setAddress(c.given);
    dbus::keepLibrariesFromLaunchingABus(c.runtimeDir.c_str());
    const char* now = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(std::string(now), c.want);
    // The tool's own connections join what the rule leaves joinable, and nothing else.
    EXPECT_EQ(dbus::sessionAddress().has_value(), dbus::joinable(c.want));
  }
  ::close(fd);
}

TEST_F(StartUpAddress, ABusThatIsNotJoinableGivesNoConnection) {
  for (const char* address : {static_cast<const char*>(nullptr), "", "autolaunch:", "disabled:"}) {
    SCOPED_TRACE(address ? address : "(unset)");
    setAddress(address);
    EXPECT_EQ(dbus::Bus::openSession(), nullptr);
  }
}

}  // namespace
