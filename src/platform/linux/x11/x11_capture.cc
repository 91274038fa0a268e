#include "platform/linux/x11/x11_capture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "platform/linux/pixels/area_scale.h"
#include "platform/linux/x11/connection.h"

namespace x11 {
namespace {

using pixels::PixelView;
using pixels::scaleArea;

// Larger requests are refused rather than allocated.
constexpr int64_t kMaxPixels = int64_t{1} << 28;

// Images made by XShmCreateImage destroy only their own record, never the
// shared segment they borrow.
struct XImageDeleter {
  void operator()(XImage* image) const {
    if (image) XDestroyImage(image);
  }
};
using ImagePtr = std::unique_ptr<XImage, XImageDeleter>;

// Byte offset of an 8-bit channel inside a 32-bit pixel, or -1 when the mask is
// not one whole byte.
int channelOffset(unsigned long mask, int byteOrder) {
  if (mask == 0 || mask > 0xffffffffUL) return -1;
  const int shift = std::countr_zero(mask);
  if (shift % 8 != 0 || (mask >> shift) != 0xff) return -1;
  return byteOrder == LSBFirst ? shift / 8 : 3 - shift / 8;
}

uint8_t channelValue(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const unsigned long max = mask >> shift;
  return static_cast<uint8_t>(((pixel & mask) >> shift) * 255 / max);
}

}  // namespace

struct X11Capture::Impl {
  explicit Impl(std::string display) : conn(std::move(display)) {}
  ~Impl() { releaseShm(); }

  Connection conn;
  bool shmWanted = true;
  Route last;

  // One shared segment, grown as needed and reused between captures.
  XShmSegmentInfo shm{};
  size_t shmSize = 0;
  uint64_t shmGeneration = 0;
  bool shmAttached = false;
  bool shmBroken = false;  // the server refused (a remote display): plain reads from now on

  void releaseShm() {
    if (!shmAttached) return;
    if (conn.generation() == shmGeneration && conn.connected()) {
      Display* d = conn.display();
      ErrorTrap trap(d);
      XShmDetach(d, &shm);
      XSync(d, False);
    }
    shmdt(shm.shmaddr);
    shm = {};
    shmSize = 0;
    shmAttached = false;
  }

  bool ensureShm(Display* d, size_t bytes) {
    if (shmBroken || !conn.hasShm()) return false;
    if (shmAttached && conn.generation() != shmGeneration) {
      shmdt(shm.shmaddr);  // the server that knew it is gone
      shm = {};
      shmSize = 0;
      shmAttached = false;
    }
    if (shmAttached && shmSize >= bytes) return true;
    releaseShm();
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) {
      shmBroken = true;
      return false;
    }
    void* addr = shmat(id, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) {
      shmctl(id, IPC_RMID, nullptr);
      shmBroken = true;
      return false;
    }
    shm.shmid = id;
    shm.shmaddr = static_cast<char*>(addr);
    shm.readOnly = False;
    ErrorTrap trap(d);
    const bool ok = XShmAttach(d, &shm) && !trap.failed();
    // Marked for removal at once: it goes away with the last user, even if we crash.
    shmctl(id, IPC_RMID, nullptr);
    if (!ok) {
      shmdt(addr);
      shm = {};
      shmBroken = true;
      return false;
    }
    shmSize = bytes;
    shmGeneration = conn.generation();
    shmAttached = true;
    return true;
  }

  // Pixels of a rectangle of a drawable, in the drawable's format. With shared
  // memory the image borrows the segment until the next read.
  ImagePtr read(Display* d, Drawable drawable, int x, int y, int w, int h, Visual* visual, int depth, bool* viaShm) {
    *viaShm = false;
    if (shmWanted && !shmBroken && conn.hasShm()) {
      ImagePtr image(XShmCreateImage(d, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &shm,
                                     static_cast<unsigned>(w), static_cast<unsigned>(h)));
      if (image) {
        const size_t bytes = static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(h);
        if (ensureShm(d, bytes)) {
          image->data = shm.shmaddr;
          ErrorTrap trap(d);
          if (XShmGetImage(d, drawable, image.get(), x, y, AllPlanes) && !trap.seen()) {
            *viaShm = true;
            withMasks(image.get(), visual);
            return image;
          }
          return nullptr;
        }
      }
    }
    ErrorTrap trap(d);
    ImagePtr image(
        XGetImage(d, drawable, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap));
    if (!image || trap.seen()) return nullptr;
    withMasks(image.get(), visual);
    return image;
  }

