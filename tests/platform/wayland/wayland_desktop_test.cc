// The Wayland desktop over stand-in sources: which source is believed, how
// windows are numbered and applications named, and where idle time comes from.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "platform/linux/wayland/wayland_desktop.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using wayland::FrontSource;
using wayland::IdleSource;
using wayland::SourceSlot;
using wayland::Toplevel;
using wayland::WaylandDesktop;

struct FakeFront : FrontSource {
  std::string n;
  bool up = true;
  std::optional<std::vector<Toplevel>> list;  // absent: the source lists nothing, front() only
  std::optional<Toplevel> focus;
  std::string name() const override { return n; }
  bool available() override { return up; }
  std::optional<Toplevel> front() override { return focus; }
  std::optional<std::vector<Toplevel>> toplevels() override { return list; }
};

struct FakeIdle : IdleSource {
  std::string n;
  bool up = true;
  std::optional<double> idle;
  std::string name() const override { return n; }
  bool available() override { return up; }
  std::optional<double> secondsSinceLastInput() override { return idle; }
};

Toplevel window(int32_t pid, std::string appId, std::string title, bool focused, std::optional<uint64_t> id,
                std::optional<uint32_t> x11 = std::nullopt) {
  Toplevel t;
  t.pid = pid;
  t.appId = std::move(appId);
  t.title = std::move(title);
  t.focused = focused;
  t.id = id;
  t.x11Window = x11;
  t.rect = Rect{0, 0, 800, 600};
  return t;
}

std::shared_ptr<FakeFront> lister(const std::string& name, std::vector<Toplevel> list) {
  auto s = std::make_shared<FakeFront>();
  s->n = name;
  s->list = std::move(list);
  return s;
}

// A stand-in for /proc: process 100 runs firefox, 200 python3 (a GTK script), 300 keepassxc.
class WaylandDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto [pid, exe] :
         {std::pair{100, "/usr/lib/firefox/firefox"}, {200, "/usr/bin/python3.11"}, {300, "/usr/bin/keepassxc"}}) {
      fs::create_directories(proc.path() + "/" + std::to_string(pid));
      fs::create_symlink(exe, proc.path() + "/" + std::to_string(pid) + "/exe");
    }
    data.write("applications/org.keepassxc.KeePassXC.desktop", "[Desktop Entry]\nType=Application\nName=KeePassXC\n");
  }

  WaylandDesktop make(std::vector<std::shared_ptr<FakeFront>> fronts, std::vector<std::shared_ptr<FakeIdle>> idles = {},
                      bool xwayland = false) {
    WaylandDesktop::Options o;
    for (auto& f : fronts) {
      // A null source is one whose compositor does not answer (yet).
      o.front.push_back(
          SourceSlot<FrontSource>{f ? f->n : "none", [f] { return f; },
                                  [this](const std::shared_ptr<FrontSource>& s) { lost.push_back(s->name()); }});
    }
    for (auto& i : idles) o.idle.push_back(SourceSlot<IdleSource>{i ? i->n : "none", [i] { return i; }, {}});
    o.xwayland = xwayland;
    o.now = [this] { return clock; };
    o.proc = proc.path();
    o.dataDirs = {data.path()};
    return WaylandDesktop(std::move(o));
  }

  testsupport::TempDir proc, data;
  std::vector<std::string> lost;
  double clock = 1000;
};

