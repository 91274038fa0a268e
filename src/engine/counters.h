// Activity counters of a capture run and the process's own CPU and memory use,
// reported on the `stats` line. Touched only on the engine's thread.
#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "core/platform.h"

class Counters {
 public:
  // `now`: wall-clock seconds; the first sample averages from here. `process`
  // gives the figures and must outlive the counters.
  Counters(ProcessFigures& process, double now);

  int64_t seen = 0;             // thumbnails turned into signatures
  int64_t processed = 0;        // calls of process
  int64_t axReads = 0;          // accessibility reads
  int64_t ocrRuns = 0;          // recognitions run on a captured image
  int64_t entries = 0;          // entry lines written
  int64_t skippedPrivate = 0;   // private windows rejected, plus private badges found
  int64_t skippedNeverLog = 0;  // ticks on never-read applications
  int64_t skippedSecure = 0;    // processings stopped by secure text input

  struct Sample {
    double cpu = 0;  // percent of one core since the previous sample
    double mb = 0;   // resident memory, mebibytes
  };
  // CPU use since the previous sample and the current footprint; moves the sampling point to `now`.
  Sample sample(double now);

  // The `stats` message for these counts and one sample.
  nlohmann::json stats(const Sample& s) const;

 private:
  ProcessFigures& process_;
  double lastCPU_;
  double lastWall_;
};
