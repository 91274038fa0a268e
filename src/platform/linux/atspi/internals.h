// The only reads and writes of libatspi's private state. libatspi tells no one
// where an object lives on the bus, nor what its cache holds, yet the backend
// needs both: the walk's requests go straight to the application's own
// connection (one libatspi call may make several round trips, each waiting its
// whole timeout), what the cache holds is answered without a request, and the
// answers are kept in the cache as libatspi's own calls keep them. The fields
// used here (AtspiObject's app and path, AtspiApplication's bus and bus_name,
// AtspiAccessible's cached fields) are in libatspi's installed headers but not
// part of its documented API, nor is the one function declared below; a
// libatspi release that moves them changes this file alone.
#pragma once

#include <atspi/atspi.h>
#include <dbus/dbus.h>

#include <cstdint>

// Exported by libatspi, declared only in its private headers: the element an
// answer of signature (so) names, as libatspi's own calls make it (one object
// per application and path). Takes the message's reference.
extern "C" AtspiAccessible* _atspi_dbus_return_accessible_from_message(DBusMessage* message);

namespace atspi {

// The unique bus name of the element's application; null when unknown.
inline const char* busName(AtspiAccessible* a) {
  auto* o = ATSPI_OBJECT(a);
  return (o && o->app && o->app->bus_name) ? o->app->bus_name : nullptr;
}

// Whether libatspi still holds the element as the root of a live application
// (what its cache-mask setting requires); false once the application went away.
inline bool isApplicationRoot(AtspiAccessible* a) {
  auto* o = ATSPI_OBJECT(a);
  return o && o->app && o->app->root == a;
}

// The element's object path; null when unknown.
inline const char* objectPath(AtspiAccessible* a) {
  auto* o = ATSPI_OBJECT(a);
  return o ? o->path : nullptr;
}

// The connection libatspi uses for the element's application (its direct
// connection once opened, else the accessibility bus); null when unknown.
inline DBusConnection* connection(AtspiAccessible* a) {
  auto* o = ATSPI_OBJECT(a);
  return (o && o->app) ? o->app->bus : nullptr;
}

// Whether libatspi's cache holds `flag` of the element, so that it can be read
// from the fields below without a request. libatspi's own test asks the
// application for the element's states first whenever it holds them but not
// as cached, with the whole timeout: that is why it is not used here.
inline bool holds(AtspiAccessible* a, AtspiCache flag) {
  if (!(a->cached_properties & flag & _atspi_accessible_get_cache_mask(a))) return false;
  // A transient element is never answered from the cache.
  bool statesHeld = a->states && (a->cached_properties & ATSPI_CACHE_STATES);
  return !(statesHeld && ((a->states->states >> ATSPI_STATE_TRANSIENT) & 1));
}

// Whether libatspi keeps the element's children in its cache: only for
// toolkits whose events keep the cache true (GTK). The others' cached states
// go stale too (Gecko sends no event when a panel stops showing).
inline bool cachesChildren(AtspiAccessible* a) {
  return (_atspi_accessible_get_cache_mask(a) & ATSPI_CACHE_CHILDREN) != 0;
}

inline AtspiRole cachedRole(AtspiAccessible* a) { return a->role; }
inline const char* cachedName(AtspiAccessible* a) { return a->name; }
inline const char* cachedDescription(AtspiAccessible* a) { return a->description; }
inline uint64_t cachedStates(AtspiAccessible* a) { return a->states ? uint64_t(a->states->states) : 0; }
// The cached child list's length, and one of its elements (null when the
// cache has no element there).
inline int cachedChildCount(AtspiAccessible* a) { return a->children ? int(a->children->len) : 0; }
inline AtspiAccessible* cachedChild(AtspiAccessible* a, int i) {
  return (a->children && i >= 0 && guint(i) < a->children->len)
             ? static_cast<AtspiAccessible*>(g_ptr_array_index(a->children, i))
             : nullptr;
}

// Records an answer in libatspi's cache as its own calls do (within the
// application's cache mask), so that later calls find it there.
inline void keepRole(AtspiAccessible* a, AtspiRole r) {
  a->role = r;
  _atspi_accessible_add_cache(a, ATSPI_CACHE_ROLE);
}
inline void keepName(AtspiAccessible* a, const char* s) {
  g_free(a->name);
  a->name = g_strdup(s);
  _atspi_accessible_add_cache(a, ATSPI_CACHE_NAME);
}
inline void keepDescription(AtspiAccessible* a, const char* s) {
  g_free(a->description);
  a->description = g_strdup(s);
  _atspi_accessible_add_cache(a, ATSPI_CACHE_DESCRIPTION);
}
inline void keepStates(AtspiAccessible* a, uint64_t bits) {
  if (a->states) {
    a->states->states = gint64(bits);
  } else {
    a->states = _atspi_state_set_new_internal(a, gint64(bits));
  }
  _atspi_accessible_add_cache(a, ATSPI_CACHE_STATES);
}

// Whether the application element's bulk cache load has arrived.
inline bool cacheLoaded(AtspiAccessible* app) { return (app->cached_properties & ATSPI_CACHE_CHILDREN) != 0; }

}  // namespace atspi
