#include "shell/app.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "condense/condense.h"
#include "core/config.h"
#include "core/platform.h"
#include "core/wire.h"
#include "engine/engine.h"
#include "extract/fixtures.h"
#include "oneshot/oneshot.h"
#include "shell/channel.h"
#include "shell/condense_pool.h"
#include "shell/lifecycle.h"

namespace {

constexpr double kForcedExitSeconds = 3.0;
// Before the forced exit, requests still with the model get their answer; the
// margin leaves time to write them.
constexpr double kLastAnswersSeconds = 2.5;
const char* const kRunEnded = "the run ended before the model answered";

// How long start-up waits for a screen cast consent given by the host to be
// restored, so that the run's capture can count on it; a desktop that asks the
// user instead answers later, without holding the run up.
constexpr double kRestoreWaitSeconds = 3.0;
// The host's restore token from an earlier run's screencast line (an environment
// variable rather than an argument: only the user's own processes can read it).
const char* const kScreencastTokenVariable = "VESK_SCREENCAST_TOKEN";

// screencast lines may be answered from any thread at any time; they are held
// until hello is out (always the first line) and dropped once bye is near.
class ScreencastLines {
 public:
  void answer(const ScreenCastAnswer& a) {
    Wire::Message line = {{"t", "screencast"}, {"ok", a.ok}};
    if (!a.token.empty()) line["token"] = a.token;
    if (!a.ok) line["why"] = a.why.empty() ? "screen capture unavailable" : a.why;
    std::lock_guard<std::mutex> guard(mutex_);
    if (sealed_) return;
    if (!open_) {
      held_.push_back(std::move(line));
      return;
    }
    Wire::emit(line);
  }
  void helloWritten() {
    std::lock_guard<std::mutex> guard(mutex_);
    open_ = true;
    for (const Wire::Message& line : held_) Wire::emit(line);
    held_.clear();
  }
  void seal() {
    std::lock_guard<std::mutex> guard(mutex_);
    sealed_ = true;
  }

 private:
  std::mutex mutex_;
  bool open_ = false;
  bool sealed_ = false;
  std::vector<Wire::Message> held_;
};

[[noreturn]] void leave(int status) {
  std::fflush(stdout);
  _exit(status);
}

// One capture run: its condense requests, its engine, its screencast lines and
// the stop. Made once by `shellMain`, which never returns, so it outlives every
// thread that holds it, and the process ends without destroying it.
class CaptureRun {
 public:
  CaptureRun(Config cfg, Platform& platform)
      : cfg_(std::move(cfg)), platform_(platform), pool_(platform.model, platform.names, CondensePool::Limits{}) {}
  CaptureRun(const CaptureRun&) = delete;
  CaptureRun& operator=(const CaptureRun&) = delete;

  // The rest of start-up asks platform services that may be slow (the model
  // server, the desktop); it runs beside the calling thread so that a stop
  // signal is honoured meanwhile.
  void start() {
    std::thread([this] { startUp(); }).detach();
  }

  // Callable from any thread, any number of times. Every call asks the engine to
  // stop; only the first arms the forced exit, since a later timer could never fire first.
  void shutdown() {
    stopAsked_.store(true);
    if (Engine* engine = engine_.load()) engine->requestStop();
    if (armed_.exchange(true)) return;
    Lifecycle::armForcedExit(kForcedExitSeconds);
    try {
      // A stuck engine ends through the forced exit without bye; the requests get
      // their answers before it all the same.
      std::thread([this] {
        std::this_thread::sleep_for(std::chrono::duration<double>(kLastAnswersSeconds));
        pool_.endRun(kRunEnded);
      }).detach();
    } catch (...) {
      // No thread to spare: the engine's end still answers them.
    }
  }

 private:
  void startUp() {
    restoreScreencast();
    ownedEngine_ = std::make_unique<Engine>(cfg_, platform_, Wire::emit);
    Engine* engine = ownedEngine_.get();
    // Published for `shutdown`; a stop asked for before is passed on here.
    engine_.store(engine);
    if (stopAsked_.load()) engine->requestStop();

    auto [modelOk, modelWhy] = Condense::availability(platform_.model);
    (void)modelOk;
    Wire::emit({{"t", "hello"},
                {"v", 2},
                {"pid", static_cast<int64_t>(getpid())},
                {"ax", platform_.accessibility.trusted()},
                {"screen", platform_.desktop.screenCaptureAllowed()},
                {"model", modelWhy}});
    screencast_.helloWritten();

    std::thread([this, engine] { readCommands(*engine); }).detach();
    // Before the engine starts: a simulated clock that reaches its end must find
    // the stop request installed, or the run races past the end.
    if (platform_.onRunning) platform_.onRunning([this] { shutdown(); });
    engine->start([this] {
      // The engine's last entry and stats are out; every request is answered
      // before bye, and nothing follows it.
      pool_.endRun(kRunEnded);
      pool_.seal();
      screencast_.seal();
      Wire::emit({{"t", "bye"}});
      leave(0);
    });
  }

