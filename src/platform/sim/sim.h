// The simulated desktop: every platform interface answered from a scenario, on a
// virtual clock that moves only when something sleeps or takes simulated time.
// Deterministic and fast; thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/platform.h"
#include "platform/sim/scenario.h"

namespace sim {

// Virtual wall clock. `sleep` and `advance` jump forward; once time reaches the
// scenario's end the shutdown request (if installed) is made, once.
class SimClock : public Clock {
 public:
  SimClock(double start, double endAfter);
  double now() override;
  void sleep(double seconds) override { advance(seconds); }
  bool isVirtual() const override { return true; }
  void advance(double seconds);
  // Seconds since the start.
  double elapsed();
  void onEnd(std::function<void()> requestShutdown);

 private:
  std::mutex mu_;
  double start_, end_, elapsed_ = 0;
  bool ended_ = false;
  std::function<void()> onEnd_;
};

// One setBool request as the sim saw it.
struct SetCall {
  int32_t pid = 0;
  std::string attribute;
  bool value = false;
  bool operator==(const SetCall&) const = default;
};

struct Counts {
  int64_t snapshots = 0;     // shareable-content fetches
  int64_t filters = 0;       // content filters built
  int64_t screenshots = 0;   // screenshot requests
  int64_t recognitions = 0;  // recognizer runs
};

class Sim {
 public:
  explicit Sim(Scenario scenario);
  ~Sim();
  Sim(const Sim&) = delete;
  Sim& operator=(const Sim&) = delete;

  SimClock& clock();
  Desktop& desktop();
  Accessibility& accessibility();
  ScreenCapture& capture();
  TextRecognizer& recognizer();
  ImageFiles& images();
  // A platform over the sim; its `onRunning` ends the scenario at its "end".
  Platform platform(LanguageModel& model, NameTagger& names);

  const Scenario& scenario() const;
  Counts counts() const;
  std::vector<SetCall> setCalls() const;

  // Accessibility elements alive right now, across every Sim (for release tests).
  static int64_t liveElements();
  // The deterministic picture of a token at a size.
  static Image picture(const std::string& token, int32_t width, int32_t height);

  struct State;

 private:
  std::shared_ptr<State> state_;  // shared with the parts
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace sim