  // Images of pixmaps come back without colour masks: take the window's.
  static void withMasks(XImage* image, const Visual* visual) {
    if (image->red_mask != 0 || !visual) return;
    image->red_mask = visual->red_mask;
    image->green_mask = visual->green_mask;
    image->blue_mask = visual->blue_mask;
  }
};

namespace {

// The image's pixels as a view the scaler reads; `scratch` holds a converted
// copy when the format has no whole-byte channels.
PixelView viewOf(XImage* image, std::vector<uint8_t>& scratch) {
  PixelView v;
  v.width = image->width;
  v.height = image->height;
  const int r = channelOffset(image->red_mask, image->byte_order);
  const int g = channelOffset(image->green_mask, image->byte_order);
  const int b = channelOffset(image->blue_mask, image->byte_order);
  if (image->bits_per_pixel == 32 && r >= 0 && g >= 0 && b >= 0) {
    v.data = reinterpret_cast<const uint8_t*>(image->data);
    v.stride = image->bytes_per_line;
    v.r = r;
    v.g = g;
    v.b = b;
    return v;
  }
  scratch.assign(static_cast<size_t>(image->width) * image->height * 4, 255);
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      uint8_t* o = &scratch[(static_cast<size_t>(y) * image->width + x) * 4];
      o[0] = channelValue(p, image->red_mask);
      o[1] = channelValue(p, image->green_mask);
      o[2] = channelValue(p, image->blue_mask);
    }
  }
  v.data = scratch.data();
  v.stride = int64_t{image->width} * 4;
  v.r = 0;
  v.g = 1;
  v.b = 2;
  return v;
}

}  // namespace

X11Capture::X11Capture(std::string display) : impl_(std::make_unique<Impl>(std::move(display))) {}

X11Capture::~X11Capture() {
  auto guard = impl_->conn.lock();
  impl_->releaseShm();
}

void X11Capture::releaseBuffers() {
  auto guard = impl_->conn.lock();
  impl_->releaseShm();
}

void X11Capture::setSharedMemory(bool on) {
  auto guard = impl_->conn.lock();
  impl_->shmWanted = on;
}

X11Capture::Route X11Capture::lastRoute() const {
  auto guard = impl_->conn.lock();
  return impl_->last;
}

std::optional<ShareableContent> X11Capture::shareableContent() {
  auto guard = impl_->conn.lock();
  Connection& c = impl_->conn;
  if (!c.display()) return std::nullopt;
  ShareableContent out;
  for (Window w : clientWindows(c)) {
    const std::optional<Geometry> g = windowGeometry(c, w);
    if (!g || !g->viewable || !windowLayer(c, w)) continue;
    out.windows.push_back(ShareableWindow{static_cast<uint32_t>(w),
                                          Rect{double(g->x), double(g->y), double(g->width), double(g->height)}});
  }
  if (!c.connected()) return std::nullopt;
  return out;
}

std::optional<ContentFilter> X11Capture::filter(const ShareableWindow& window) {
  auto guard = impl_->conn.lock();
  Connection& c = impl_->conn;
  if (!c.display()) return std::nullopt;
  const std::optional<Geometry> g = windowGeometry(c, window.id);
  if (!g || !g->viewable) return std::nullopt;
  ContentFilter f;
  f.windowID = window.id;
  f.contentRect = Rect{double(g->x), double(g->y), double(g->width), double(g->height)};
  f.pointPixelScale = 1;
  return f;
}

