// Pictures on a Wayland session over stand-in grabbers, portal and X display:
// which windows are offered, who takes each picture, and what consent asks.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/linux/wayland/wayland_capture.h"
#include "platform/linux/wayland/wayland_desktop.h"

namespace {

using wayland::PortalGrabber;
using wayland::SourceSlot;
using wayland::Toplevel;
using wayland::WaylandCapture;
using wayland::WindowGrabber;

constexpr uint32_t kXWindow = 0x400003u;

// A picture whose first byte tells who took it.
Image picture(uint8_t who, int32_t width, int32_t height) {
  Image i{width, height, std::vector<uint8_t>(size_t(width) * height * 4, 0)};
  i.rgba[0] = who;
  return i;
}

struct FakeGrabber : WindowGrabber {
  FakeGrabber(std::string n, uint8_t mark) : n(std::move(n)), mark(mark) {}
  std::string n;
  uint8_t mark;
  bool up = true;
  std::vector<std::string> grabbed;  // titles
  std::string name() const override { return n; }
  bool available() override { return up; }
  std::optional<Image> grab(const Toplevel& window, int32_t width, int32_t height) override {
    grabbed.push_back(window.title);
    return picture(mark, width, height);
  }
};

struct FakePortal : PortalGrabber {
  bool streaming = false;
  std::string openedWith;
  std::function<void(const std::string&)> ended;
  std::string name() const override { return "portal"; }
  bool available() override { return streaming; }
  std::optional<Image> grab(const Toplevel&, int32_t width, int32_t height) override {
    return picture(9, width, height);
  }
  void open(const std::string& token, std::function<void(const ScreenCastAnswer&)> done) override {
    openedWith = token;
    streaming = true;
    done(ScreenCastAnswer{true, "next-token", ""});
  }
  void setEnded(std::function<void(const std::string&)> e) override { ended = std::move(e); }
};

// The X display of XWayland, with one window.
struct FakeX : ScreenCapture {
  std::optional<ShareableContent> shareableContent() override {
    return ShareableContent{{ShareableWindow{kXWindow, Rect{0, 0, 300, 200}}}};
  }
  std::optional<ContentFilter> filter(const ShareableWindow& w) override {
    if (w.id != kXWindow) return std::nullopt;
    return ContentFilter{w.id, w.frame, 1};
  }
  std::optional<Image> screenshot(const ContentFilter& f, int32_t width, int32_t height) override {
    if (f.windowID != kXWindow) return std::nullopt;
    return picture(7, width, height);
  }
};

Toplevel native(uint64_t id, std::string title, std::optional<Rect> rect) {
  Toplevel t;
  t.pid = 100;
  t.id = id;
  t.title = std::move(title);
  t.rect = rect;
  return t;
}

Toplevel xwayland(uint32_t window) {
  Toplevel t;
  t.pid = 200;
  t.x11Window = window;
  t.rect = Rect{0, 0, 300, 200};
  return t;
}

struct Stage {
  std::shared_ptr<FakeGrabber> screencopy = std::make_shared<FakeGrabber>("wlr-screencopy", 1);
  std::shared_ptr<FakeGrabber> kwin = std::make_shared<FakeGrabber>("kwin-screenshot", 2);
  std::shared_ptr<FakeX> x = std::make_shared<FakeX>();
  bool display = true;        // XWayland answers
  bool portalAnswers = true;  // a screen cast portal is on the bus
  int portalsMade = 0;
  FakePortal* portal = nullptr;