TEST_F(WaylandDesktopTest, WhichSourceIsBelieved) {
  auto sway = lister("sway", {window(100, "firefox", "Mozilla Firefox", true, 7),
                              window(300, "org.keepassxc.KeePassXC", "Passwords", false, 8)});
  auto down = lister("kwin", {window(300, "org.keepassxc.KeePassXC", "Passwords", true, 1)});
  down->up = false;
  // wlr-foreign-toplevel: the activated window's app_id and title, no owner.
  auto foreign = lister("wlr-foreign-toplevel", {window(0, "firefox", "Mozilla Firefox", true, 3)});
  auto frontOnly = std::make_shared<FakeFront>();
  frontOnly->n = "gnome";
  frontOnly->focus = window(300, "org.keepassxc.KeePassXC", "Passwords", false, 9);
  auto nothingFocused = lister("sway", {window(100, "firefox", "Mozilla Firefox", false, 7)});

  struct Case {
    const char* what;
    std::vector<std::shared_ptr<FakeFront>> sources;
    int32_t pid;
    std::vector<std::string> lost;
  };
  const Case cases[] = {
      {"the first source that names a process", {sway, foreign}, 100, {}},
      {"a source that stopped answering is passed and reported", {down, sway}, 100, {"kwin"}},
      {"a source not made yet is passed", {nullptr, sway}, 100, {}},
      {"an ownerless source gives way to a later one with owners", {foreign, sway}, 100, {}},
      {"a source that only tells the focused window", {frontOnly}, 300, {}},
      {"only an ownerless source: accessibility finds the process", {foreign}, 0, {}},
      {"nothing focused", {nothingFocused}, 0, {}},
      {"no source at all", {}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lost.clear();
    WaylandDesktop d = make(c.sources);
    EXPECT_EQ(d.frontmostPid(), c.pid);
    EXPECT_EQ(lost, c.lost);
  }
}

TEST_F(WaylandDesktopTest, WindowListNumbersAndSizes) {
  Toplevel native = window(100, "firefox", "Mozilla Firefox", true, 0x80000007ull);
  native.rect = Rect{10, 20, 1200, 700};
  Toplevel xwayland = window(200, "Wld-gtk.py", "Xterm", false, 12, 0x400003);
  Toplevel noId = window(300, "org.keepassxc.KeePassXC", "", false, std::nullopt);
  noId.rect.reset();
  WaylandDesktop d = make({lister("sway", {native, xwayland, noId})});
  ASSERT_EQ(d.frontmostPid(), 100);
  const auto list = d.windowList();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  struct Want {
    std::optional<int32_t> pid;
    std::optional<double> width, height;
    std::optional<uint32_t> number;
    std::optional<std::string> name;
  };
  const Want want[] = {
      {100, 1200, 700, 0x80000007u, "Mozilla Firefox"},  // the high bit of the compositor's id is dropped
      {200, 800, 600, 0x400003u, "Xterm"},               // XWayland: the X window id, for the X11 capture
      {300, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const WindowInfo& w = (*list)[i];
    EXPECT_EQ(w.ownerPid, want[i].pid);
    EXPECT_EQ(w.layer, std::optional<int64_t>(0));
    EXPECT_EQ(w.width, want[i].width);
    EXPECT_EQ(w.height, want[i].height);
    EXPECT_EQ(w.number, want[i].number);
    EXPECT_EQ(w.name, want[i].name);
  }
  // A later capture maps a number back to its toplevel.
  ASSERT_TRUE(d.toplevel(0x80000007u));
  EXPECT_EQ(d.toplevel(0x80000007u)->rect, (Rect{10, 20, 1200, 700}));
  EXPECT_EQ(d.toplevel(0x400003u)->pid, 200);
  EXPECT_FALSE(d.toplevel(0x80000008u));

  // KWin gives a UUID and no number: the same native number every time, found again.
  Toplevel kwin = window(400, "org.kde.dolphin", "Home", true, std::nullopt);
  kwin.handle = "{0e2c3a54-7c1d-4a8e-9d2b-3b7d0e5e6f01}";
  Toplevel other = kwin;
  other.handle = "{0e2c3a54-7c1d-4a8e-9d2b-3b7d0e5e6f02}";
  other.focused = false;
  WaylandDesktop k = make({lister("kwin", {kwin, other})});
  const auto kList = k.windowList();
  ASSERT_TRUE(kList && kList->size() == 2);
  ASSERT_TRUE((*kList)[0].number && (*kList)[1].number);
  EXPECT_TRUE(*(*kList)[0].number & wayland::kNativeWindowBit);
  EXPECT_NE((*kList)[0].number, (*kList)[1].number);
  EXPECT_EQ((*kList)[0].number, wayland::windowNumber(kwin)) << "stable from one list to the next";
  ASSERT_TRUE(k.toplevel(*(*kList)[1].number));
  EXPECT_EQ(k.toplevel(*(*kList)[1].number)->handle, other.handle);

  EXPECT_FALSE(make({}).windowList()) << "no source answers";
  EXPECT_FALSE(make({}).screenCaptureAllowed());
  EXPECT_TRUE(make({}, {}, true).screenCaptureAllowed()) << "XWayland windows can be captured";
}

TEST_F(WaylandDesktopTest, ApplicationsNamedAsOnX11) {
  auto sway = lister("sway", {window(100, "org.mozilla.firefox", "Mozilla Firefox", true, 1),
                              window(200, "wld-gtk.py", "Notes", false, 2),
                              window(300, "org.keepassxc.KeePassXC", "Passwords", false, 3)});
  auto foreign = lister("wlr-foreign-toplevel", {window(0, "firefox", "Mozilla Firefox", true, 3)});
  // AT-SPI's active frame: no list, the accessible application's name as app_id
  // (a GTK script that set its program name to its app_id).
  auto atspi = std::make_shared<FakeFront>();
  atspi->n = "atspi";
  atspi->focus = window(200, "org.keepassxc.KeePassXC", "Passwords", true, std::nullopt);
  atspi->focus->rect.reset();
  struct Case {
    const char* what;
    std::shared_ptr<FakeFront> source;
    int32_t pid;
    const char* name;
    const char* bundle;
  };
  const Case cases[] = {
      {"app_id through the table", sway, 100, "org.mozilla.firefox", "org.mozilla.firefox"},
      {"app_id of a script", sway, 200, "wld-gtk.py", "wld-gtk.py"},
      {"app_id to its desktop entry", sway, 300, "KeePassXC", "org.keepassxc.KeePassXC"},
      {"the ownerless toplevel names the process accessibility found", foreign, 200, "firefox", "org.mozilla.firefox"},
      {"the accessible application's name, not the interpreter's", atspi, 200, "KeePassXC", "org.keepassxc.KeePassXC"},
      {"a process without a toplevel: its full executable", nullptr, 200, "python3.11", "python3.11"},
      {"a process without a toplevel, by the table", nullptr, 100, "firefox", "org.mozilla.firefox"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WaylandDesktop d = make(c.source ? std::vector{c.source} : std::vector<std::shared_ptr<FakeFront>>{});
    d.frontmostPid();
    const auto app = d.application(c.pid);
    ASSERT_TRUE(app);
    EXPECT_EQ(app->name.value_or("<none>"), c.name);
    EXPECT_EQ(app->bundle.value_or("<none>"), c.bundle);
  }
  WaylandDesktop d = make({sway});
  EXPECT_FALSE(d.application(999)) << "no such process, no toplevel";
  EXPECT_FALSE(d.application(0));

  // The process accessibility found also owns the activated window in the list.
  WaylandDesktop f = make({foreign});
  EXPECT_EQ(f.frontmostPid(), 0);
  f.application(200);
  const auto list = f.windowList();
  ASSERT_TRUE(list && !list->empty());
  EXPECT_EQ(list->front().ownerPid, std::optional<int32_t>(200));

  // The same through the atspi source after an ownerless one: the process it
  // names owns the activated window, named by the compositor's app_id.
  WaylandDesktop both = make({foreign, atspi});
  EXPECT_EQ(both.frontmostPid(), 200);
  const auto app = both.application(200);
  ASSERT_TRUE(app);
  EXPECT_EQ(app->bundle, "org.mozilla.firefox");
  const auto bothList = both.windowList();
  ASSERT_TRUE(bothList && !bothList->empty());
  EXPECT_EQ(bothList->front().ownerPid, std::optional<int32_t>(200));
  EXPECT_EQ(bothList->front().number, std::optional<uint32_t>(0x80000003u)) << "the compositor's window";
}

TEST_F(WaylandDesktopTest, IdleFromTheFirstSourceThatAnswers) {
  auto mutter = std::make_shared<FakeIdle>();
  mutter->n = "mutter";
  mutter->idle = 4.5;
  auto down = std::make_shared<FakeIdle>();
  down->n = "mutter";
  down->up = false;
  down->idle = 99;
  auto silent = std::make_shared<FakeIdle>();
  silent->n = "ext-idle-notify";
  auto protocol = std::make_shared<FakeIdle>();
  protocol->n = "ext-idle-notify";
  protocol->idle = 12;
  struct Case {
    const char* what;
    std::vector<std::shared_ptr<FakeIdle>> sources;
    double idle;
  };
  const Case cases[] = {
      {"first answers", {mutter, protocol}, 4.5},
      {"first not made", {nullptr, protocol}, 12},
      {"first down", {down, protocol}, 12},
      {"first cannot say now", {silent, protocol}, 12},
      {"none answers: the user counts as present", {silent, down}, 0},
      {"no idle source", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(make({}, c.sources).secondsSinceLastInput(), c.idle);
  }
}

TEST_F(WaylandDesktopTest, ReportNamesTheSourcesThatAnswer) {
  auto down = lister("kwin", {});
  down->up = false;
  auto mutter = std::make_shared<FakeIdle>();
  mutter->n = "mutter";
  const auto r = make({nullptr, down, lister("sway", {})}, {nullptr, mutter}).sessionReport();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->session, "wayland");
  EXPECT_EQ(r->front, std::vector<std::string>{"sway"});
  EXPECT_EQ(r->idle, std::vector<std::string>{"mutter"});
}

}  // namespace
