// The front application, its active window and its focused element.
#include <atspi/atspi.h>

#include <cstdint>

#include "platform/linux/atspi/backend.h"
#include "text/text.h"

using namespace atspi;

namespace {

// Elements searched for the focused one when no focus event has named it.
constexpr int kFocusSearchBound = 400;

}  // namespace

std::vector<Accessible> AtspiAccessibility::Impl::applications() {
  Accessible desktop(atspi_get_desktop(0));
  if (!desktop) return {};
  return childrenOf(desktop.get());
}

Accessible AtspiAccessibility::Impl::applicationFor(int32_t pid) {
  if (pid == 0) return {};
  for (auto& a : applications()) {
    if (pidOf(a.get()) == pid) return std::move(a);
  }
  return {};
}

std::vector<bool> AtspiAccessibility::Impl::activeStates(const std::vector<Accessible>& frames) {
  std::vector<bool> out(frames.size(), false);
  const int ms = limit.waitMs(limit.timeoutMs);
  if (ms == 0) return out;
  std::vector<atspi::Pending> asked;
  asked.reserve(frames.size());
  for (const auto& f : frames) asked.push_back(atspi::sendGetState(f.get(), ms));
  for (size_t i = 0; i < frames.size(); ++i) {
    if (!asked[i]) {
      // No address to ask at: the cache is all there is.
      out[i] = hasState(frames[i].get(), ATSPI_STATE_ACTIVE);
      continue;
    }
    std::optional<uint64_t> bits = atspi::stateReply(atspi::await(std::move(asked[i])));
    out[i] = bits && ((*bits >> ATSPI_STATE_ACTIVE) & 1u);
  }
  return out;
}

std::vector<Accessible> AtspiAccessibility::Impl::windowsOf(AtspiAccessible* app) {
  std::vector<Accessible> out;
  for (auto& k : childrenOf(app)) {
    if (atspi::isWindowRole(roleOf(k.get(), nullptr))) out.push_back(std::move(k));
  }
  return out;
}

Accessible AtspiAccessibility::Impl::window(AtspiAccessible* app, bool orShowing) {
  std::vector<Accessible> frames = windowsOf(app);
  std::vector<bool> active = activeStates(frames);
  for (size_t i = 0; i < frames.size(); ++i) {
    if (active[i]) return std::move(frames[i]);
  }
  if (orShowing) {
    for (auto& k : frames) {
      if (hasState(k.get(), ATSPI_STATE_SHOWING)) return std::move(k);
    }
  }
  return {};
}

std::optional<AtspiAccessibility::Impl::ActiveFrame> AtspiAccessibility::Impl::activeFrame() {
  std::vector<Accessible> apps = applications();
  std::vector<Accessible> frames;
  std::vector<size_t> owner;
  for (size_t i = 0; i < apps.size(); ++i) {
    for (auto& k : windowsOf(apps[i].get())) {
      frames.push_back(std::move(k));
      owner.push_back(i);
    }
  }
  std::vector<bool> active = activeStates(frames);
  for (size_t i = 0; i < frames.size(); ++i) {
    if (active[i]) return ActiveFrame{std::move(apps[owner[i]]), std::move(frames[i])};
  }
  return std::nullopt;
}

Accessible AtspiAccessibility::Impl::focusedApplication() {
  if (options.frontmostPid) {
    int32_t p = options.frontmostPid();
    if (p != 0) return applicationFor(p);
  }
  if (auto a = activeFrame()) return std::move(a->app);
  return {};
}

Accessible AtspiAccessibility::Impl::focusedElement(AtspiAccessible* app) {
  pump();
  if (const char* bus = atspi::busName(app)) {
    auto it = focusByBus.find(bus);
    if (it != focusByBus.end() && hasState(it->second.get(), ATSPI_STATE_FOCUSED)) return it->second.copy();
  }
  Accessible win = window(app, true);
  if (!win) return {};
  // The application searches its own tree in one request where it can.
  if (Ref<AtspiCollection> col(atspi_accessible_get_collection_iface(win.get())); col && limit.apply()) {
    Ref<AtspiStateSet> states(atspi_state_set_new(nullptr));
    atspi_state_set_add(states.get(), ATSPI_STATE_FOCUSED);
    Ref<AtspiMatchRule> rule(atspi_match_rule_new(states.get(), ATSPI_Collection_MATCH_ALL, nullptr,
                                                  ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE,
                                                  nullptr, ATSPI_Collection_MATCH_NONE, FALSE));
    Error err;
    GArray* hits =
        atspi_collection_get_matches(col.get(), rule.get(), ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE, err.out());
    bool bad = err.failed();
    std::vector<Accessible> found;
    if (hits) {
      for (guint i = 0; i < hits->len; ++i) found.emplace_back(g_array_index(hits, AtspiAccessible*, i));
      g_array_free(hits, TRUE);
    }
    if (!bad && !found.empty()) return std::move(found.front());
  }
  // Breadth-first over showing elements, bounded.
  std::vector<Accessible> queue;
  queue.push_back(std::move(win));
  for (size_t head = 0; head < queue.size() && head < size_t(kFocusSearchBound); ++head) {
    AtspiAccessible* a = queue[head].get();
    if (hasState(a, ATSPI_STATE_FOCUSED)) return queue[head].copy();
    if (!hasState(a, ATSPI_STATE_SHOWING)) continue;
    for (auto& c : childrenOf(a)) queue.push_back(std::move(c));
  }
  return {};
}

std::optional<AtspiAccessibility::ActiveWindow> AtspiAccessibility::activeWindow() {
  Guard g(atspiLock());
  if (!impl_->initOk) return std::nullopt;
  impl_->pump();
  std::optional<Impl::ActiveFrame> a = impl_->activeFrame();
  if (!a) return std::nullopt;
  ActiveWindow w;
  w.pid = impl_->pidOf(a->app.get());
  if (w.pid <= 0) return std::nullopt;
  w.application = text::sanitize(impl_->nameOf(a->app.get()).value_or(""));
  // As the window is named, like a compositor's title.
  w.title = text::sanitize(impl_->nameOf(a->frame.get()).value_or(""));
  return w;
}
