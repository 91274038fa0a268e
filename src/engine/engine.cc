#include "engine/engine.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>

#include "core/platform.h"
#include "engine/counters.h"
#include "engine/line_memory.h"
#include "engine/pipeline.h"
#include "engine/sampling.h"
#include "engine/signature.h"
#include "engine/visit.h"
#include "extract/extractors.h"
#include "privacy/privacy.h"
#include "screen/ax.h"
#include "screen/capturer.h"
#include "screen/change_ocr.h"
#include "screen/ocr.h"
#include "text/text.h"

namespace {

constexpr double kStepIntervals = 5.0;  // a step accrues at most this many intervals

// The rest of a cycle as it can be slept: whole nanoseconds in 64 bits, so a
// rest beyond about 585 years (or an infinite interval) is cut to that.
double sleepableRest(double rest) {
  constexpr double kMaxNanos = 18446744073709549568.0;  // largest double below 2^64
  double ns = rest * 1e9;
  if (!(ns < kMaxNanos)) ns = kMaxNanos;
  return static_cast<double>(static_cast<uint64_t>(ns)) / 1e9;
}

// Longest single platform sleep: real clocks overflow their own counters long
// before 2^64 nanoseconds, so a long rest is slept in pieces.
constexpr double kMaxSleepPiece = 86400.0;

}  // namespace

struct Engine::Impl {
  Impl(Config c, Platform& p, Sink s, double created)
      : platform(p),
        sink(std::move(s)),
        cfg(std::move(c)),
        counters(p.process, created),
        capturer(p.capture, p.clock),
        lastTick(created),
        lastStatus(created),
        screenOK(p.desktop.screenCaptureAllowed()) {}

  Platform& platform;
  const Sink sink;

  // Engine state: touched only on the engine thread.
  Config cfg;
  Counters counters;
  Capturer capturer;
  std::optional<Visit> visit;
  std::optional<std::string> lastKey;  // canonical (NFC) window key
  SignatureRing ring;
  double lastTick;
  Sampling sampling;
  int64_t ticks = 0;
  LineMemory seen;
  std::unordered_map<std::string, Pipeline::OcrGate> ocrGate;  // by canonical window key
  OCR::ChangeReader changeReader;  // what the last few windows showed, to read only their changes
  Pipeline::PrivateWindows privateWindows;
  bool stop = false;
  double lastStatus;
  const bool screenOK;
  std::set<int32_t> woken;

  // The executor's queue: the only state shared with other threads.
  std::mutex mu;
  std::deque<std::function<void()>> jobs;
  std::thread thread;

  void post(std::function<void()> job) {
    std::lock_guard<std::mutex> lock(mu);
    jobs.push_back(std::move(job));
  }

  // Queued commands take effect between ticks, which is where they would run
  // had they interleaved at the loop's suspension points.
  void drain() {
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard<std::mutex> lock(mu);
        if (jobs.empty()) return;
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      job();
    }
  }

  void run();
  void tick();
  void process(const FrontWindow& window, const std::string& key, double now);
  // The entry's end is the clock's time when it is written.
  void closeVisit();
  void rollVisit();
  void status();
  void endFollowing();
};

void Engine::Impl::run() {
  Clock& clock = platform.clock;
  std::optional<double> deadline;
  if (cfg.durationMinutes) deadline = clock.now() + *cfg.durationMinutes * 60.0;
  for (;;) {
    drain();
    if (stop) break;
    const double t0 = clock.now();
    tick();
    if (clock.now() - lastStatus >= cfg.statsSeconds) status();
    if (deadline && clock.now() >= *deadline) break;
    double rest = cfg.interval - (clock.now() - t0);
    if (rest > 0) {
      for (double left = sleepableRest(rest); left > 0;) {
        double piece = std::min(left, kMaxSleepPiece);
        clock.sleep(piece);
        left -= piece;
      }
    }
  }
  drain();
  closeVisit();
  AX::unwake(platform.accessibility, woken);
  status();
}