  // Restores the consent the host passed in, waiting a little for the desktop's
  // answer so that the engine, which asks once whether it may capture, sees it.
  void restoreScreencast() {
    const char* token = std::getenv(kScreencastTokenVariable);
    if (!token || !*token) return;
    struct Wait {
      std::mutex mutex;
      std::condition_variable cv;
      bool answered = false;
    };
    auto wait = std::make_shared<Wait>();
    platform_.desktop.askScreenCast(token, [this, wait](const ScreenCastAnswer& a) {
      screencast_.answer(a);
      std::lock_guard<std::mutex> guard(wait->mutex);
      wait->answered = true;
      wait->cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(wait->mutex);
    wait->cv.wait_for(lock, std::chrono::duration<double>(kRestoreWaitSeconds), [&] { return wait->answered; });
  }

  void readCommands(Engine& engine) {
    Channel::LineReader reader(STDIN_FILENO);
    while (auto line = reader.next()) {
      Channel::Command cmd = Channel::decode(*line);
      if (auto* c = std::get_if<Channel::ConfigCommand>(&cmd)) {
        engine.setExcluded(std::move(c->excluded));
      } else if (auto* c = std::get_if<Channel::CondenseCommand>(&cmd)) {
        // Answers may come back in any order, matched by "id".
        pool_.submit(std::move(*c));
      } else if (std::holds_alternative<Channel::QuitCommand>(cmd)) {
        shutdown();
      } else if (std::holds_alternative<Channel::ScreencastCommand>(cmd)) {
        platform_.desktop.askScreenCast("", [this](const ScreenCastAnswer& a) { screencast_.answer(a); });
      }
    }
    shutdown();
  }

  const Config cfg_;
  Platform& platform_;
  CondensePool pool_;
  ScreencastLines screencast_;
  std::unique_ptr<Engine> ownedEngine_;   // set once by the start-up thread
  std::atomic<Engine*> engine_{nullptr};  // the same engine, for threads that may come before it
  std::atomic<bool> stopAsked_{false};
  std::atomic<bool> armed_{false};
};

}  // namespace

int shellMain(int argc, char** argv, Platform& platform) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> args(argv, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--ocr") continue;
    if (i + 1 >= args.size()) {
      Wire::log("--ocr needs a path");
      leave(2);
    }
    OneShotOCR::run(args[i + 1], platform);
  }
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--extract-fixture") continue;
    int failed = ExtractFixtures::run(std::vector<std::string>(args.begin() + static_cast<long>(i) + 1, args.end()));
    // An exit status keeps only 8 bits: 256 failures must not read as success.
    leave(failed < 0 ? 1 : failed > 255 ? 255 : failed);
  }

  Config cfg = Config::parse(std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end()));
  platform.model.configure(cfg.modelURL, cfg.modelName);

  if (cfg.check) {
    auto [ok, why] = Condense::availability(platform.model);
    Wire::Message line = {{"t", "check"},
                          {"ax", platform.accessibility.trusted()},
                          {"screen", platform.desktop.screenCaptureAllowed()},
                          {"model", why},
                          {"model_ok", ok}};
    // Present only while a Chromium runs: false when it shows no page tree.
    if (auto pages = platform.accessibility.chromiumPageTree()) line["chromium_ax"] = *pages;
    // The desktop session and the sources that answered; what more could be enabled goes to stderr.
    if (auto d = platform.desktop.sessionReport()) {
      line["desktop"] = {{"session", d->session}, {"front", d->front}, {"idle", d->idle}};
      for (const std::string& hint : d->hints) Wire::log(hint);
    }
    Wire::emit(line);
    leave(0);
  }

  if (cfg.lockPath) {
    // Held, never written, until the process ends and the system closes it.
    Lifecycle::Lock lock = Lifecycle::takeLock(*cfg.lockPath);
    if (lock.outcome == Lifecycle::Lock::Outcome::kHeld) {
      Wire::log("another vesk-capture holds " + *cfg.lockPath);
      leave(75);
    }
    if (lock.outcome == Lifecycle::Lock::Outcome::kFailed) {
      // Not a running instance: a host must not take this for "already running".
      Wire::log(lock.why);
      leave(73);
    }
  }

  // Until here a stop signal ends the process the default way; from here on it
  // ends the run in order.
  Lifecycle::catchStopSignals();
  auto run = std::make_unique<CaptureRun>(cfg, platform);
  run->start();
  Lifecycle::waitForStopSignals([&run] { run->shutdown(); });
}
