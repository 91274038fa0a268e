#include "platform/linux/wayland/wayland_capture.h"

#include <map>
#include <mutex>
#include <utility>

#include "platform/linux/wayland/wayland_desktop.h"

namespace wayland {

struct WaylandCapture::Impl {
  explicit Impl(Options o) : options(std::move(o)) {}

  static bool native(uint32_t number) { return (number & kNativeWindowBit) != 0; }

  std::shared_ptr<ScreenCapture> xwayland() { return options.xwayland ? options.xwayland() : nullptr; }

  std::optional<Toplevel> known(uint32_t number) {
    std::lock_guard<std::mutex> guard(windowsMutex);
    auto it = windows.find(number);
    if (it == windows.end()) return std::nullopt;
    return it->second;
  }

  std::shared_ptr<WindowGrabber> freeGrabber() {
    for (SourceSlot<WindowGrabber>& slot : options.grabbers) {
      std::shared_ptr<WindowGrabber> g = slot.get ? slot.get() : nullptr;
      if (g && g->available()) return g;
    }
    return nullptr;
  }

  // The portal, made on the first request for consent.
  std::shared_ptr<PortalGrabber> screencastPortal() {
    std::lock_guard<std::mutex> guard(portalMutex);
    if (!portal && options.portal) portal = std::shared_ptr<PortalGrabber>(options.portal());
    return portal;
  }
  // The portal while its screen cast streams.
  std::shared_ptr<PortalGrabber> openPortal() {
    std::shared_ptr<PortalGrabber> p;
    {
      std::lock_guard<std::mutex> guard(portalMutex);
      p = portal;
    }
    return p && p->available() ? p : nullptr;
  }

  Options options;
  std::mutex windowsMutex;
  std::map<uint32_t, Toplevel> windows;  // guarded by windowsMutex
  std::mutex portalMutex;
  std::shared_ptr<PortalGrabber> portal;  // guarded by portalMutex
};

WaylandCapture::WaylandCapture(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}
WaylandCapture::~WaylandCapture() = default;

void WaylandCapture::know(const std::vector<Toplevel>& listed) {
  std::map<uint32_t, Toplevel> fresh;
  for (const Toplevel& t : listed) {
    const std::optional<uint32_t> number = windowNumber(t);
    if (number && Impl::native(*number) && t.rect) fresh.emplace(*number, t);
  }
  std::lock_guard<std::mutex> guard(impl_->windowsMutex);
  impl_->windows = std::move(fresh);
}

std::optional<ShareableContent> WaylandCapture::shareableContent() {
  std::optional<ShareableContent> out;
  if (auto x = impl_->xwayland()) out = x->shareableContent();
  std::lock_guard<std::mutex> guard(impl_->windowsMutex);
  if (impl_->windows.empty()) return out;
  if (!out) out = ShareableContent{};
  for (const auto& [number, t] : impl_->windows) out->windows.push_back(ShareableWindow{number, *t.rect});
  return out;
}

std::optional<ContentFilter> WaylandCapture::filter(const ShareableWindow& window) {
  if (Impl::native(window.id)) {
    std::optional<Toplevel> t = impl_->known(window.id);
    if (!t) return std::nullopt;
    return ContentFilter{window.id, *t->rect, 1};
  }
  auto x = impl_->xwayland();
  return x ? x->filter(window) : std::nullopt;
}

std::optional<Image> WaylandCapture::screenshot(const ContentFilter& filter, int32_t width, int32_t height) {
  if (Impl::native(filter.windowID)) {
    std::optional<Toplevel> t = impl_->known(filter.windowID);
    if (!t) return std::nullopt;
    if (auto g = impl_->freeGrabber()) return g->grab(*t, width, height);
    if (auto portal = impl_->openPortal()) return portal->grab(*t, width, height);
    return std::nullopt;
  }
  auto x = impl_->xwayland();
  return x ? x->screenshot(filter, width, height) : std::nullopt;
}

bool WaylandCapture::freeCapture() { return impl_->freeGrabber() != nullptr; }

bool WaylandCapture::nativeCapture() { return freeCapture() || impl_->openPortal() != nullptr; }

void WaylandCapture::askScreenCast(const std::string& token, std::function<void(const ScreenCastAnswer&)> answer) {
  if (freeCapture()) {
    answer(ScreenCastAnswer{true, "", ""});
    return;
  }
  std::shared_ptr<PortalGrabber> portal = impl_->screencastPortal();
  if (!portal) {
    answer(ScreenCastAnswer{false, "", "no screen cast portal"});
    return;
  }
  portal->setEnded([answer](const std::string& why) { answer(ScreenCastAnswer{false, "", why}); });
  portal->open(token, answer);
}

}  // namespace wayland
