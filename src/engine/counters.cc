#include "engine/counters.h"

#include <algorithm>
#include <cmath>

Counters::Counters(ProcessFigures& process, double now)
    : process_(process), lastCPU_(process.cpuSeconds()), lastWall_(now) {}

Counters::Sample Counters::sample(double now) {
  double c = process_.cpuSeconds();
  double wall = now - lastWall_;
  double used = c - lastCPU_;
  lastCPU_ = c;
  lastWall_ = now;
  Sample s;
  auto bytes = process_.residentBytes();
  s.mb = bytes ? static_cast<double>(*bytes) / 1048576.0 : 0.0;
  // A clock that went back or two samples at once still give a finite figure.
  s.cpu = used / std::max(wall, 0.001) * 100.0;
  return s;
}

nlohmann::json Counters::stats(const Sample& s) const {
  return {{"t", "stats"},
          {"cpu", std::round(s.cpu * 10.0) / 10.0},
          {"rss_mb", std::round(s.mb)},
          {"seen", seen},
          {"processed", processed},
          {"ax", axReads},
          {"ocr", ocrRuns},
          {"entries", entries},
          {"skipped_private", skippedPrivate},
          {"skipped_never_log", skippedNeverLog},
          {"skipped_secure", skippedSecure}};
}
