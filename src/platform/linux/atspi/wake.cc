// Waking applications: the first meeting with each (its cache turned on), the
// session's accessibility status, Chromium's tree built on request, and
// whether a Chromium-based browser shows a page in its tree at all.
#include <atspi/atspi.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>

#include "core/browsers.h"
#include "platform/linux/atspi/backend.h"
#include "platform/linux/identity/session_processes.h"
#include "text/text.h"

using namespace atspi;

namespace {

// Elements searched for a page in a browser's tree by `chromiumPageTree`, and
// the time that search may take.
constexpr size_t kPageSearchBound = 2000;
constexpr auto kPageSearchTime = std::chrono::seconds(2);
// How long waking a Chromium application's tree may wait for its page to fill
// (under 1 s for a small page on two busy cores; more when the machine is loaded).
constexpr auto kTreeWakeWait = std::chrono::seconds(3);
// How long the first meeting with an application may wait for its direct
// connection and bulk cache load.
constexpr auto kFirstContactWait = std::chrono::milliseconds(250);

}  // namespace

void AtspiAccessibility::Impl::restoreStatus() {
  if (session && savedEnabled) atspi::setStatus(*session, "IsEnabled", *savedEnabled);
  savedEnabled.reset();
}

bool AtspiAccessibility::Impl::announcesChildren(AtspiAccessible* app) {
  // Asked of the application itself rather than through libatspi's getter,
  // which reads its record of the application again after the call: when the
  // application's bus name vanishes meanwhile (an office suite restarting on a
  // new profile), libatspi has dropped that record by then and the getter
  // crashes. Unanswered, the toolkit counts as not announcing its children.
  // A starting application gets the start-up allowance, as libatspi gives it.
  const int ms = limit.waitMs(std::max(limit.timeoutMs, limit.startupMs));
  if (ms == 0) return false;
  auto toolkit = atspi::stringPropertyReply(
      atspi::await(atspi::sendGetProperty(app, ATSPI_DBUS_INTERFACE_APPLICATION, "ToolkitName", ms)));
  return toolkit && text::lower(*toolkit) == "gtk";
}

void AtspiAccessibility::Impl::meet(AtspiAccessible* app) {
  const char* bus = atspi::busName(app);
  if (!bus || !metApps.insert(bus).second || !options.cache) return;
  const bool gtk = announcesChildren(app);
  // Gone by now: libatspi no longer holds it as an application, so there is no cache to set.
  if (!atspi::isApplicationRoot(app)) return;
  if (!gtk) {
    // Chromium adds whole pages, and Firefox a new window's contents, without
    // a children-changed event libatspi can apply, so a cached list of
    // children would hide what appeared after the first look. Their children
    // are always asked for; names, roles and states stay cached.
    atspi_accessible_set_cache_mask(app, AtspiCache(ATSPI_CACHE_DEFAULT & ~ATSPI_CACHE_CHILDREN));
    cachingOn = true;
    atspi_accessible_clear_cache(app);
    return;
  }
  atspi_accessible_set_cache_mask(app, ATSPI_CACHE_DEFAULT);
  cachingOn = true;
  auto until = SteadyClock::now() + kFirstContactWait;
  if (limit.deadline) until = std::min(until, *limit.deadline);
  while (SteadyClock::now() < until) {
    pump();
    if (atspi::cacheLoaded(app)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void AtspiAccessibility::Impl::wakeTree(AtspiAccessible* app) {
  const char* bus = atspi::busName(app);
  if (!treeWake.due(bus)) return;
  auto saved = limit.deadline;
  limit.deadline = SteadyClock::now() + kTreeWakeWait;
  treeWake.tried(bus);
  std::optional<bool> chromium = atspi::chromiumToolkit(app, limit.directMs());
  if (chromium && !*chromium) treeWake.settled(bus);
  if (chromium && *chromium && atspi::askForTree(app, limit.directMs())) {
    treeWake.settled(bus);
    while (limit.directMs() > 0 && !hasPage(app, true)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      pump();
    }
  }
  limit.deadline = saved;
}

bool AtspiAccessibility::Impl::hasPage(AtspiAccessible* app, bool filled) {
  std::vector<Accessible> queue;
  queue.push_back(Accessible::share(app));
  for (size_t head = 0; head < queue.size() && head < kPageSearchBound; ++head) {
    bool ok = false;
    AtspiRole r = roleOf(queue[head].get(), &ok);
    if (!ok) continue;
    if (r == ATSPI_ROLE_DOCUMENT_WEB && (!filled || (hasState(queue[head].get(), ATSPI_STATE_SHOWING) &&
                                                     childCount(queue[head].get()).value_or(0) > 0)))
      return true;
    for (auto& c : childrenOf(queue[head].get())) queue.push_back(std::move(c));
  }
  return false;
}

void AtspiAccessibility::setBool(const AXElement& element, const std::string& attribute, bool value) {
  Guard g(atspiLock());
  // Only IsEnabled and the tree wake wake applications here. ScreenReaderEnabled
  // woke no browser on this desktop, and desktops start a screen reader when it is set.
  if (attribute != "AXManualAccessibility") return;
  impl_->treeWake.setOn(value);
  if (!value) {
    impl_->restoreStatus();
    return;
  }
  if (impl_->initOk) {
    if (AtspiAccessible* app = impl_->raw(element)) impl_->wakeTree(app);
  }
  if (impl_->savedEnabled) return;  // already set by us
  if (!impl_->session) impl_->session = dbus::Bus::openSession(atspi::kStatusTimeoutMs);
  if (!impl_->session) return;
  auto now = atspi::getStatus(*impl_->session, "IsEnabled");
  if (!now || *now) return;  // no status service, or already on: nothing to set or restore
  if (atspi::setStatus(*impl_->session, "IsEnabled", true)) impl_->savedEnabled = false;
}

std::optional<bool> AtspiAccessibility::chromiumPageTree() {
  Guard g(atspiLock());
  std::vector<int32_t> pids = chromiumProcesses();
  if (pids.empty()) return std::nullopt;
  if (!impl_->ensureInit()) return false;
  impl_->pump();
  std::set<int32_t> chromium(pids.begin(), pids.end());
  auto saved = impl_->limit.deadline;
  impl_->limit.deadline = SteadyClock::now() + kPageSearchTime;
  bool found = false;
  for (auto& app : impl_->applications()) {
    if (chromium.contains(impl_->pidOf(app.get())) && impl_->hasPage(app.get())) {
      found = true;
      break;
    }
  }
  impl_->limit.deadline = saved;
  return found;
}

std::vector<int32_t> AtspiAccessibility::chromiumProcesses() {
  // Only the user's own, in this session: another user's or another session's
  // (a private test desktop's) browser is on another accessibility bus.
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return identity::sessionProcesses(Browsers::chromiumExecutables(), bus ? bus : "");
}
