// Elements read per walk over a large window through the AT-SPI backend, on a
// private X desktop with a GTK application of 5,000 labels, or a browser showing
// a page of 20,000 paragraphs. The walk is the real one (AX::read) with the
// caller's limits: 2,500 elements, 12,000 characters, 0.3 seconds; nodes/walk is
// the figure to compare.
//
//   build/bench/atspi_bench              libatspi's cache on (the default)
//   build/bench/atspi_bench --uncached   every attribute a D-Bus round trip
//   build/bench/atspi_bench --chromium   (or --firefox) the huge page in a browser
//   build/bench/atspi_bench --fresh-states   every element's states asked on
//                                            every walk rather than from the cache
//
// Each benchmark also reports the backend's own requests per walk: all of
// them (requests/walk), and the states (GetState), names and descriptions
// (Name, Description) among them. libatspi's own calls are not counted.
//
// walk_times runs 60 walks with the caller's limits and reports the median and
// worst walk and the walks more than 20 ms (over_budget) and 50 ms (over_350ms)
// over the 0.3 s budget; walk_times_stopped does the same with the application
// stopped (SIGSTOP) 30 ms into each walk and let go 1 s later, 60 walks;
// walk_times_stopped_anywhere stops it at a different moment of each walk,
// from 5 ms to 290 ms in.
#include <benchmark/benchmark.h>
#include <dbus/dbus.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "platform/atspi/browser_support.h"
#include "platform/atspi/desktop_support.h"
#include "screen/ax.h"

// The backend's requests, by kind, since the last reset.
struct RequestCounts {
  int64_t all = 0, states = 0, names = 0, descriptions = 0;
};
RequestCounts gRequests;

extern "C" dbus_bool_t __real_dbus_connection_send_with_reply(DBusConnection*, DBusMessage*, DBusPendingCall**, int);
extern "C" dbus_bool_t __wrap_dbus_connection_send_with_reply(DBusConnection* c, DBusMessage* m, DBusPendingCall** p,
                                                              int timeoutMs) {
  ++gRequests.all;
  const char* member = dbus_message_get_member(m);
  if (member && std::strcmp(member, "GetState") == 0) ++gRequests.states;
  if (member && std::strcmp(member, "Get") == 0) {
    const char* iface = nullptr;
    const char* property = nullptr;
    if (dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &property, DBUS_TYPE_INVALID)) {
      if (std::strcmp(property, "Name") == 0) ++gRequests.names;
      if (std::strcmp(property, "Description") == 0) ++gRequests.descriptions;
    }
  }
  return __real_dbus_connection_send_with_reply(c, m, p, timeoutMs);
}

namespace {

// Reports the requests counted since the last call, per walk, and starts again.
void reportRequests(benchmark::State& state, double walks) {
  state.counters["requests/walk"] = double(gRequests.all) / walks;
  state.counters["states/walk"] = double(gRequests.states) / walks;
  state.counters["names/walk"] = double(gRequests.names) / walks;
  state.counters["descriptions/walk"] = double(gRequests.descriptions) / walks;
  gRequests = {};
}

bool gUncached = false;
bool gFreshStates = false;
const atspitest::BrowserSpec* gBrowser = nullptr;

struct Fixture {
  std::unique_ptr<atspitest::PageServer> server;
  std::unique_ptr<atspitest::Browser> browser;
  std::unique_ptr<atspitest::App> app;
  pid_t pid = 0;
  std::unique_ptr<atspitest::TestPlatform> tp;
  AXElement window;
  std::string why;

