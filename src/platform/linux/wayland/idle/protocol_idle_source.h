// Idle time from the Wayland idle protocols: ext-idle-notify-v1 where the
// compositor offers it (KWin, newer wlroots), else KDE's org_kde_kwin_idle
// (sway 1.7 and older wlroots, KWin 5).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/linux/wayland/client/wayland_client.h"
#include "platform/linux/wayland/idle/idle_clock.h"
#include "platform/linux/wayland/sources.h"

struct wl_seat;
struct ext_idle_notifier_v1;
struct ext_idle_notification_v1;
struct org_kde_kwin_idle;
struct org_kde_kwin_idle_timeout;

namespace wayland {

class ProtocolIdleSource final : public IdleSource {
 public:
  // Null when the display does not answer or offers no idle protocol with a seat.
  static std::unique_ptr<ProtocolIdleSource> create();
  ~ProtocolIdleSource() override;

  std::string name() const override { return name_; }
  // False once the compositor has gone away; a new source must be made then.
  bool available() override;
  // Reads whatever events have arrived (without waiting), then answers from
  // the idle clock. An "idled" event is stamped when read, so the answer may
  // lag the truth by the time since the previous call.
  std::optional<double> secondsSinceLastInput() override;

 private:
  explicit ProtocolIdleSource(std::unique_ptr<WaylandClient> client) : client_(std::move(client)) {}
  void onIdled();
  void onResumed();

  std::unique_ptr<WaylandClient> client_;
  std::string name_;
  IdleClock clock_;
  wl_seat* seat_ = nullptr;
  ext_idle_notifier_v1* notifier_ = nullptr;
  ext_idle_notification_v1* notification_ = nullptr;
  org_kde_kwin_idle* kdeIdle_ = nullptr;
  org_kde_kwin_idle_timeout* kdeTimeout_ = nullptr;
};

}  // namespace wayland
