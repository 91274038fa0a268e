// The only reads of libatspi's private state. libatspi tells no one where an
// object lives on the bus, nor whether its cache holds an object's children,
// yet the backend needs both: text requests go straight to the application's
// own connection, and the walk caps an uncached child list lower. The fields
// read here (AtspiObject's app and path, AtspiApplication's bus, bus_name and
// cached_properties) are in libatspi's installed headers but not part of its
// documented API; a libatspi release that moves them changes this file alone.
#pragma once

#include <atspi/atspi.h>
#include <dbus/dbus.h>

namespace atspi {

// The unique bus name of the element's application; null when unknown.
inline const char* busName(AtspiAccessible* a) {
  auto* o = ATSPI_OBJECT(a);
  return (o && o->app && o->app->bus_name) ? o->app->bus_name : nullptr;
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

// Whether libatspi's cache holds the element's child list (no request to list it).
inline bool childrenCached(AtspiAccessible* a) { return _atspi_accessible_test_cache(a, ATSPI_CACHE_CHILDREN); }

// Whether the application element's bulk cache load has arrived.
inline bool cacheLoaded(AtspiAccessible* app) { return (app->cached_properties & ATSPI_CACHE_CHILDREN) != 0; }

}  // namespace atspi