  Fixture() {
    atspitest::backendOptions().cache = !gUncached;
    atspitest::backendOptions().freshStates = gFreshStates;
    if (!atspitest::ensureDesktop(why)) return;
    if (gBrowser) {
      server = std::make_unique<atspitest::PageServer>();
      browser = atspitest::Browser::start(*gBrowser, "http://news.example.org/huge", server->port(), false, why);
      if (!browser || !browser->waitForWindow("The long report", 90)) {
        if (why.empty()) why = "the browser did not show the page";
        return;
      }
      pid = browser->pid();
    } else {
      app = std::make_unique<atspitest::App>(atspitest::gtkApp({"Bench Page", "--paragraphs", "5000"}));
      if (!app->waitForWindow("Bench Page", 60)) {
        why = "the GTK application did not start";
        return;
      }
      pid = app->pid();
    }
    atspitest::activate(pid);
    atspitest::followFront(pid);
    tp = std::make_unique<atspitest::TestPlatform>();
    tp->desktop.front = pid;
    if (gBrowser) tp->desktop.bundle = gBrowser->bundle;
    std::set<int32_t> woken;
    std::optional<FrontWindow> fw;
    // A browser builds the page's tree after showing the window: wait for its text.
    atspitest::pollUntil(
        [&] {
          fw = AX::front(tp->platform().accessibility, tp->platform().desktop, false, woken);
          if (!fw || !fw->axWindow) return false;
          if (!gBrowser) return true;
          AXText t = AX::read(tp->platform().accessibility, tp->platform().clock, fw->axWindow, pid, true, 100000,
                              1000000, 30.0);
          for (const auto& l : t.lines)
            if (l.find("Paragraph 0 of the long report") != std::string::npos) return true;
          return false;
        },
        60);
    if (!fw || !fw->axWindow) {
      why = "no front window";
      return;
    }
    window = fw->axWindow;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ReadLargeWindow(benchmark::State& state, double budget, int64_t maxNodes, int64_t maxChars) {
  Fixture& f = fixture();
  if (!f.window) {
    state.SkipWithError(f.why.c_str());
    return;
  }
  int64_t nodes = 0, walks = 0;
  gRequests = {};
  for (auto _ : state) {
    AXText t = AX::read(f.tp->platform().accessibility, f.tp->platform().clock, f.window, f.pid, gBrowser != nullptr,
                        maxNodes, maxChars, budget);
    nodes += t.nodes;
    ++walks;
    benchmark::DoNotOptimize(t.lines.data());
  }
  state.counters["nodes/walk"] = double(nodes) / double(walks);
  reportRequests(state, double(walks));
  state.counters["nodes/s"] = benchmark::Counter(double(nodes), benchmark::Counter::kIsRate);
}

// Wall time of each walk, optionally with the application stopped during it:
// `stopAt` ms into the walk, or at a moment spread over the budget when negative.
void BM_WalkTimes(benchmark::State& state, bool stop, int stopAt) {
  Fixture& f = fixture();
  if (!f.window) {
    state.SkipWithError(f.why.c_str());
    return;
  }
  constexpr double kBudget = 0.3;
  std::vector<double> times;
  int64_t chars = 0;
  gRequests = {};
  for (auto _ : state) {
    std::thread stopper;
    auto t0 = std::chrono::steady_clock::now();
    if (stop) {
      const int at = stopAt >= 0 ? stopAt : 5 + int(times.size() * 97 % 286);
      stopper = std::thread([&f, t0, at] {
        std::this_thread::sleep_until(t0 + std::chrono::milliseconds(at));
        kill(f.pid, SIGSTOP);
        std::this_thread::sleep_until(t0 + std::chrono::milliseconds(1030));
        kill(f.pid, SIGCONT);
      });
    }
    AXText t = AX::read(f.tp->platform().accessibility, f.tp->platform().clock, f.window, f.pid, gBrowser != nullptr,
                        2500, 12000, kBudget);
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    chars += t.chars;
    if (stopper.joinable()) {
      stopper.join();
      // The application catches up on what it missed before the next walk.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    benchmark::DoNotOptimize(t.lines.data());
  }
  reportRequests(state, double(times.size()));
  std::sort(times.begin(), times.end());
  state.counters["median_ms"] = times[times.size() / 2] * 1000;
  state.counters["worst_ms"] = times.back() * 1000;
  state.counters["over_budget"] =
      double(std::count_if(times.begin(), times.end(), [](double t) { return t > kBudget + 0.02; }));
  state.counters["over_350ms"] =
      double(std::count_if(times.begin(), times.end(), [](double t) { return t > kBudget + 0.05; }));
  state.counters["walks"] = double(times.size());
  state.counters["chars/walk"] = double(chars) / double(times.size());
}

BENCHMARK_CAPTURE(BM_WalkTimes, walk_times, false, 0)->Iterations(60)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WalkTimes, walk_times_stopped, true, 30)->Iterations(60)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WalkTimes, walk_times_stopped_anywhere, true, -1)->Iterations(60)->Unit(benchmark::kMillisecond);

// The caller's limits: how far one tick's walk gets.
BENCHMARK_CAPTURE(BM_ReadLargeWindow, caller_limits, 0.3, 2500, 12000)->Unit(benchmark::kMillisecond);
// Only the 0.3 s budget binds: the raw reading rate.
BENCHMARK_CAPTURE(BM_ReadLargeWindow, budget_only, 0.3, 1000000, 100000000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Our own flags are taken out before Google Benchmark sees the arguments.
  int n = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--uncached") == 0) {
      gUncached = true;
    } else if (std::strcmp(argv[i], "--fresh-states") == 0) {
      gFreshStates = true;
    } else if (std::strcmp(argv[i], "--chromium") == 0) {
      gBrowser = &atspitest::browsers()[0];
    } else if (std::strcmp(argv[i], "--firefox") == 0) {
      gBrowser = &atspitest::browsers()[1];
    } else {
      argv[n++] = argv[i];
    }
  }
  argc = n;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