// No window is being followed: the visit ends and the next sighting opens a new one.
void Engine::Impl::endFollowing() {
  closeVisit();
  lastKey.reset();
}

void Engine::Impl::tick() {
  ++ticks;
  const double now = platform.clock.now();
  const double step = std::min(kStepIntervals * cfg.interval, now - lastTick);
  lastTick = now;

  std::optional<FrontWindow> window = AX::front(platform.accessibility, platform.desktop, cfg.axWake, woken);
  if (!window) return endFollowing();
  if (Privacy::isNeverLog(window->bundle, window->app, cfg.neverLog)) {
    ++counters.skippedNeverLog;
    return endFollowing();
  }
  if (Privacy::isPrivateTitle(window->title) || (window->windowID && privateWindows.contains(*window->windowID))) {
    ++counters.skippedPrivate;
    return endFollowing();
  }

  const double idle = platform.desktop.secondsSinceLastInput();

  const std::string key = text::nfc(window->bundle + "|" + window->title);
  const bool same = lastKey && *lastKey == key;
  if (!same) {
    closeVisit();
    visit = Visit::open(window->app, window->bundle, window->title, toMillis(now));
    ring.clear();
    lastKey = key;
    sampling.newWindow();
  }

  if (idle < cfg.idleSeconds && visit) visit->accrue(step);

  if (visit && now - static_cast<double>(visit->start) / 1000.0 >= cfg.maxVisitSeconds && !visit->lines.empty()) {
    rollVisit();
  }

  if (sampling.skipTick(same, idle)) return;

  // Without a picture to compare, the window counts as changed when it appears and on every third tick.
  bool changed = !same || ticks % 3 == 0;
  if (window->windowID && screenOK) {
    std::optional<Image> thumb = capturer.capture(*window->windowID, Pipeline::kThumbnailSide);
    std::optional<Signature> sig = thumb ? makeSignature(*thumb) : std::nullopt;
    if (sig) {
      ++counters.seen;
      changed = ring.observe(std::move(*sig), !same, cfg.changeFraction);
    }
  }
  if (changed && screenOK && visit) visit->markChange(step);

  if (sampling.decide(same, changed, now) == Sampling::Step::kProcess) process(*window, key, now);
}

