#include "platform/linux/wayland/idle/protocol_idle_source.h"

#include <wayland-client.h>

#include <chrono>

#include "ext-idle-notify-v1-client-protocol.h"
#include "kde-idle-client-protocol.h"

namespace wayland {

namespace {

constexpr uint32_t kThresholdMs = 1000;

}  // namespace

std::unique_ptr<ProtocolIdleSource> ProtocolIdleSource::create() {
  auto client = WaylandClient::connect();
  if (!client) return nullptr;
  const auto* seat = client->find("wl_seat");
  const auto* ext = client->find("ext_idle_notifier_v1");
  const auto* kde = client->find("org_kde_kwin_idle");
  if (seat == nullptr || (ext == nullptr && kde == nullptr)) return nullptr;

  std::unique_ptr<ProtocolIdleSource> source(new ProtocolIdleSource(std::move(client)));
  WaylandClient& c = *source->client_;
  source->clock_ = IdleClock(std::chrono::milliseconds(kThresholdMs));
  source->seat_ = static_cast<wl_seat*>(c.bind(*seat, &wl_seat_interface, 1));
  if (ext != nullptr) {
    static const ext_idle_notification_v1_listener listener = {
        [](void* data, ext_idle_notification_v1*) { static_cast<ProtocolIdleSource*>(data)->onIdled(); },
        [](void* data, ext_idle_notification_v1*) { static_cast<ProtocolIdleSource*>(data)->onResumed(); },
    };
    source->name_ = "ext-idle-notify";
    source->notifier_ = static_cast<ext_idle_notifier_v1*>(c.bind(*ext, &ext_idle_notifier_v1_interface, 1));
    source->notification_ = ext_idle_notifier_v1_get_idle_notification(source->notifier_, kThresholdMs, source->seat_);
    ext_idle_notification_v1_add_listener(source->notification_, &listener, source.get());
  } else {
    static const org_kde_kwin_idle_timeout_listener listener = {
        [](void* data, org_kde_kwin_idle_timeout*) { static_cast<ProtocolIdleSource*>(data)->onIdled(); },
        [](void* data, org_kde_kwin_idle_timeout*) { static_cast<ProtocolIdleSource*>(data)->onResumed(); },
    };
    source->name_ = "kde-idle";
    source->kdeIdle_ = static_cast<org_kde_kwin_idle*>(c.bind(*kde, &org_kde_kwin_idle_interface, 1));
    source->kdeTimeout_ = org_kde_kwin_idle_get_idle_timeout(source->kdeIdle_, source->seat_, kThresholdMs);
    org_kde_kwin_idle_timeout_add_listener(source->kdeTimeout_, &listener, source.get());
  }
  // A compositor that refuses the request answers with a protocol error here.
  if (!c.roundtrip()) return nullptr;
  return source;
}

ProtocolIdleSource::~ProtocolIdleSource() {
  if (notification_ != nullptr) ext_idle_notification_v1_destroy(notification_);
  if (notifier_ != nullptr) ext_idle_notifier_v1_destroy(notifier_);
  if (kdeTimeout_ != nullptr) org_kde_kwin_idle_timeout_release(kdeTimeout_);
  if (kdeIdle_ != nullptr) org_kde_kwin_idle_destroy(kdeIdle_);
  if (seat_ != nullptr) wl_seat_destroy(seat_);
  // Tell the compositor while the connection is still up; a dead one ignores it.
  if (client_->alive()) wl_display_flush(client_->display());
}

void ProtocolIdleSource::onIdled() { clock_.idled(IdleClock::Clock::now()); }

void ProtocolIdleSource::onResumed() { clock_.resumed(); }

bool ProtocolIdleSource::available() { return client_->pump(); }

std::optional<double> ProtocolIdleSource::secondsSinceLastInput() {
  if (!client_->pump()) return std::nullopt;
  return clock_.secondsSinceLastInput(IdleClock::Clock::now());
}

}  // namespace wayland
