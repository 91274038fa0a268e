#include "platform/linux/identity/session_processes.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

using testsupport::TempDir;

// One process of a fake /proc: its name, parent and environment.
void addProcess(const TempDir& proc, int pid, const std::string& comm, int parent, const std::string& bus) {
  const std::string dir = std::to_string(pid);
  proc.write(dir + "/comm", comm + "\n");
  // The name may hold spaces and parentheses: the fields after its last ')' count.
  proc.write(dir + "/stat", std::to_string(pid) + " (" + comm + " (x) y) S " + std::to_string(parent) + " 1 1\n");
  std::string env = std::string("HOME=/home/u") + '\0';
  if (!bus.empty()) env += "DBUS_SESSION_BUS_ADDRESS=" + bus + '\0';
  proc.write(dir + "/environ", env);
}

// The browser's session is its launcher's: a browser process may overwrite its
// own environment, so the nearest ancestor that is not one names the bus.
TEST(SessionProcesses, ListsThisSessionsProcessesOfTheNamesByTheirLauncher) {
  const std::string ours = "unix:path=/run/user/1000/bus";
  const std::string theirs = "unix:path=/tmp/private-desktop/bus";
  TempDir proc;
  addProcess(proc, 10, "systemd", 0, ours);
  addProcess(proc, 11, "gnome-shell", 10, ours);
  addProcess(proc, 100, "chromium", 11, "");       // launched in this session, environment overwritten
  addProcess(proc, 101, "chromium", 100, "");      // its child: the launcher is two steps up
  addProcess(proc, 102, "chromium", 100, theirs);  // its environment is not what counts
  addProcess(proc, 20, "dbus-run-session", 10, theirs);
  addProcess(proc, 200, "chrome", 20, "");              // another session's browser
  addProcess(proc, 300, "brave", 0, "");                // no ancestor names a bus: counted as ours
  addProcess(proc, 400, "firefox", 11, ours);           // not one of the names
  proc.write("self/comm", "chromium\n");                // not a process number
  proc.write("500/stat", "500 (chromium) S 11 1 1\n");  // gone while read: no comm

  struct Case {
    std::string bus;
    std::vector<int32_t> want;
  };
  const Case cases[] = {
      {ours, {100, 101, 102, 300}},
      {theirs, {200, 300}},
      // No bus of our own to compare with: every one of the names counts.
      {"", {100, 101, 102, 200, 300}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bus);
    std::vector<int32_t> got = identity::sessionProcesses({"chromium", "chrome", "brave"}, c.bus, proc.path());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.want);
  }
}

TEST(SessionProcesses, NoProcFolderListsNone) {
  EXPECT_TRUE(identity::sessionProcesses({"chromium"}, "unix:path=/x", "/nonexistent/proc").empty());
}

}  // namespace
