// GNOME's idle time: Mutter's IdleMonitor answers any session client with the
// milliseconds since the last input on any seat device.
#include <chrono>

#include "platform/linux/dbus/bus.h"
#include "platform/linux/wayland/dbus/dbus_names.h"
#include "platform/linux/wayland/factories.h"

namespace wayland {
namespace {

using dbus::Bus;
using dbus::Message;
using Clock = std::chrono::steady_clock;

// How long a silent monitor is believed gone before asking again.
constexpr auto kRetryAfter = std::chrono::seconds(5);

std::optional<double> askIdletime(Bus& bus) {
  Message reply = bus.call(dbus::methodCall(kMutterIdleService, kMutterIdlePath, kMutterIdleIface, "GetIdletime"));
  dbus_uint64_t ms = 0;
  if (!reply || !dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_UINT64, &ms, DBUS_TYPE_INVALID)) {
    return std::nullopt;
  }
  return static_cast<double>(ms) / 1000.0;
}

class MutterIdleSource final : public IdleSource {
 public:
  explicit MutterIdleSource(std::unique_ptr<Bus> bus) : bus_(std::move(bus)) {}

  std::string name() const override { return "mutter"; }

  bool available() override {
    if (!answering_ && Clock::now() - lastAsked_ >= kRetryAfter) {
      secondsSinceLastInput();
    }
    return answering_;
  }

  std::optional<double> secondsSinceLastInput() override {
    // Nothing is sent to us; drop whatever the bus queued (its own signals).
    bus_->dispatch([](DBusMessage*) {});
    lastAsked_ = Clock::now();
    auto seconds = askIdletime(*bus_);
    answering_ = seconds.has_value();
    return seconds;
  }

 private:
  std::unique_ptr<Bus> bus_;
  bool answering_ = true;
  Clock::time_point lastAsked_ = Clock::now();
};

}  // namespace

std::unique_ptr<IdleSource> makeMutterIdleSource() {
  auto bus = Bus::openSession();
  if (!bus || !askIdletime(*bus)) {
    return nullptr;
  }
  return std::make_unique<MutterIdleSource>(std::move(bus));
}

}  // namespace wayland