std::optional<Image> X11Capture::screenshot(const ContentFilter& filter, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0 || int64_t{width} * height > kMaxPixels) return std::nullopt;
  auto guard = impl_->conn.lock();
  Impl& im = *impl_;
  Connection& c = im.conn;
  Display* d = c.display();
  if (!d) return std::nullopt;
  const Window w = filter.windowID;

  XWindowAttributes wa{};
  {
    ErrorTrap trap(d);
    if (!XGetWindowAttributes(d, w, &wa) || trap.seen()) return std::nullopt;
  }
  if (wa.map_state != IsViewable || wa.width < 1 || wa.height < 1) return std::nullopt;
  if (int64_t{wa.width} * wa.height > kMaxPixels) return std::nullopt;

  // The top-level ancestor: a compositing manager redirects that one.
  Window top = w;
  for (int depth = 0; depth < 32; ++depth) {
    ErrorTrap trap(d);
    Window rootRet = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    const Status ok = XQueryTree(d, top, &rootRet, &parent, &children, &count);
    if (children) XFree(children);
    if (!ok || trap.seen()) return std::nullopt;
    if (parent == rootRet || parent == 0) break;
    top = parent;
  }

  ImagePtr image;
  bool viaShm = false;
  bool composite = false;
  if (c.hasComposite()) {
    XWindowAttributes ta{};
    int ox = 0, oy = 0;
    Window child = 0;
    ErrorTrap trap(d);
    const Pixmap pixmap = XCompositeNameWindowPixmap(d, top);
    const bool placed = XGetWindowAttributes(d, top, &ta) && XTranslateCoordinates(d, w, top, 0, 0, &ox, &oy, &child);
    // Naming fails (BadMatch) unless the top-level is redirected.
    if (placed && !trap.failed()) {
      image = im.read(d, pixmap, ox + ta.border_width, oy + ta.border_width, wa.width, wa.height, ta.visual, ta.depth,
                      &viaShm);
      composite = image != nullptr;
      XFreePixmap(d, pixmap);
    }
  }

  std::vector<uint8_t> scratch;
  std::vector<uint8_t> canvas;  // the whole window when only part of it is on the screen
  PixelView view;
  if (image) {
    view = viewOf(image.get(), scratch);
  } else {
    // The window itself: only what lies on the screen can be read.
    int rx = 0, ry = 0;
    Window child = 0;
    {
      ErrorTrap trap(d);
      if (!XTranslateCoordinates(d, w, c.root(), 0, 0, &rx, &ry, &child) || trap.seen()) return std::nullopt;
    }
    const int screen = DefaultScreen(d);
    const int x0 = std::max(rx, 0), y0 = std::max(ry, 0);
    const int x1 = std::min(rx + wa.width, DisplayWidth(d, screen));
    const int y1 = std::min(ry + wa.height, DisplayHeight(d, screen));
    if (x1 <= x0 || y1 <= y0) return std::nullopt;
    image = im.read(d, w, x0 - rx, y0 - ry, x1 - x0, y1 - y0, wa.visual, wa.depth, &viaShm);
    if (!image) return std::nullopt;
    view = viewOf(image.get(), scratch);
    if (x1 - x0 != wa.width || y1 - y0 != wa.height) {
      canvas.assign(static_cast<size_t>(wa.width) * wa.height * 4, 0);
      for (int y = 0; y < view.height; ++y) {
        const uint8_t* s = view.data + y * view.stride;
        uint8_t* o = &canvas[((static_cast<size_t>(y) + (y0 - ry)) * wa.width + (x0 - rx)) * 4];
        for (int x = 0; x < view.width; ++x, s += 4, o += 4) {
          o[0] = s[view.r];
          o[1] = s[view.g];
          o[2] = s[view.b];
        }
      }
      view = PixelView{canvas.data(), wa.width, wa.height, int64_t{wa.width} * 4, 0, 1, 2};
    }
  }
  Image out = scaleArea(view, width, height);
  if (out.rgba.empty()) return std::nullopt;
  im.last = Route{composite, viaShm};
  return out;
}

}  // namespace x11
