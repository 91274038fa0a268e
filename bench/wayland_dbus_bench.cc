// What the D-Bus compositor sources cost, each on a private headless
// compositor (skipped when it is not installed):
//   kwin_front          one front() of the KWin source: reading what KWin's
//                       script pushed, no round trip
//   kwin_startup        making the KWin source and dropping it: taking our
//                       name, loading, starting and unloading the script
//   gnome_front         one front() of the GNOME source: a FocusWindow round
//                       trip into gnome-shell and our extension
//   mutter_idle         one GetIdletime round trip to Mutter
//
//   build/bench/wayland_dbus_bench
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "platform/linux/wayland/factories.h"
#include "platform/wayland_desktop/dbus_desktop_support.h"

namespace {

using dbustest::Desktop;
using dbustest::Shell;

// One compositor at a time: the sources find it through this process's environment.
struct Current {
  Shell shell = Shell::kNone;
  std::unique_ptr<Desktop> desktop;
  std::string whyNot;
  pid_t window = -1;
};
Current& current() {
  static Current c;
  return c;
}

Desktop* desktopFor(Shell shell, benchmark::State& state) {
  Current& c = current();
  if (c.shell != shell) {
    c.desktop.reset();
    c.whyNot.clear();
    c.shell = shell;
    c.desktop = Desktop::start(shell, &c.whyNot);
    if (c.desktop && shell != Shell::kMutter) {
      if (shell == Shell::kGnomeShell) {
        c.desktop->run({dbustest::findProgram("gdbus"), "call", "--session", "--dest", "org.gnome.Shell",
                        "--object-path", "/org/gnome/Shell", "--method", "org.gnome.Shell.Extensions.EnableExtension",
                        "vesk-capture@vesk.github.io"});
      }
      c.window = c.desktop->openWindow("Bench window", "vesk-bench");
    }
  }
  if (!c.desktop) {
    state.SkipWithError(c.whyNot.c_str());
  }
  return c.desktop.get();
}

// Waits until `source` names the bench window.
bool named(wayland::FrontSource& source) {
  return dbustest::waitUntil(
      [&] {
        auto f = source.front();
        return f && f->title == "Bench window";
      },
      30);
}

void BM_KWinFront(benchmark::State& state) {
  if (!desktopFor(Shell::kKWin, state)) return;
  auto source = wayland::makeKWinSource();
  if (!source || !named(*source)) {
    state.SkipWithError("the KWin source names no window");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(source->front());
  }
}
BENCHMARK(BM_KWinFront)->Name("kwin_front")->Unit(benchmark::kMicrosecond);

void BM_KWinStartup(benchmark::State& state) {
  if (!desktopFor(Shell::kKWin, state)) return;
  for (auto _ : state) {
    auto source = wayland::makeKWinSource();
    if (!source || !named(*source)) {
      state.SkipWithError("the KWin source names no window");
      return;
    }
  }
}
BENCHMARK(BM_KWinStartup)->Name("kwin_startup")->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

void BM_GnomeFront(benchmark::State& state) {
  if (!desktopFor(Shell::kGnomeShell, state)) return;
  auto source = wayland::makeGnomeSource();
  if (!source || !named(*source)) {
    state.SkipWithError("the GNOME source names no window");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(source->front());
  }
}
BENCHMARK(BM_GnomeFront)->Name("gnome_front")->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_MutterIdle(benchmark::State& state) {
  if (!desktopFor(Shell::kMutter, state)) return;
  auto idle = wayland::makeMutterIdleSource();
  if (!idle) {
    state.SkipWithError("Mutter's idle monitor does not answer");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(idle->secondsSinceLastInput());
  }
}
BENCHMARK(BM_MutterIdle)->Name("mutter_idle")->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
