// Where an element is on screen: the rules cut a browser's page out of its
// window with it, leaving the browser's own tab strip, toolbar and info bars
// out of recognition.
#include <atspi/atspi.h>

#include "platform/linux/atspi/backend.h"

AXValue AtspiAccessibility::Impl::frame(AtspiAccessible* a) {
  AtspiRect r{};
  // Screen coordinates, as the window's own frame is given: the rules compare the two.
  if (!extents(a, r)) return {};
  return Rect{double(r.x), double(r.y), double(r.width), double(r.height)};
}
