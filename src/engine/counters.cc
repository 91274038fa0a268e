#include "engine/counters.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

Counters::Counters(double now) : lastCPU_(cpuSeconds()), lastWall_(now) {}

double Counters::cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec) + static_cast<double>(u.ru_utime.tv_usec) / 1e6 +
         static_cast<double>(u.ru_stime.tv_sec) + static_cast<double>(u.ru_stime.tv_usec) / 1e6;
}

std::optional<int64_t> Counters::residentBytes() {
  // statm's second field is the resident set in pages: one short read, no parsing of smaps.
  FILE* f = std::fopen("/proc/self/statm", "re");
  if (f == nullptr) return std::nullopt;
  long long size = 0, resident = 0;
  int n = std::fscanf(f, "%lld %lld", &size, &resident);
  std::fclose(f);
  long page = sysconf(_SC_PAGESIZE);
  if (n != 2 || page <= 0 || resident < 0) return std::nullopt;
  return static_cast<int64_t>(resident) * page;
}

Counters::Sample Counters::sample(double now) {
  double c = cpuSeconds();
  double wall = now - lastWall_;
  double used = c - lastCPU_;
  lastCPU_ = c;
  lastWall_ = now;
  Sample s;
  auto bytes = residentBytes();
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
