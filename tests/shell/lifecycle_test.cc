#include "shell/lifecycle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(LifecycleTest, ForcedExitEndsAStuckProcessWithStatusZero) {
  EXPECT_EXIT(
      {
        Lifecycle::armForcedExit(0.05);
        // A stuck engine: this thread never finishes by itself.
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(LifecycleTest, LockCreatesParentsAndRefusesASecondHolder) {
  char tmpl[] = "/tmp/vesk_lock_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  const std::string path = root + "/a/b/run.lock";
  using Outcome = Lifecycle::Lock::Outcome;
  Lifecycle::Lock first = Lifecycle::takeLock(path);
  ASSERT_EQ(first.outcome, Outcome::kTaken) << first.why;
  int fd = first.fd;
  ASSERT_GE(fd, 0);
  struct stat st {};
  ASSERT_EQ(stat((root + "/a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((root + "/a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);

  // flock locks belong to the open file description, so a second open conflicts even here.
  Lifecycle::Lock second = Lifecycle::takeLock(path);
  EXPECT_EQ(second.outcome, Outcome::kHeld);
  EXPECT_EQ(second.fd, -1);
  close(fd);
  Lifecycle::Lock again = Lifecycle::takeLock(path);
  EXPECT_EQ(again.outcome, Outcome::kTaken);
  EXPECT_GE(again.fd, 0);
  close(again.fd);

  EXPECT_EQ(Lifecycle::takeLock(root + "/a/b/run.lock/inside").outcome, Outcome::kFailed);
  EXPECT_EQ(Lifecycle::takeLock("").outcome, Outcome::kFailed);
  unlink(path.c_str());
  rmdir((root + "/a/b").c_str());
  rmdir((root + "/a").c_str());
  rmdir(root.c_str());
}

// A lock that cannot be made is a failure with its reason, never "held".
TEST(LifecycleTest, LockFailuresSayWhatFailed) {
  char tmpl[] = "/tmp/vesk_lock_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  const std::string file = root + "/plain";
  close(open(file.c_str(), O_CREAT | O_WRONLY, 0600));
  struct Case {
    std::string path;
    std::string why;
  } cases[] = {
      {"/proc/x.lock", "cannot open the lock file /proc/x.lock: No such file or directory"},
      {file + "/x.lock", "cannot open the lock file " + file + "/x.lock: Not a directory"},
      {file + "/deeper/x.lock", "cannot open the lock file " + file + "/deeper/x.lock: Not a directory"},
      {root, "cannot open the lock file " + root + ": Is a directory"},
      {"", "cannot open the lock file : No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Lifecycle::Lock lock = Lifecycle::takeLock(c.path);
    EXPECT_EQ(lock.outcome, Lifecycle::Lock::Outcome::kFailed);
    EXPECT_EQ(lock.fd, -1);
    EXPECT_EQ(lock.why, c.why);
  }
  unlink(file.c_str());
  rmdir(root.c_str());
}

}  // namespace
