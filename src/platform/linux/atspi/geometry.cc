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

std::optional<atspi::Box> AtspiAccessibility::Impl::boxOf(AtspiAccessible* a) {
  std::optional<atspi::Box> box;
  if (!atspi::addressable(a)) {
    AtspiRect r{};
    if (extents(a, r)) box = atspi::Box{r.x, r.y, r.width, r.height};
  } else {
    box = atspi::extentsReply(atspi::await(ask([&](int ms) { return atspi::sendGetExtents(a, ms); })));
  }
  if (box && (box->width <= 0 || box->height <= 0)) box.reset();
  return box;
}

std::optional<atspi::Box> AtspiAccessibility::Impl::paneBox() {
  if (!paneSocket) return std::nullopt;
  if (!pane) {
    pane = boxOf(paneSocket.get());
    // A widget not on screen answers a box of a pixel far off: no pane to clip by.
    if (*pane && ((*pane)->width < 8 || (*pane)->height < 8)) pane->reset();
  }
  return *pane;
}
