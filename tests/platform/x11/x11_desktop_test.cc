#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/linux/x11/x11_capture.h"
#include "platform/linux/x11/x11_desktop.h"
#include "x11_support.h"

namespace {

using x11::X11Capture;
using x11::X11Desktop;
using x11test::TestWindow;
using x11test::waitFor;
using x11test::WindowSpec;
using x11test::XServer;

// One Xvfb with openbox per test.
class X11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    server_ = XServer::start(true, &why);
    if (!server_) GTEST_SKIP() << "no X server for the X11 tests: " << why;
  }

  std::unique_ptr<TestWindow> open(const WindowSpec& spec) {
    auto w = TestWindow::open(server_->display(), spec);
    EXPECT_TRUE(w) << "test window did not appear";
    return w;
  }

  const WindowInfo* find(const std::vector<WindowInfo>& list, uint32_t id) {
    for (const WindowInfo& w : list) {
      if (w.number == id) return &w;
    }
    return nullptr;
  }

  // Waits until the window manager has made `w` the active window.
  void activate(X11Desktop& desktop, const TestWindow& w) {
    x11test::activate(server_->display(), w.id());
    ASSERT_TRUE(waitFor([&] { return desktop.activeWindow() == w.id() && desktop.activeWindowTitle(); }))
        << "window never became active";
  }

  std::unique_ptr<XServer> server_;
};

uint32_t pixel(const Image& im, int x, int y) {
  const uint8_t* p = &im.rgba[(static_cast<size_t>(y) * im.width + x) * 4];
  return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
}

TEST_F(X11Test, FrontWindowFollowsActivation) {
  X11Desktop desktop(server_->display());
  auto a = open(WindowSpec("Inbox – Überweisung 東京 🚀").withClass("notes", "Notes"));
  auto b = open(WindowSpec("Second").withClass("other", "Other"));
  ASSERT_TRUE(a && b);
  // openbox focuses a new window once it has mapped it; on a busy machine that
  // can come after our first activation, so let it happen first.
  waitFor([&] { return desktop.activeWindow() == b->id(); }, 5);
  struct Step {
    const TestWindow* window;
    const char* title;
    const char* bundle;
  };
  const Step steps[] = {{a.get(), "Inbox – Überweisung 東京 🚀", "notes"},
                        {b.get(), "Second", "other"},
                        {a.get(), "Inbox – Überweisung 東京 🚀", "notes"}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.title);
    activate(desktop, *s.window);
    EXPECT_EQ(desktop.frontmostPid(), s.window->pid());
    EXPECT_EQ(desktop.activeWindowTitle(), s.title);
    auto app = desktop.application(s.window->pid());
    ASSERT_TRUE(app);
    EXPECT_EQ(app->bundle, s.bundle);
    auto list = desktop.windowList();
    ASSERT_TRUE(list && !list->empty());
    // The active window leads the list, with its title as the name.
    EXPECT_EQ(list->front().number, s.window->id());
    EXPECT_EQ(list->front().ownerPid, s.window->pid());
    EXPECT_EQ(list->front().name, s.title);
    EXPECT_EQ(list->front().layer, 0);
    EXPECT_EQ(list->front().width, 400);
    EXPECT_EQ(list->front().height, 300);
  }
}

TEST_F(X11Test, NoActiveWindowIsNoFrontProcess) {
  X11Desktop desktop(server_->display());
  auto a = open(WindowSpec("Only"));
  ASSERT_TRUE(a);
  activate(desktop, *a);
  a->close();
  ASSERT_TRUE(waitFor([&] { return !desktop.activeWindow(); }));
  EXPECT_EQ(desktop.frontmostPid(), 0);
  EXPECT_FALSE(desktop.activeWindowTitle());
}

