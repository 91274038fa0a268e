#include "platform/linux/x11/connection.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/scrnsaver.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "text/text.h"

namespace x11 {

namespace {

thread_local ErrorTrap* currentTrap = nullptr;

// A lost server must not end the process: the handler returns, and the exit
// handler only marks the connection so that it is reopened later.
int ignoreIOError(Display*) { return 0; }

void markDeadOnExit(Display*, void* connection) { static_cast<Connection*>(connection)->markDead(); }

void installHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XSetErrorHandler(recordError);
    XSetIOErrorHandler(ignoreIOError);
  });
}

std::string latin1ToUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

struct XFreeDeleter {
  void operator()(void* p) const {
    if (p) XFree(p);
  }
};

}  // namespace

// Errors go to the innermost trap of the thread that reads the reply; any other
// error (none of ours is outside a trap) is dropped instead of ending the process.
int recordError(Display* display, XErrorEvent* event) {
  for (ErrorTrap* t = currentTrap; t; t = t->previous_) {
    if (t->display_ == display && event->serial >= t->firstSerial_) {
      if (t->code_ == 0) t->code_ = event->error_code;
      break;
    }
  }
  return 0;
}

ErrorTrap::ErrorTrap(Display* display) : display_(display), previous_(currentTrap), firstSerial_(NextRequest(display)) {
  currentTrap = this;
}

ErrorTrap::~ErrorTrap() { currentTrap = previous_; }

bool ErrorTrap::failed() {
  XSync(display_, False);
  return code_ != 0;
}

Connection::Connection(std::string name) : name_(std::move(name)) { installHandlers(); }

Connection::~Connection() {
  auto guard = lock();
  close();
}

void Connection::close() {
  if (display_) XCloseDisplay(display_);
  display_ = nullptr;
  dead_ = false;
  atoms_.clear();
  root_ = 0;
}

void Connection::open() {
  const auto now = std::chrono::steady_clock::now();
  if (lastAttempt_ && now - *lastAttempt_ < std::chrono::seconds(2)) return;
  lastAttempt_ = now;
  display_ = XOpenDisplay(name_.empty() ? nullptr : name_.c_str());
  if (!display_) return;
  ++generation_;
  XSetIOErrorExitHandler(display_, markDeadOnExit, this);
  root_ = DefaultRootWindow(display_);
  int event = 0, error = 0, major = 0, minor = 0;
  hasScreenSaver_ = XScreenSaverQueryExtension(display_, &event, &error);
  hasComposite_ = XCompositeQueryExtension(display_, &event, &error) &&
                  XCompositeQueryVersion(display_, &major, &minor) && (major > 0 || minor >= 2);
  hasShm_ = XShmQueryExtension(display_);
  major = minor = 0;
  hasXRes_ = XResQueryExtension(display_, &event, &error) && XResQueryVersion(display_, &major, &minor) &&
             (major > 1 || (major == 1 && minor >= 2));
}

Display* Connection::display() {
  if (display_ && dead_) close();
  if (!display_) open();
  if (display_ && dead_) close();
  return display_;
}

Atom Connection::atom(const char* name) {
  auto it = atoms_.find(name);
  if (it != atoms_.end()) return it->second;
  const Atom a = XInternAtom(display_, name, False);
  if (a != None) atoms_.emplace(name, a);
  return a;
}

namespace {

// One window property as the server sent it, freed with this record.
struct RawProperty {
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  std::unique_ptr<unsigned char, XFreeDeleter> data;
};

// Reads at most `maxLength` 32-bit units of a property of the requested `type`
// (AnyPropertyType for any); absent on an error or when the window lacks it.
std::optional<RawProperty> readProperty(Display* d, Window w, Atom property, long maxLength, Atom type) {
  if (!d || property == None) return std::nullopt;
  ErrorTrap trap(d);
  RawProperty p;
  unsigned long after = 0;
  unsigned char* raw = nullptr;
  const int status =
      XGetWindowProperty(d, w, property, 0, maxLength, False, type, &p.type, &p.format, &p.items, &after, &raw);
  p.data.reset(raw);
  if (status != Success || trap.seen() || p.type == None || !raw) return std::nullopt;
  return p;
}

}  // namespace

