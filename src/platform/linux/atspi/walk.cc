// The walk's single requests: an element's states, role, children, name and
// process, each answered from libatspi's cache when it holds them, else asked
// of the application directly, bounded by the request limit.
#include <atspi/atspi.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/linux/atspi/backend.h"

using namespace atspi;

namespace {

// Children beyond this many per element are not listed: a walk bounded to a few
// thousand elements could not use them. Uncached, each child costs a request, so
// the bound is lower then.
constexpr int kMaxChildren = 20000;
constexpr int kMaxUncachedChildren = 1000;

}  // namespace

std::optional<uint64_t> AtspiAccessibility::Impl::statesOf(AtspiAccessible* a) {
  if (statesHeld(a)) return atspi::cachedStates(a);
  if (!atspi::addressable(a)) {
    if (!limit.apply()) return std::nullopt;
    Ref<AtspiStateSet> set(atspi_accessible_get_state_set(a));
    return set ? std::optional<uint64_t>(uint64_t(set->states)) : std::nullopt;
  }
  auto bits = atspi::stateReply(atspi::await(ask([&](int ms) { return atspi::sendGetState(a, ms); })));
  if (bits) atspi::keepStates(a, *bits);
  return bits;
}

bool AtspiAccessibility::Impl::hasState(AtspiAccessible* a, AtspiStateType s) {
  auto bits = statesOf(a);
  return bits && ((*bits >> s) & 1u);
}

AtspiRole AtspiAccessibility::Impl::roleOf(AtspiAccessible* a, bool* ok, atspi::Pending sent) {
  bool good = false;
  AtspiRole r = ATSPI_ROLE_INVALID;
  if (held(a, ATSPI_CACHE_ROLE)) {
    good = true;
    r = atspi::cachedRole(a);
  } else if (!atspi::addressable(a)) {
    if (limit.apply()) {
      Error err;
      r = atspi_accessible_get_role(a, err.out());
      good = !err.failed();
    }
  } else {
    if (!sent) sent = ask([&](int ms) { return atspi::sendCall(a, ATSPI_DBUS_INTERFACE_ACCESSIBLE, "GetRole", ms); });
    if (auto u = atspi::uintReply(atspi::await(std::move(sent)))) {
      good = true;
      r = AtspiRole(*u);
      atspi::keepRole(a, r);
    }
  }
  if (ok) *ok = good;
  return good ? r : ATSPI_ROLE_INVALID;
}

atspi::Pending AtspiAccessibility::Impl::askChildCount(AtspiAccessible* a) {
  return ask([&](int ms) { return atspi::sendGetProperty(a, ATSPI_DBUS_INTERFACE_ACCESSIBLE, "ChildCount", ms); });
}

std::optional<int> AtspiAccessibility::Impl::rawChildCount(AtspiAccessible* a, atspi::Pending sent, bool fresh) {
  if (held(a, ATSPI_CACHE_CHILDREN) && !fresh) return atspi::cachedChildCount(a);
  if (!atspi::addressable(a)) {
    if (!limit.apply()) return std::nullopt;
    Error err;
    int n = atspi_accessible_get_child_count(a, err.out());
    if (err.failed() || n < 0) return std::nullopt;
    return n;
  }
  if (!sent) sent = askChildCount(a);
  auto n = atspi::countReply(atspi::await(std::move(sent)));
  if (!n) return std::nullopt;
  return int(std::min<int64_t>(*n, INT32_MAX));
}

std::optional<int> AtspiAccessibility::Impl::childCount(AtspiAccessible* a, atspi::Pending sent, bool fresh) {
  bool cached = held(a, ATSPI_CACHE_CHILDREN) && !fresh;
  auto n = rawChildCount(a, std::move(sent), fresh);
  if (!n) return std::nullopt;
  return std::min(*n, cached ? kMaxChildren : kMaxUncachedChildren);
}

Accessible AtspiAccessibility::Impl::childAt(AtspiAccessible* parent, int index) {
  if (!parent) return {};
  if (held(parent, ATSPI_CACHE_CHILDREN)) {
    if (AtspiAccessible* c = atspi::cachedChild(parent, index)) return Accessible::share(c);
  }
  if (!atspi::addressable(parent)) {
    if (!limit.apply()) return {};
    Error err;
    Accessible c(atspi_accessible_get_child_at_index(parent, index, err.out()));
    if (err.failed()) return {};
    return c;
  }
  return Accessible(
      atspi::accessibleReply(atspi::await(ask([&](int ms) { return atspi::sendGetChildAtIndex(parent, index, ms); }))));
}

std::vector<Accessible> AtspiAccessibility::Impl::childrenOf(AtspiAccessible* a) {
  std::vector<Accessible> out;
  auto n = childCount(a);
  if (!n) return out;
  out.reserve(*n);
  for (int i = 0; i < *n && limit.directMs() > 0; ++i) {
    if (Accessible c = childAt(a, i)) out.push_back(std::move(c));
  }
  return out;
}

bool AtspiAccessibility::Impl::hasTextLeaf(AtspiAccessible* a) {
  auto n = rawChildCount(a);
  if (!n || *n <= 0) return false;
  for (int i = 0; i < std::min(*n, 64) && limit.directMs() > 0; ++i) {
    Accessible c = childAt(a, i);
    if (!c) continue;
    bool ok = false;
    if (roleOf(c.get(), &ok) == ATSPI_ROLE_STATIC && ok) return true;
  }
  return false;
}

std::optional<std::string> AtspiAccessibility::Impl::textProperty(AtspiAccessible* a, const char* property,
                                                                  atspi::Pending sent) {
  const bool name = std::strcmp(property, "Name") == 0;
  const AtspiCache flag = name ? ATSPI_CACHE_NAME : ATSPI_CACHE_DESCRIPTION;
  if (held(a, flag)) {
    const char* s = name ? atspi::cachedName(a) : atspi::cachedDescription(a);
    return std::string(s ? s : "");
  }
  if (!atspi::addressable(a)) {
    if (!limit.apply()) return std::nullopt;
    Error err;
    auto s = atspi::takeString(name ? atspi_accessible_get_name(a, err.out())
                                    : atspi_accessible_get_description(a, err.out()));
    if (err.failed()) return std::nullopt;
    return s;
  }
  if (!sent) sent = askProperty(a, property);
  auto s = atspi::stringPropertyReply(atspi::await(std::move(sent)));
  if (s && name) atspi::keepName(a, s->c_str());
  if (s && !name) atspi::keepDescription(a, s->c_str());
  return s;
}

atspi::Pending AtspiAccessibility::Impl::askProperty(AtspiAccessible* a, const char* property) {
  return ask([&](int ms) { return atspi::sendGetProperty(a, ATSPI_DBUS_INTERFACE_ACCESSIBLE, property, ms); });
}

int32_t AtspiAccessibility::Impl::pidOf(AtspiAccessible* a) {
  const char* bus = atspi::busName(a);
  if (!bus) return 0;
  auto it = pidByBus.find(bus);
  if (it != pidByBus.end()) return it->second;
  auto p = atspi::uintReply(atspi::await(ask([&](int ms) { return atspi::sendProcessId(a, ms); })));
  if (!p || *p == 0) return 0;
  pidByBus[bus] = int32_t(*p);
  return int32_t(*p);
}
