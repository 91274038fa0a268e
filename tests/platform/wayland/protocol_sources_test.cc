// The protocol sources' factories where no compositor answers: no source
// (and no hang or crash on the way).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>

#include "platform/linux/wayland/factories.h"
#include "support/temp_dir.h"

namespace {

// Sets or clears variables for one test, putting the old values back after.
class ScopedEnv {
 public:
  void set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        setenv(it->first, it->second->c_str(), 1);
      } else {
        unsetenv(it->first);
      }
    }
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

struct Session {
  const char* name;
  const char* display;  // WAYLAND_DISPLAY, null: unset
};

void PrintTo(const Session& s, std::ostream* os) { *os << s.name; }

class ProtocolFactoriesTest : public ::testing::TestWithParam<Session> {};

TEST_P(ProtocolFactoriesTest, NoSourceWithoutACompositor) {
  testsupport::TempDir runtime("vesk-wl-runtime");
  // An empty runtime directory: nothing listens wherever the name points.
  ScopedEnv env;
  env.set("XDG_RUNTIME_DIR", runtime.path().c_str());
  env.set("WAYLAND_SOCKET", nullptr);
  env.set("WAYLAND_DISPLAY", GetParam().display);
  EXPECT_EQ(wayland::makeProtocolIdleSource(), nullptr);
  EXPECT_EQ(wayland::makeForeignToplevelSource(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Sessions, ProtocolFactoriesTest,
                         ::testing::Values(Session{"Unset", nullptr}, Session{"Empty", ""},
                                           Session{"NoSuchSocket", "wayland-vesk-none"},
                                           Session{"NoSuchPath", "/nonexistent/wayland-0"}),
                         [](const ::testing::TestParamInfo<Session>& info) { return std::string(info.param.name); });

// A compositor that takes the connection but never answers (hung, or stopped
// in a debugger) costs the factory a bounded wait, not the tool's start.
TEST(ProtocolFactories, GiveUpOnACompositorThatNeverAnswers) {
  testsupport::TempDir runtime("vesk-wl-runtime");
  const std::string path = runtime.path() + "/wayland-mute";
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 4), 0);

  ScopedEnv env;
  env.set("XDG_RUNTIME_DIR", runtime.path().c_str());
  env.set("WAYLAND_SOCKET", nullptr);
  env.set("WAYLAND_DISPLAY", "wayland-mute");
  EXPECT_EQ(wayland::makeProtocolIdleSource(), nullptr);
  close(fd);
}

}  // namespace