std::optional<std::vector<unsigned long>> property32(Connection& c, Window w, Atom property, Atom type) {
  auto p = readProperty(c.display(), w, property, 1 << 16, type);
  if (!p || p->type != type || p->format != 32) return std::nullopt;
  const auto* values = reinterpret_cast<const unsigned long*>(p->data.get());
  return std::vector<unsigned long>(values, values + p->items);
}

std::optional<std::string> textProperty(Connection& c, Window w, Atom property) {
  Display* d = c.display();
  auto p = readProperty(d, w, property, 1 << 14, AnyPropertyType);
  if (!p || p->format != 8) return std::nullopt;
  unsigned char* raw = p->data.get();
  const Atom actualType = p->type;
  const std::string_view bytes(reinterpret_cast<const char*>(raw), p->items);
  if (actualType == c.atom("UTF8_STRING")) return text::sanitize(bytes);
  if (actualType == XA_STRING) return latin1ToUtf8(bytes);
  XTextProperty prop{raw, actualType, p->format, p->items};
  char** list = nullptr;
  int count = 0;
  if (Xutf8TextPropertyToTextList(d, &prop, &list, &count) >= Success && list) {
    std::string out;
    for (int i = 0; i < count; ++i) out += list[i];
    XFreeStringList(list);
    return text::sanitize(out);
  }
  return text::sanitize(bytes);
}

std::vector<Window> clientWindows(Connection& c) {
  Display* d = c.display();
  if (!d) return {};
  for (const char* name : {"_NET_CLIENT_LIST_STACKING", "_NET_CLIENT_LIST"}) {
    if (auto list = property32(c, c.root(), c.atom(name), XA_WINDOW)) {
      std::vector<Window> out(list->rbegin(), list->rend());  // the wire lists bottom to top
      return out;
    }
  }
  // No EWMH window manager: the root's children (bottom to top) that carry
  // WM_STATE, or whose child does (a reparenting manager's frame).
  ErrorTrap trap(d);
  Window rootRet = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(d, c.root(), &rootRet, &parent, &children, &count) || trap.seen()) return {};
  std::unique_ptr<Window, XFreeDeleter> kids(children);
  const Atom wmState = c.atom("WM_STATE");
  auto hasState = [&](Window w) { return property32(c, w, wmState, wmState).has_value(); };
  std::vector<Window> out;
  for (unsigned int i = count; i-- > 0;) {
    const Window top = children[i];
    if (hasState(top)) {
      out.push_back(top);
      continue;
    }
    Window* inner = nullptr;
    unsigned int innerCount = 0;
    if (!XQueryTree(d, top, &rootRet, &parent, &inner, &innerCount)) continue;
    std::unique_ptr<Window, XFreeDeleter> innerKids(inner);
    for (unsigned int j = innerCount; j-- > 0;) {
      if (hasState(inner[j])) {
        out.push_back(inner[j]);
        break;
      }
    }
  }
  return out;
}

std::optional<Window> activeWindow(Connection& c) {
  if (!c.display()) return std::nullopt;
  auto v = property32(c, c.root(), c.atom("_NET_ACTIVE_WINDOW"), XA_WINDOW);
  if (!v || v->empty() || (*v)[0] == 0) return std::nullopt;
  // Some managers leave the property naming a window that is gone or hidden.
  const auto w = static_cast<Window>((*v)[0]);
  const std::optional<Geometry> g = windowGeometry(c, w);
  if (!g || !g->viewable) return std::nullopt;
  return w;
}

std::optional<std::string> windowTitle(Connection& c, Window w) {
  if (!c.display()) return std::nullopt;
  if (auto t = textProperty(c, w, c.atom("_NET_WM_NAME"))) return t;
  return textProperty(c, w, XA_WM_NAME);
}

