#include "platform/basic/basic.h"

#include <algorithm>
#include <chrono>
#include <cmath>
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
