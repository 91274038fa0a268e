#include "core/wire.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <limits>
#include <set>
#include <thread>

namespace {

// Points fd 1 at a pipe for the life of the object and collects what is written.
// A drain thread keeps the pipe from filling, so large writes go through in pieces.
class StdoutCapture {
 public:
  StdoutCapture() {
    fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    int p[2];
    if (pipe(p) != 0) std::abort();
    dup2(p[1], STDOUT_FILENO);
    close(p[1]);
    readFd_ = p[0];
    drain_ = std::thread([this] {
      char buf[4096];
      for (ssize_t n; (n = read(readFd_, buf, sizeof buf)) > 0;) out_.append(buf, static_cast<size_t>(n));
    });
  }
  // Restores fd 1 and returns everything written.
  std::string finish() {
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    drain_.join();
    close(readFd_);
    return out_;
  }

 private:
  int saved_ = -1, readFd_ = -1;
  std::thread drain_;
  std::string out_;
};

std::string emitted(const Wire::Message& m) {
  StdoutCapture cap;
  Wire::emit(m);
  return cap.finish();
}

TEST(WireTest, WritesCompactLinesWithBareSlashes) {
  struct Case {
    const char* name;
    Wire::Message message;
    std::string line;
  } cases[] = {
      {"url keeps its slashes",
       {{"t", "entry"}, {"url", "https://example.com/a/b"}},
       "{\"t\":\"entry\",\"url\":\"https://example.com/a/b\"}\n"},
      {"line feed escaped", {{"t", "x"}, {"s", "a\nb\t\"c\"\\"}}, "{\"s\":\"a\\nb\\t\\\"c\\\"\\\\\",\"t\":\"x\"}\n"},
      {"unicode written raw", {{"s", "\xC3\xA9\xF0\x9F\x98\x80"}}, "{\"s\":\"\xC3\xA9\xF0\x9F\x98\x80\"}\n"},
      {"nested values",
       {{"a", {1, 2.5, true, "x"}}, {"o", {{"k", false}}}},
       "{\"a\":[1,2.5,true,\"x\"],\"o\":{\"k\":false}}\n"},
      {"control character", {{"s", std::string("\x01", 1)}}, "{\"s\":\"\\u0001\"}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = emitted(c.message);
    EXPECT_EQ(out, c.line);
    // Whatever the key order, the line reads back as the message.
    EXPECT_EQ(Wire::Message::parse(out), c.message);
  }
}

TEST(WireTest, NumbersReadBackExactly) {
  const double values[] = {0.1, 1e300, -2.5e-310, 1.0 / 3, 12345678.9};
  for (double v : values) {
    SCOPED_TRACE(v);
    std::string out = emitted({{"d", v}});
    EXPECT_EQ(Wire::Message::parse(out)["d"].get<double>(), v);
  }
  EXPECT_EQ(emitted({{"n", INT64_MIN}}), "{\"n\":-9223372036854775808}\n");
}

TEST(WireTest, UnwritableMessagesAreDroppedAndLaterOnesStillGo) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    Wire::Message message;
  } cases[] = {
      {"NaN", {{"t", "stats"}, {"cpu", nan}}},
      {"infinity", {{"x", -inf}}},
      {"NaN deep inside", {{"items", {{{"a", {1, {{"b", nan}}}}}}}}},
      {"not an object", Wire::Message::array({1, 2})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StdoutCapture cap;
    Wire::emit(c.message);
    Wire::emit({{"t", "bye"}});
    EXPECT_EQ(cap.finish(), "{\"t\":\"bye\"}\n");
  }
}

TEST(WireTest, IllFormedUtf8DoesNotThrow) {
  std::string out = emitted({{"s",
                              "a\xFF"
                              "b"}});
  EXPECT_EQ(out,
            "{\"s\":\"a\xEF\xBF\xBD"
            "b\"}\n");
}

TEST(WireTest, ConcurrentWritersNeverMixALine) {
  // Lines far larger than a pipe's atomic write, so an unlocked writer would interleave.
  const std::string a(200000, 'a'), b(200000, 'b');
  const int kLines = 40;
  StdoutCapture cap;
  auto writer = [&](const std::string& s) {
    for (int i = 0; i < kLines; ++i) Wire::emit({{"s", s}});
  };
  std::thread t1(writer, std::cref(a)), t2(writer, std::cref(b));
  t1.join();
  t2.join();
  std::string out = cap.finish();
  const std::string la = "{\"s\":\"" + a + "\"}", lb = "{\"s\":\"" + b + "\"}";
  int na = 0, nb = 0;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t lf = out.find('\n', pos);
    ASSERT_NE(lf, std::string::npos);
    std::string line = out.substr(pos, lf - pos);
    if (line == la) {
      ++na;
    } else if (line == lb) {
      ++nb;
    } else {
      FAIL() << "mixed line at byte " << pos;
    }
    pos = lf + 1;
  }
  EXPECT_EQ(na, kLines);
  EXPECT_EQ(nb, kLines);
}

TEST(WireTest, ClosedPipeIsNotACrash) {
  fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  close(p[0]);  // nobody will ever read
  dup2(p[1], STDOUT_FILENO);
  close(p[1]);
  auto old = signal(SIGPIPE, SIG_IGN);
  Wire::emit({{"t", "hello"}});
  Wire::emit({{"t", "bye"}});
  signal(SIGPIPE, old);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  SUCCEED();
}

TEST(WireTest, LogWritesOneLineToStderr) {
  fflush(stderr);
  int saved = dup(STDERR_FILENO);
  char path[] = "/tmp/wire_log_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  dup2(fd, STDERR_FILENO);
  Wire::log("--ocr needs a path");
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::string got(64, '\0');
  ssize_t n = pread(fd, got.data(), got.size(), 0);
  close(fd);
  unlink(path);
  got.resize(n > 0 ? static_cast<size_t>(n) : 0);
  EXPECT_EQ(got, "--ocr needs a path\n");
}

}  // namespace