std::optional<int32_t> windowPid(Connection& c, Window w) {
  Display* d = c.display();
  if (!d) return std::nullopt;
  if (c.hasXRes()) {
    ErrorTrap trap(d);
    XResClientIdSpec spec{w, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* ids = nullptr;
    if (XResQueryClientIds(d, 1, &spec, &count, &ids) == Success && !trap.seen()) {
      pid_t pid = -1;
      for (long i = 0; i < count && pid <= 0; ++i) pid = XResGetClientPid(&ids[i]);
      XResClientIdsDestroy(count, ids);
      if (pid > 0) return static_cast<int32_t>(pid);
    }
  }
  auto v = property32(c, w, c.atom("_NET_WM_PID"), XA_CARDINAL);
  if (!v || v->empty() || (*v)[0] == 0 || (*v)[0] > 0x7fffffffUL) return std::nullopt;
  return static_cast<int32_t>((*v)[0]);
}

std::pair<std::string, std::string> windowClass(Connection& c, Window w) {
  Display* d = c.display();
  if (!d) return {};
  ErrorTrap trap(d);
  XClassHint hint{nullptr, nullptr};
  std::pair<std::string, std::string> out;
  if (XGetClassHint(d, w, &hint) && !trap.seen()) {
    if (hint.res_name) out.first = text::sanitize(hint.res_name);
    if (hint.res_class) out.second = text::sanitize(hint.res_class);
  }
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return out;
}

std::optional<int64_t> windowLayer(Connection& c, Window w) {
  if (!c.display()) return std::nullopt;
  auto types = property32(c, w, c.atom("_NET_WM_WINDOW_TYPE"), XA_ATOM);
  if (!types) return kLayerNormal;
  static constexpr std::pair<const char*, int64_t> kTypes[] = {
      {"_NET_WM_WINDOW_TYPE_NORMAL", kLayerNormal},         {"_NET_WM_WINDOW_TYPE_DIALOG", kLayerNormal},
      {"_NET_WM_WINDOW_TYPE_UTILITY", kLayerNormal},        {"_NET_WM_WINDOW_TYPE_TOOLBAR", kLayerNormal},
      {"_NET_WM_WINDOW_TYPE_MENU", kLayerNormal},           {"_NET_WM_WINDOW_TYPE_DOCK", kLayerDock},
      {"_NET_WM_WINDOW_TYPE_SPLASH", kLayerOverlay},        {"_NET_WM_WINDOW_TYPE_NOTIFICATION", kLayerOverlay},
      {"_NET_WM_WINDOW_TYPE_TOOLTIP", kLayerOverlay},       {"_NET_WM_WINDOW_TYPE_POPUP_MENU", kLayerOverlay},
      {"_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", kLayerOverlay}, {"_NET_WM_WINDOW_TYPE_COMBO", kLayerOverlay},
      {"_NET_WM_WINDOW_TYPE_DND", kLayerOverlay},
  };
  const Atom desktop = c.atom("_NET_WM_WINDOW_TYPE_DESKTOP");
  // The first type this list knows wins; unknown (vendor) types are skipped.
  for (unsigned long t : *types) {
    if (t == desktop) return std::nullopt;
    for (const auto& [name, layer] : kTypes) {
      if (t == c.atom(name)) return layer;
    }
  }
  return kLayerNormal;
}

std::optional<Geometry> windowGeometry(Connection& c, Window w) {
  Display* d = c.display();
  if (!d) return std::nullopt;
  ErrorTrap trap(d);
  XWindowAttributes attrs{};
  if (!XGetWindowAttributes(d, w, &attrs) || trap.seen()) return std::nullopt;
  Window child = 0;
  Geometry g;
  if (!XTranslateCoordinates(d, w, c.root(), 0, 0, &g.x, &g.y, &child) || trap.seen()) return std::nullopt;
  g.width = attrs.width;
  g.height = attrs.height;
  g.viewable = attrs.map_state == IsViewable;
  return g;
}

}  // namespace x11