TEST_F(X11Test, WindowListReportsWhatTheRulesSkip) {
  X11Desktop desktop(server_->display());
  auto normal = open(WindowSpec("Normal").withSize(500, 400));
  auto small = open(WindowSpec("Small").withSize(120, 80));
  auto dock = open(WindowSpec("Panel").withType("DOCK").withSize(1280, 30));
  auto background = open(WindowSpec("Desktop").withType("DESKTOP").withSize(1280, 1024));
  auto legacy = open(WindowSpec("Größe").withSize(300, 200).legacy());
  ASSERT_TRUE(normal && small && dock && background && legacy);
  std::optional<std::vector<WindowInfo>> list;
  ASSERT_TRUE(waitFor([&] {
    list = desktop.windowList();
    return list && find(*list, normal->id()) && find(*list, small->id()) && find(*list, dock->id()) &&
           find(*list, legacy->id());
  }));
  struct Case {
    const TestWindow* w;
    int64_t layer;
    double width, height;
    const char* name;
  };
  const Case cases[] = {
      {normal.get(), 0, 500, 400, "Normal"},
      {small.get(), 0, 120, 80, "Small"},
      {dock.get(), 20, 1280, 30, "Panel"},
      {legacy.get(), 0, 300, 200, "Größe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WindowInfo* info = find(*list, c.w->id());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->layer, c.layer);
    EXPECT_EQ(info->width, c.width);
    EXPECT_EQ(info->height, c.height);
    EXPECT_EQ(info->name, c.name);
    // The owner comes from the server even where the client never set _NET_WM_PID.
    EXPECT_EQ(info->ownerPid, c.w->pid());
  }
  EXPECT_FALSE(find(*list, background->id())) << "desktop windows are not listed";
}

TEST_F(X11Test, DesktopEntryNamesTheApplication) {
  char tmpl[] = "/tmp/vesk-x11-apps-XXXXXX";
  const std::filesystem::path dir = mkdtemp(tmpl);
  std::filesystem::create_directories(dir / "applications");
  std::ofstream(dir / "applications" / "org.example.Ledger.desktop")
      << "[Desktop Entry]\nType=Application\nName=Ledger Book\nStartupWMClass=LedgerMain\n";
  setenv("XDG_DATA_HOME", dir.c_str(), 1);
  setenv("XDG_DATA_DIRS", dir.c_str(), 1);
  X11Desktop desktop(server_->display());
  auto a = open(WindowSpec("Accounts").withClass("ledger", "LedgerMain"));
  auto b = open(WindowSpec("Browser").withClass("Navigator", "firefox"));
  ASSERT_TRUE(a && b);
  activate(desktop, *a);
  // The window manager may still be settling the focus of the window mapped last.
  ASSERT_TRUE(waitFor([&] { return desktop.frontmostPid() == a->pid(); })) << "the front window is not the ledger";
  auto app = desktop.application(desktop.frontmostPid());
  ASSERT_TRUE(app);
  EXPECT_EQ(app->name, "Ledger Book");
  EXPECT_EQ(app->bundle, "org.example.Ledger");
  // A pid seen only in the window list is found too.
  ASSERT_TRUE(desktop.windowList());
  app = desktop.application(b->pid());
  ASSERT_TRUE(app);
  EXPECT_EQ(app->name, "firefox");
  EXPECT_EQ(app->bundle, "org.mozilla.firefox");
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_DATA_DIRS");
  std::filesystem::remove_all(dir);
}

TEST_F(X11Test, IdleGrowsWithoutInput) {
  X11Desktop desktop(server_->display());
  EXPECT_TRUE(desktop.screenCaptureAllowed());
  const double first = desktop.secondsSinceLastInput();
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const double second = desktop.secondsSinceLastInput();
  EXPECT_GE(second, first);
  EXPECT_GT(second, 0);
}

TEST_F(X11Test, CaptureHasTheSizeAndPixelsAskedFor) {
  X11Capture capture(server_->display());
  auto w = open(WindowSpec("Paint").withSize(600, 400).withColours(0xc82a5a, 0x10e070));
  ASSERT_TRUE(w);
  auto content = capture.shareableContent();
  ASSERT_TRUE(content);
  const ShareableWindow* sw = nullptr;
  for (const auto& x : content->windows) {
    if (x.id == w->id()) sw = &x;
  }
  ASSERT_TRUE(sw);
  EXPECT_EQ(sw->frame.width, 600);
  EXPECT_EQ(sw->frame.height, 400);
  auto filter = capture.filter(*sw);
  ASSERT_TRUE(filter);
  EXPECT_EQ(filter->contentRect, sw->frame);
  EXPECT_EQ(filter->pointPixelScale, 1);

  struct Case {
    bool shm;
    int width, height;
    bool releasedBefore = false;  // the kept shared memory was given back first
  };
  const Case cases[] = {{true, 320, 213},       {false, 320, 213}, {true, 600, 400},
                        {true, 600, 400, true}, {false, 61, 7},    {true, 61, 7, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + (c.shm ? " shm" : " plain") +
                 (c.releasedBefore ? " after a release" : ""));
    if (c.releasedBefore) capture.releaseBuffers();
    capture.setSharedMemory(c.shm);
    auto im = capture.screenshot(*filter, c.width, c.height);
    ASSERT_TRUE(im);
    ASSERT_EQ(im->width, c.width);
    ASSERT_EQ(im->height, c.height);
    ASSERT_EQ(im->rgba.size(), static_cast<size_t>(c.width) * c.height * 4);
    EXPECT_EQ(pixel(*im, 0, 0), 0xc82a5au);
    EXPECT_EQ(pixel(*im, c.width / 4, c.height / 2), 0xc82a5au);
    EXPECT_EQ(pixel(*im, c.width - 1, c.height - 1), 0x10e070u);
    EXPECT_EQ(im->rgba[3], 255);
    EXPECT_EQ(capture.lastRoute().sharedMemory, c.shm);
  }
}

TEST_F(X11Test, CoveredWindowThroughComposite) {
  // Redirecting the top-levels is what a compositing manager does; the capture
  // then reads the covered window's own off-screen copy.
  auto compositor = x11test::Compositor::start(server_->display());
  if (!compositor) GTEST_SKIP() << "no Composite extension";
  X11Desktop desktop(server_->display());
  X11Capture capture(server_->display());
  auto under = open(WindowSpec("Under").withSize(500, 400).withColours(0x336699, 0x336699));
  // Too large to be placed beside the other: it covers it wherever it goes.
  auto over = open(WindowSpec("Over").withSize(1200, 900).withColours(0xeeeeee, 0xeeeeee));
  ASSERT_TRUE(under && over);
  activate(desktop, *over);
  auto filter = capture.filter({under->id(), {}});
  ASSERT_TRUE(filter);
  for (bool shm : {true, false}) {
    SCOPED_TRACE(shm ? "shm" : "plain");
    capture.setSharedMemory(shm);
    auto im = capture.screenshot(*filter, 250, 200);
    ASSERT_TRUE(im);
    EXPECT_TRUE(capture.lastRoute().composite);
    EXPECT_EQ(pixel(*im, 125, 100), 0x336699u);
    EXPECT_EQ(pixel(*im, 0, 0), 0x336699u);
    EXPECT_EQ(pixel(*im, 249, 199), 0x336699u);
  }
}

TEST_F(X11Test, VanishedWindowGivesNoImage) {
  X11Capture capture(server_->display());
  X11Desktop desktop(server_->display());
  auto w = open(WindowSpec("Short-lived"));
  ASSERT_TRUE(w);
  const uint32_t id = w->id();
  auto filter = capture.filter({id, {}});
  ASSERT_TRUE(filter);
  ASSERT_TRUE(capture.screenshot(*filter, 40, 30));
  w->close();
  ASSERT_TRUE(waitFor([&] {
    auto list = desktop.windowList();
    return list && !find(*list, id);
  }));
  EXPECT_FALSE(capture.screenshot(*filter, 40, 30));
  EXPECT_FALSE(capture.filter({id, {}}));
  EXPECT_FALSE(capture.screenshot(ContentFilter{0x7ffffff0u, {}, 1}, 40, 30));
  // The connection is still good afterwards.
  auto again = open(WindowSpec("Next"));
  ASSERT_TRUE(again);
  auto f2 = capture.filter({again->id(), {}});
  ASSERT_TRUE(f2);
  EXPECT_TRUE(capture.screenshot(*f2, 40, 30));
}

TEST_F(X11Test, CapturesFromAWorkerWhileTheDesktopIsQueried) {
  X11Capture capture(server_->display());
  X11Desktop desktop(server_->display());
  auto w = open(WindowSpec("Busy").withSize(800, 600));
  ASSERT_TRUE(w);
  activate(desktop, *w);
  auto filter = capture.filter({w->id(), {}});
  ASSERT_TRUE(filter);
  int images = 0;
  std::thread worker([&] {
    for (int i = 0; i < 30; ++i) images += capture.screenshot(*filter, 320, 240) ? 1 : 0;
  });
  for (int i = 0; i < 30; ++i) {
    EXPECT_EQ(desktop.frontmostPid(), w->pid());
    EXPECT_TRUE(desktop.windowList());
  }
  worker.join();
  EXPECT_EQ(images, 30);
}

TEST_F(X11Test, ServerGoingAwayDegradesWithoutExiting) {
  X11Desktop desktop(server_->display());
  X11Capture capture(server_->display());
  auto w = open(WindowSpec("Before"));
  ASSERT_TRUE(w);
  activate(desktop, *w);
  auto filter = capture.filter({w->id(), {}});
  ASSERT_TRUE(filter && capture.screenshot(*filter, 40, 30));
  w.reset();
  server_->stop();
  // Every call degrades; none ends the process.
  EXPECT_EQ(desktop.frontmostPid(), 0);
  EXPECT_FALSE(desktop.windowList());
  EXPECT_FALSE(desktop.screenCaptureAllowed());
  EXPECT_EQ(desktop.secondsSinceLastInput(), 0);
  EXPECT_FALSE(capture.screenshot(*filter, 40, 30));
  EXPECT_FALSE(capture.shareableContent());
  EXPECT_FALSE(X11Desktop::available(server_->display()));
}

}  // namespace
