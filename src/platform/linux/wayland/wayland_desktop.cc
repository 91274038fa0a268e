#include "platform/linux/wayland/wayland_desktop.h"

#include <chrono>
#include <map>
#include <tuple>

#include "platform/linux/identity/app_identity.h"

namespace wayland {
namespace {

double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A list asked for by the front-window question is reused by the window-list
// question of the same tick rather than asked again.
constexpr double kListReuseSeconds = 0.5;

}  // namespace

std::optional<uint32_t> windowNumber(const Toplevel& t) {
  if (t.x11Window && *t.x11Window != 0 && !(*t.x11Window & kNativeWindowBit)) return *t.x11Window;
  if (t.id) return kNativeWindowBit | static_cast<uint32_t>(*t.id & ~uint64_t(kNativeWindowBit));
  if (!t.handle.empty()) {
    // KWin names windows by UUID only: a stable 31-bit digest of it (FNV-1a).
    uint32_t h = 2166136261u;
    for (unsigned char c : t.handle) h = (h ^ c) * 16777619u;
    return kNativeWindowBit | (h & ~kNativeWindowBit);
  }
  return std::nullopt;
}

struct WaylandDesktop::Impl {
  explicit Impl(Options o) : options(std::move(o)), now(options.now ? options.now : steadySeconds) {}

  Options options;
  std::function<double()> now;

  // The last answer: the toplevels of the source that gave it, front to back.
  std::vector<Toplevel> list;
  bool listValid = false;  // some source answered
  double listAt = -1e18;
  // The focused toplevel of a source that knows no owners (wlr-foreign-toplevel),
  // when no source named a process: it names the process accessibility finds.
  std::optional<Toplevel> ownerless;
  int32_t ownerlessPid = 0;  // the process it was given to

  std::optional<identity::DesktopEntries> entries;
  std::map<std::tuple<std::string, std::string, std::string, std::string, std::string>, std::optional<RunningApp>> apps;

  const identity::DesktopEntries& desktopEntries() {
    if (!entries) {
      entries = identity::DesktopEntries::scan(
          options.dataDirs.empty() ? identity::dataDirectories() : options.dataDirs, identity::messageLocale());
    }
    return *entries;
  }

  // Asks the sources in order. The first whose focused toplevel has a process
  // gives the list; a source that answers without owners gives it only while
  // no later source names a process.
  void refresh() {
    list.clear();
    listValid = false;
    ownerless.reset();
    ownerlessPid = 0;
    std::optional<std::vector<Toplevel>> fallback;
    for (SourceSlot<FrontSource>& slot : options.front) {
      std::shared_ptr<FrontSource> s = slot.get ? slot.get() : nullptr;
      if (!s) continue;
      if (!s->available()) {
        if (slot.lost) slot.lost(s);
        continue;
      }
      std::optional<std::vector<Toplevel>> got = s->toplevels();
      const bool listed = got.has_value();
      if (!got) {
        std::optional<Toplevel> f = s->front();
        if (f) f->focused = true;
        got = f ? std::vector<Toplevel>{*f} : std::vector<Toplevel>{};
      }
      const bool named = !got->empty() && got->front().focused && got->front().pid > 0;
      if (named && !listed && fallback && !fallback->empty() && fallback->front().focused) {
        // An earlier source lists the windows without their owners
        // (wlr-foreign-toplevel) and this one tells only the focused process
        // (AT-SPI): that process owns the activated window, whose app_id
        // the compositor gave.
        list = std::move(*fallback);
        list.front().pid = got->front().pid;
        listValid = true;
        listAt = now();
        return;
      }
      if (named) {
        list = std::move(*got);
        listValid = true;
        listAt = now();
        return;
      }
      if (!fallback) fallback = std::move(*got);
    }
    if (fallback) {
      list = std::move(*fallback);
      listValid = true;
      if (!list.empty() && list.front().focused) ownerless = list.front();
    }
    listAt = now();
  }

