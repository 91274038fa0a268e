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
  int fd = Lifecycle::takeLock(path);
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
  EXPECT_EQ(Lifecycle::takeLock(path), -1);
  close(fd);
  int again = Lifecycle::takeLock(path);
  EXPECT_GE(again, 0);
  close(again);

  EXPECT_EQ(Lifecycle::takeLock(root + "/a/b/run.lock/inside"), -1);
  EXPECT_EQ(Lifecycle::takeLock(""), -1);
  unlink(path.c_str());
  rmdir((root + "/a/b").c_str());
  rmdir((root + "/a").c_str());
  rmdir(root.c_str());
}

}  // namespace
