// The real vesk-capture binary on a real X server: two windows take turns in
// front, and the tool's JSON lines must tell the story. Accessibility has no
// bus to reach, so the window text comes from the screen through OCR.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/linux/x11/x11_desktop.h"
#include "x11_support.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
using x11::X11Desktop;
using x11test::TestWindow;
using x11test::waitFor;
using x11test::WindowSpec;
using x11test::XServer;

// vesk-capture with stdin and stdout on pipes and its own environment.
// Every wait has a safety limit that only keeps a broken run from hanging.
class Capture {
 public:
  Capture(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    err_ = memfd_create("vesk-capture-stderr", MFD_CLOEXEC);
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      if (err_ >= 0) dup2(err_, 2);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
    ::signal(SIGPIPE, SIG_IGN);
  }
  ~Capture() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {in_, out_, err_}) {
      if (fd >= 0) close(fd);
    }
  }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  bool started() const { return pid_ > 0 && out_ >= 0; }
  // The tool closed its output and every line has been taken.
  bool ended() const { return out_ < 0 && buf_.empty(); }

  // The next stdout line; absent at end of output or after `seconds`.
  std::optional<std::string> readLine(double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      const size_t lf = buf_.find('\n');
      if (lf != std::string::npos) {
        std::string line = buf_.substr(0, lf);
        buf_.erase(0, lf + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (out_ < 0 || left <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char chunk[4096];
      const ssize_t n = read(out_, chunk, sizeof chunk);
      if (n > 0) {
        buf_.append(chunk, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(out_);
        out_ = -1;
      }
    }
  }

  void closeStdin() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }

  // Reaps the process, killing it at the limit; true when it exited with 0.
  bool exitedCleanly(double seconds) {
    int status = 0;
    const bool ended = waitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, seconds);
    if (!ended) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  std::string errors() const {
    if (err_ < 0) return "";
    std::string text;
    char chunk[4096];
    ssize_t n = 0;
    for (off_t at = 0; (n = pread(err_, chunk, sizeof chunk, at)) > 0; at += n)
      text.append(chunk, static_cast<size_t>(n));
    return text;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string buf_;
};

// This process's environment with the display set and the session bus pointing
// nowhere: no accessibility, so the text must come through OCR.
std::vector<std::string> captureEnvironment(const std::string& display) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string var = *e;
    const std::string name = var.substr(0, var.find('='));
    if (name != "DISPLAY" && name != "DBUS_SESSION_BUS_ADDRESS" && name != "AT_SPI_BUS_ADDRESS") env.push_back(var);
  }
  env.push_back("DISPLAY=" + display);
  env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/vesk-test-bus");
  return env;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

TEST(EndToEnd, CaptureRecordsVisitsOfTwoWindows) {
  std::string why;
  auto server = XServer::start(true, &why);
  if (!server) GTEST_SKIP() << "no X server for the end-to-end test: " << why;
  const std::string& display = server->display();

  struct App {
    const char* instance;
    const char* cls;
    const char* title;
    const char* text;  // the blown-up core font reads a "D" as "II": none here
    const char* word;  // one word of `text` that OCR should give back
  };
  const App apps[] = {
      {"veskmail", "VeskMail", "Inbox - Quarterly report", "QUARTERLY REPORT\nSALES MEETING\nTHIS MONTH", "meeting"},
      {"vesknotes", "VeskNotes", "Notes - Garden", "PLANT TOMATOES\nWATER ROSES\nCUT THE GRASS", "tomatoes"},
  };
  std::vector<std::unique_ptr<TestWindow>> windows;
  for (const App& app : apps) {
    windows.push_back(TestWindow::open(display, WindowSpec(app.title)
                                                    .withClass(app.instance, app.cls)
                                                    .withSize(720, 400)
                                                    .withColours(0xffffff, 0xffffff)
                                                    .withText(app.text)));
    ASSERT_TRUE(windows.back()) << "test window did not appear";
  }

  X11Desktop desktop(display);
  auto bringToFront = [&](size_t i) {
    x11test::activate(display, windows[i]->id());
    return waitFor([&] { return desktop.activeWindow() == windows[i]->id(); });
  };
  ASSERT_TRUE(bringToFront(0)) << "window never became active";

  Capture capture({VESK_CAPTURE_BIN, "--interval", "0.25", "--stats-secs", "1"}, captureEnvironment(display));
  ASSERT_TRUE(capture.started());
  std::vector<json> lines;
  auto take = [&](double seconds) {
    std::optional<std::string> line = capture.readLine(seconds);
    if (!line) return false;
    json j = json::parse(*line, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << "not JSON: " << *line;
    lines.push_back(std::move(j));
    return true;
  };
  auto lastOcrCount = [&] {
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
      if ((*it)["t"] == "stats") return (*it)["ocr"].get<int64_t>();
    }
    return int64_t{0};
  };
  // Reads lines for at least `hold` seconds and, when asked, on until the tool
  // has run a recognition (bounded by a safety limit). Only a window's first
  // turn waits for one: content seen before is not read again.
  auto holdFront = [&](double hold, bool untilRecognised) {
    const int64_t ocrBefore = untilRecognised ? lastOcrCount() : -1;
    const auto start = Clock::now();
    const auto limit = start + std::chrono::seconds(90);
    while (Clock::now() < limit) {
      const bool held = Clock::now() - start >= std::chrono::duration<double>(hold);
      if (held && lastOcrCount() > ocrBefore) return;
      if (!take(0.5) && capture.ended()) return;
    }
  };

  ASSERT_TRUE(take(60)) << capture.errors();
  for (size_t turn = 0; turn < 4; ++turn) {
    const size_t i = turn % 2;
    SCOPED_TRACE(apps[i].cls);
    if (turn > 0) {
      ASSERT_TRUE(bringToFront(i)) << "window never became active";
    }
    holdFront(3.5, turn < 2);
  }
  capture.closeStdin();
  while (take(60)) {
  }
  EXPECT_TRUE(capture.exitedCleanly(60)) << capture.errors();

  std::string transcript;
  for (const json& line : lines) transcript += line.dump() + "\n";
  ASSERT_GE(lines.size(), 2u) << capture.errors();
  EXPECT_EQ(lines.front()["t"], "hello");
  EXPECT_EQ(lines.back()["t"], "bye");
  for (const App& app : apps) {
    SCOPED_TRACE(app.cls);
    bool found = false, ocr = false, read = false;
    for (const json& e : lines) {
      if (e["t"] != "entry" || e["app"] != app.cls) continue;
      found = true;
      EXPECT_EQ(e["bundle"], lower(app.cls));
      EXPECT_EQ(e["title"], app.title);
      EXPECT_GT(e["dwell_s"].get<int64_t>(), 0);
      const std::string source = e["source"];
      if (source.find("ocr") == std::string::npos) continue;
      ocr = true;
      read = read || lower(e["excerpt"].get<std::string>()).find(app.word) != std::string::npos;
    }
    EXPECT_TRUE(found) << "no entry for " << app.cls;
    EXPECT_TRUE(ocr) << "no entry from OCR for " << app.cls;
    EXPECT_TRUE(read) << "OCR never read \"" << app.word << "\" in " << app.cls << "; the tool wrote:\n" << transcript;
  }
}

}  // namespace