  const Toplevel* byPid(int32_t pid) const {
    for (const Toplevel& t : list) {
      if (t.pid == pid) return &t;  // front to back: the focused one first
    }
    return nullptr;
  }
};

WaylandDesktop::WaylandDesktop(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

WaylandDesktop::~WaylandDesktop() = default;
WaylandDesktop::WaylandDesktop(WaylandDesktop&&) noexcept = default;
WaylandDesktop& WaylandDesktop::operator=(WaylandDesktop&&) noexcept = default;

int32_t WaylandDesktop::frontmostPid() {
  impl_->refresh();
  const auto& list = impl_->list;
  return !list.empty() && list.front().focused ? list.front().pid : 0;
}

std::optional<RunningApp> WaylandDesktop::application(int32_t pid) {
  if (pid <= 0) return std::nullopt;
  Impl& d = *impl_;
  identity::ProcessFacts facts;
  if (const Toplevel* t = d.byPid(pid)) {
    facts.appId = t->appId;
    facts.desktopFile = t->desktopFile;
  } else if (d.ownerless && (d.ownerlessPid == 0 || d.ownerlessPid == pid)) {
    // Asked right after no source named the front process: the process
    // accessibility found in front owns the activated toplevel.
    d.ownerlessPid = pid;
    facts.appId = d.ownerless->appId;
    facts.desktopFile = d.ownerless->desktopFile;
  }
  facts = identity::processFacts(pid, std::move(facts), d.options.proc);
  if (facts.executable.empty() && facts.appId.empty() && facts.desktopFile.empty()) return std::nullopt;
  auto key =
      std::make_tuple(facts.appId, facts.desktopFile, facts.executable, facts.sandbox.flatpak, facts.sandbox.snap);
  auto cached = d.apps.find(key);
  if (cached != d.apps.end()) return cached->second;
  std::optional<RunningApp> app = identity::identifyProcess(facts, d.desktopEntries());
  d.apps.emplace(std::move(key), app);
  return app;
}

std::optional<std::vector<WindowInfo>> WaylandDesktop::windowList() {
  Impl& d = *impl_;
  const double t = d.now();
  if (!d.listValid || t - d.listAt > kListReuseSeconds || t < d.listAt) {
    const int32_t owner = d.ownerlessPid;
    d.refresh();
    if (d.ownerless) d.ownerlessPid = owner;
  }
  if (d.options.listed) d.options.listed(d.listValid ? d.list : std::vector<Toplevel>{});
  if (!d.listValid) return std::nullopt;
  std::vector<WindowInfo> out;
  for (const Toplevel& w : d.list) {
    WindowInfo info;
    if (w.pid > 0) {
      info.ownerPid = w.pid;
    } else if (w.focused && d.ownerlessPid > 0) {
      info.ownerPid = d.ownerlessPid;
    }
    info.layer = 0;
    if (w.rect) {
      info.width = w.rect->width;
      info.height = w.rect->height;
    }
    info.number = windowNumber(w);
    if (!w.title.empty()) info.name = w.title;
    out.push_back(std::move(info));
  }
  return out;
}

std::optional<Toplevel> WaylandDesktop::toplevel(uint32_t number) {
  for (const Toplevel& t : impl_->list) {
    if (windowNumber(t) == number) return t;
  }
  return std::nullopt;
}

double WaylandDesktop::secondsSinceLastInput() {
  for (SourceSlot<IdleSource>& slot : impl_->options.idle) {
    std::shared_ptr<IdleSource> s = slot.get ? slot.get() : nullptr;
    if (!s) continue;
    if (!s->available()) {
      if (slot.lost) slot.lost(s);
      continue;
    }
    if (std::optional<double> idle = s->secondsSinceLastInput(); idle && *idle >= 0) return *idle;
  }
  return 0;
}

bool WaylandDesktop::screenCaptureAllowed() { return impl_->options.xwayland; }

std::optional<DesktopReport> WaylandDesktop::sessionReport() {
  DesktopReport r;
  r.session = "wayland";
  for (SourceSlot<FrontSource>& slot : impl_->options.front) {
    std::shared_ptr<FrontSource> s = slot.get ? slot.get() : nullptr;
    if (s && s->available()) r.front.push_back(s->name());
  }
  for (SourceSlot<IdleSource>& slot : impl_->options.idle) {
    std::shared_ptr<IdleSource> s = slot.get ? slot.get() : nullptr;
    if (s && s->available()) r.idle.push_back(s->name());
  }
  return r;
}

}  // namespace wayland
