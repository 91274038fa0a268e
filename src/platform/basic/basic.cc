#include "platform/basic/basic.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

double SystemClock::now() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

void SystemClock::sleep(double seconds) {
  if (!(seconds > 0)) return;
  // Bounded so a huge interval cannot overflow the duration conversion.
  constexpr double kLongest = 365.0 * 24 * 3600;
  std::this_thread::sleep_for(std::chrono::duration<double>(std::min(seconds, kLongest)));
}

double SystemProcessFigures::cpuSeconds() {
  rusage u{};
  if (getrusage(RUSAGE_SELF, &u) != 0) return 0;
  return static_cast<double>(u.ru_utime.tv_sec) + static_cast<double>(u.ru_utime.tv_usec) / 1e6 +
         static_cast<double>(u.ru_stime.tv_sec) + static_cast<double>(u.ru_stime.tv_usec) / 1e6;
}

std::optional<int64_t> SystemProcessFigures::residentBytes() {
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

namespace {
class NullElement : public AXObject {};
}  // namespace

AXElement NullAccessibility::systemWide() { return std::make_shared<NullElement>(); }
AXElement NullAccessibility::application(int32_t) { return std::make_shared<NullElement>(); }

Recognition NullTextRecognizer::recognize(const Image&, bool) {
  Recognition r;
  r.error = "no text recognizer";
  return r;
}

ModelReply NullLanguageModel::respond(const std::string&, const std::string&, double, int) {
  return ModelReply::failure(ModelError::Kind::kOther, reason_);
}