void Engine::Impl::process(const FrontWindow& window, const std::string& key, double now) {
  ++counters.processed;
  const bool browser = Privacy::isBrowser(window.bundle);

  std::vector<std::string> axLines;
  std::optional<Rect> page;  // a browser's page within its window, for recognition
  if (platform.accessibility.trusted() && window.axWindow) {
    AXText read = AX::read(platform.accessibility, platform.clock, window.axWindow, window.pid, browser,
                           Pipeline::kMaxNodes, Pipeline::kMaxChars, Pipeline::kReadBudget);
    ++counters.axReads;
    if (read.secureFocused) {
      ++counters.skippedSecure;
      return;
    }
    if (browser && read.privateBadge) {
      ++counters.skippedPrivate;
      if (window.windowID) privateWindows.insert(*window.windowID);
      visit.reset();  // dropped unwritten; its lines stay taken
      lastKey.reset();
      return;
    }
    if (visit) {
      if (!visit->url) visit->url = read.url;
      XContext context{window.app,  window.bundle,         window.title, visit->url ? visit->url : read.url,
                       read.rawURL, std::move(read.xnodes)};
      visit->mergeItems(Extractors::extract(context));
    }
    axLines = std::move(read.lines);
    if (browser) page = read.page;
  }

  int64_t axChars = 0;
  for (const std::string& line : axLines) axChars += text::length(line);
  std::string source = Pipeline::sourceLabel(axChars, false);

  std::vector<std::string> ocrLines;
  bool recognised = false;
  if (!cfg.noOCR && screenOK && window.windowID && !Privacy::isProtectedVideo(window.bundle, window.title) &&
      (cfg.forceOCR || axChars < cfg.axThinChars)) {
    auto found = ocrGate.find(key);
    if (found == ocrGate.end() || found->second.due(now)) {
      // A browser's own chrome (tabs, toolbar, info bars) is left out of the picture.
      std::optional<Image> image = capturer.capture(*window.windowID, cfg.ocrMaxSide, page);
      if (image) {
        OCR::Result result = changeReader.recognise(platform.recognizer, platform.clock, key, *image,
                                                    Pipeline::recognitionHints(window.bundle, window.app));
        ++counters.ocrRuns;
        source = Pipeline::sourceLabel(axChars, true);
        recognised = true;
        ocrLines = std::move(result.lines);
      }
    }
  }

  // Each source is scrubbed as one text before any line is cut, so a secret
  // over two nodes or across the cut of a long line leaves nothing behind. The
  // line memory is asked once per look, about every line.
  std::vector<std::string> all = Privacy::scrubLines(axLines);
  const size_t firstRecognised = all.size();
  std::vector<std::string> recognisedLines = Privacy::scrubLines(ocrLines);
  all.insert(all.end(), std::make_move_iterator(recognisedLines.begin()),
             std::make_move_iterator(recognisedLines.end()));
  std::vector<size_t> from;
  std::vector<std::string> fresh = seen.dedupe(all, window.bundle, &from);

  if (recognised) {
    // Recognition paid off by the characters of its lines the memory did not
    // have; a line accessibility gave in the same look does not count.
    int64_t freshChars = 0;
    for (size_t i = 0; i < fresh.size(); ++i) {
      if (from[i] >= firstRecognised) freshChars += text::length(fresh[i]);
    }
    auto found = ocrGate.find(key);
    Pipeline::OcrGate gate = found == ocrGate.end() ? Pipeline::OcrGate{} : found->second;
    gate.recognised(now, freshChars);
    if (found == ocrGate.end()) Pipeline::makeRoomForGate(ocrGate);
    ocrGate[key] = gate;
  }

  if (!visit) return;
  visit->sources.insert(source);
  if (!fresh.empty()) {
    ++visit->changes;
    Pipeline::takeExcerpt(*visit, fresh, cfg.excerptChars, seen);
  }
}

void Engine::Impl::closeVisit() {
  if (!visit) return;
  Visit v = std::move(*visit);
  visit.reset();
  if (v.dwell < Visit::kMinDwell) {
    seen.forget(v.lines, v.bundle);  // too short to matter: its text may be taken again
    return;
  }
  if (!v.qualifies()) return;
  nlohmann::json message = v.entry(toMillis(platform.clock.now()));
  ++counters.entries;
  sink(message);
}

void Engine::Impl::rollVisit() {
  if (!visit) return;
  Visit next = visit->continuation(0);
  closeVisit();
  next.start = toMillis(platform.clock.now());
  visit = std::move(next);
}

void Engine::Impl::status() {
  const double now = platform.clock.now();
  lastStatus = now;
  sink(counters.stats(counters.sample(now)));
}

Engine::Engine(Config cfg, Platform& platform, Sink sink)
    : impl_(std::make_unique<Impl>(std::move(cfg), platform, std::move(sink), platform.clock.now())) {}

Engine::~Engine() {
  if (impl_->thread.joinable()) {
    requestStop();
    impl_->thread.join();
  }
}

void Engine::start(std::function<void()> done) {
  if (impl_->thread.joinable()) return;
  impl_->thread = std::thread([impl = impl_.get(), done = std::move(done)] {
    impl->run();
    if (done) done();
  });
}

std::vector<std::string> Engine::excludedList(const std::vector<std::string>& excluded) {
  std::vector<std::string> list;
  for (const std::string& s : excluded) {
    std::string t = text::trim(text::lower(s));
    if (!t.empty()) list.push_back(std::move(t));
  }
  return list;
}

void Engine::setExcluded(std::vector<std::string> excluded) {
  std::vector<std::string> list = excludedList(excluded);
  impl_->post([impl = impl_.get(), list = std::move(list)]() mutable { impl->cfg.neverLog = std::move(list); });
}

void Engine::requestStop() {
  impl_->post([impl = impl_.get()] { impl->stop = true; });
}