  WaylandCapture::Options options() {
    WaylandCapture::Options o;
    o.xwayland = [this]() -> std::shared_ptr<ScreenCapture> { return display ? x : nullptr; };
    for (auto g : {screencopy, kwin}) {
      o.grabbers.push_back(SourceSlot<WindowGrabber>{g->n, [g] { return g; }, {}});
    }
    o.portal = [this]() -> std::unique_ptr<PortalGrabber> {
      ++portalsMade;
      if (!portalAnswers) return nullptr;
      auto p = std::make_unique<FakePortal>();
      portal = p.get();
      return p;
    };
    return o;
  }
};

std::optional<uint8_t> takenBy(WaylandCapture& c, uint32_t number) {
  auto f = c.filter(ShareableWindow{number, Rect{}});
  if (!f) return std::nullopt;
  auto image = c.screenshot(*f, 4, 3);
  if (!image) return std::nullopt;
  EXPECT_EQ(image->width, 4);
  EXPECT_EQ(image->height, 3);
  return image->rgba[0];
}

TEST(WaylandCapture, OffersTheListedWindowsAndRoutesEachToWhoCanTakeIt) {
  Stage s;
  WaylandCapture c(s.options());
  const Toplevel editor = native(7, "Editor", Rect{10, 20, 1200, 700});
  const uint32_t editorNumber = *wayland::windowNumber(editor);
  c.know({editor, native(8, "No rectangle", std::nullopt), xwayland(kXWindow)});

  auto content = c.shareableContent();
  ASSERT_TRUE(content);
  ASSERT_EQ(content->windows.size(), 2u) << "the display's window, then the native one with a rectangle";
  EXPECT_EQ(content->windows[0].id, kXWindow);
  EXPECT_EQ(content->windows[1].id, editorNumber);
  EXPECT_EQ(content->windows[1].frame, (Rect{10, 20, 1200, 700}));
  auto filter = c.filter(content->windows[1]);
  ASSERT_TRUE(filter);
  EXPECT_EQ(filter->contentRect, (Rect{10, 20, 1200, 700}));

  struct Case {
    const char* what;
    bool screencopy, kwin, display;
    uint32_t number;
    std::optional<uint8_t> taker;
  };
  const Case cases[] = {
      {"native: the first available grabber", true, true, true, editorNumber, 1},
      {"native: the next grabber when the first is not available", false, true, true, editorNumber, 2},
      {"native: no grabber, no consented portal", false, false, true, editorNumber, std::nullopt},
      {"a native number not in the last list", true, true, true, *wayland::windowNumber(native(9, "", {})),
       std::nullopt},
      {"XWayland: the display", true, true, true, kXWindow, 7},
      {"XWayland while the display is away", true, true, false, kXWindow, std::nullopt},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    s.screencopy->up = k.screencopy;
    s.kwin->up = k.kwin;
    s.display = k.display;
    EXPECT_EQ(takenBy(c, k.number), k.taker);
  }
  EXPECT_EQ(s.screencopy->grabbed, std::vector<std::string>{"Editor"});

  // The next list no longer has the editor: it is not offered or taken any more.
  s.screencopy->up = true;
  s.display = true;
  c.know({xwayland(kXWindow)});
  content = c.shareableContent();
  ASSERT_TRUE(content);
  EXPECT_EQ(content->windows.size(), 1u);
  EXPECT_FALSE(takenBy(c, editorNumber));
  s.display = false;
  EXPECT_FALSE(c.shareableContent()) << "nothing to offer at all";
}

TEST(WaylandCapture, ConsentIsAskedOfThePortalOnlyWhereNoGrabberTakesWindowsFreely) {
  Stage s;
  WaylandCapture c(s.options());
  std::vector<ScreenCastAnswer> answers;
  auto collect = [&answers](const ScreenCastAnswer& a) { answers.push_back(a); };

  c.askScreenCast("old-token", collect);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].ok) << "screencopy needs no consent";
  EXPECT_EQ(s.portalsMade, 0);
  EXPECT_TRUE(c.freeCapture());

  s.screencopy->up = s.kwin->up = false;
  s.portalAnswers = false;
  EXPECT_FALSE(c.nativeCapture());
  c.askScreenCast("old-token", collect);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_FALSE(answers[1].ok);
  EXPECT_EQ(answers[1].why, "no screen cast portal");

  // A portal that answers on the next request: it streams from then on and
  // takes the native windows; its end is told as a refusal.
  s.portalAnswers = true;
  c.askScreenCast("old-token", collect);
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(s.portalsMade, 2);
  ASSERT_TRUE(s.portal);
  EXPECT_EQ(s.portal->openedWith, "old-token");
  EXPECT_TRUE(answers[2].ok);
  EXPECT_EQ(answers[2].token, "next-token");
  EXPECT_FALSE(c.freeCapture());
  EXPECT_TRUE(c.nativeCapture());
  const Toplevel editor = native(7, "Editor", Rect{0, 0, 800, 600});
  c.know({editor});
  EXPECT_EQ(takenBy(c, *wayland::windowNumber(editor)), 9);

  ASSERT_TRUE(s.portal->ended);
  s.portal->ended("the user stopped sharing");
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_FALSE(answers[3].ok);
  EXPECT_EQ(answers[3].why, "the user stopped sharing");
}

// The desktop tells the capture the windows behind each list it hands out.
TEST(WaylandCapture, KnowsTheWindowsOfTheDesktopsLastList) {
  struct Source : wayland::FrontSource {
    std::vector<Toplevel> list;
    bool up = true;
    std::string name() const override { return "sway"; }
    bool available() override { return up; }
    std::optional<Toplevel> front() override { return list.front(); }
    std::optional<std::vector<Toplevel>> toplevels() override { return list; }
  };
  auto source = std::make_shared<Source>();
  Toplevel editor = native(7, "Editor", Rect{0, 0, 800, 600});
  editor.focused = true;
  source->list = {editor};

  Stage s;
  s.display = false;
  WaylandCapture capture(s.options());
  double now = 0;
  wayland::WaylandDesktop desktop(wayland::WaylandDesktop::Options{
      .front = {SourceSlot<wayland::FrontSource>{"sway", [source] { return source; }, {}}},
      .idle = {},
      .xwayland = false,
      .now = [&now] { return now; },
      .proc = "/proc",
      .dataDirs = {},
      .listed = [&capture](const std::vector<Toplevel>& listed) { capture.know(listed); }});

  EXPECT_FALSE(capture.shareableContent()) << "no list handed out yet";
  auto list = desktop.windowList();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  auto content = capture.shareableContent();
  ASSERT_TRUE(content);
  ASSERT_EQ(content->windows.size(), 1u);
  EXPECT_EQ(content->windows[0].id, (*list)[0].number);
  EXPECT_EQ(takenBy(capture, *(*list)[0].number), 1);

  source->up = false;
  now += 1;
  EXPECT_FALSE(desktop.windowList());
  EXPECT_FALSE(capture.shareableContent()) << "no source answers: no window is known";
}

}  // namespace
