// The screencopy grabber on a real headless sway with a native GTK window of
// a known colour and text: the picture of the window's rectangle, at the size
// asked for, following what the window shows, on scaled, turned and flipped
// outputs and partly off them; absent where there is nothing to take.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/wayland/grabbers.h"
#include "platform/wayland_desktop/wlr_session_support.h"
#include "support/wayland_session.h"

namespace {

using testsupport::Compositor;
using testsupport::WaylandSession;

struct Rgb {
  int r = 0, g = 0, b = 0;
};

std::ostream& operator<<(std::ostream& os, const Rgb& c) {
  return os << "rgb(" << c.r << "," << c.g << "," << c.b << ")";
}

Rgb pixelAt(const Image& image, int32_t x, int32_t y) {
  const size_t i = (static_cast<size_t>(y) * image.width + x) * 4;
  return Rgb{image.rgba[i], image.rgba[i + 1], image.rgba[i + 2]};
}

bool near(const Rgb& a, const Rgb& b, int tolerance = 4) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

Rgb middle(const Image& image) { return pixelAt(image, image.width / 2, image.height / 2); }

const Rgb kRose{0xd0, 0x20, 0x60};
const Rgb kTeal{0x20, 0x90, 0x90};

class ScreencopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    testsupport::WaylandOptions options;
    options.accessibility = false;
    options.keyboard = false;
    session_ = WaylandSession::start(Compositor::kSway, &why, options);
    if (!session_) GTEST_SKIP() << "no headless sway: " << why;
    wlrtest::useDisplayOf(*session_);
    for (const std::string& var : session_->environment()) {
      if (var.rfind("SWAYSOCK=", 0) == 0) swaySocket_ = var.substr(9);
    }
    grabber_ = wayland::makeScreencopyGrabber();
    ASSERT_TRUE(grabber_) << "sway offers wlr-screencopy";
  }

  // swaymsg's answer, absent when it fails.
  std::optional<std::string> sway(const std::string& args) {
    const std::string cmd = "swaymsg -s '" + swaySocket_ + "' " + args + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return std::nullopt;
    std::string out;
    char buf[4096];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (pclose(p) != 0) return std::nullopt;
    return out;
  }

  // The window's content (without sway's title bar and borders) on the desktop.
  std::optional<Rect> contentRect(const std::string& title) {
    const auto tree = sway("-t get_tree -r");
    if (!tree) return std::nullopt;
    const auto json = nlohmann::json::parse(*tree, nullptr, false);
    std::optional<Rect> found;
    auto visit = [&](const auto& self, const nlohmann::json& node) -> void {
      if (node.value("name", "") == title && node.contains("window_rect")) {
        const auto& r = node["rect"];
        const auto& w = node["window_rect"];
        found = Rect{r["x"].get<double>() + w["x"].get<double>(), r["y"].get<double>() + w["y"].get<double>(),
                     w["width"].get<double>(), w["height"].get<double>()};
      }
      for (const char* key : {"nodes", "floating_nodes"}) {
        if (node.contains(key)) {
          for (const auto& child : node[key]) self(self, child);
        }
      }
    };
    if (!json.is_discarded()) visit(visit, json);
    return found;
  }

  // Opens a window painted `colour` and waits until its picture shows it.
  std::unique_ptr<testsupport::WaylandWindow> paintedWindow(const std::string& title, const std::string& colour,
                                                            const Rgb& rgb) {
    auto window = session_->openWindow(title, "org.vesk.Screencopy", "Screencopy test text\nin a GTK window");
    if (!window || !window->command("colour " + colour)) return nullptr;
    if (!showsColour(title, rgb)) return nullptr;
    return window;
  }

  // Waits until the middle of the window's picture is `rgb`.
  bool showsColour(const std::string& title, const Rgb& rgb) {
    return testsupport::waitUntil([&] {
      const auto rect = contentRect(title);
      last_.reset();
      haveRect_ = rect.has_value();
      if (!rect) return false;
      wayland::Toplevel t;
      t.title = title;
      t.rect = rect;
      last_ = grabber_->grab(t, 64, 64);
      return last_ && near(middle(*last_), rgb);
    });
  }
  std::string lastMiddle() const {
    if (!haveRect_) return "no rectangle from sway";
    if (!last_) return "no picture";
    std::ostringstream os;
    os << middle(*last_);
    return os.str();
  }

  wayland::Toplevel toplevel(const std::string& title) {
    wayland::Toplevel t;
    t.title = title;
    t.rect = contentRect(title);
    return t;
  }

  std::unique_ptr<WaylandSession> session_;
  std::string swaySocket_;
  std::unique_ptr<wayland::WindowGrabber> grabber_;
  std::optional<Image> last_;
  bool haveRect_ = false;
};

TEST_F(ScreencopyTest, TakesTheWindowAtTheSizeAsked) {
  EXPECT_EQ(grabber_->name(), "wlr-screencopy");
  EXPECT_TRUE(grabber_->available());
  auto window = paintedWindow("Screencopy A", "#d02060", kRose);
  ASSERT_TRUE(window) << "the window never showed its colour; last middle " << lastMiddle();

  const auto t = toplevel("Screencopy A");
  ASSERT_TRUE(t.rect);
  const auto w = static_cast<int32_t>(t.rect->width), h = static_cast<int32_t>(t.rect->height);
  struct Size {
    int32_t width, height;
  };
  for (const Size size : {Size{w, h}, Size{320, 320 * h / w}, Size{w * 2, h}}) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    const auto image = grabber_->grab(t, size.width, size.height);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, size.width);
    EXPECT_EQ(image->height, size.height);
    ASSERT_EQ(image->rgba.size(), static_cast<size_t>(size.width) * size.height * 4);
    EXPECT_TRUE(near(middle(*image), kRose)) << middle(*image);
    // The window's own corners are its background too: the rectangle is the
    // window's, not sway's title bar or the desktop around it.
    EXPECT_TRUE(near(pixelAt(*image, 1, 1), kRose, 24)) << pixelAt(*image, 1, 1);
    EXPECT_TRUE(near(pixelAt(*image, size.width - 2, size.height - 2), kRose, 24))
        << pixelAt(*image, size.width - 2, size.height - 2);
  }

  // The labels sit at the top of the window: dark text on the colour.
  const auto full = grabber_->grab(t, w, h);
  ASSERT_TRUE(full);
  int dark = 0;
  for (int32_t y = 0; y < std::min<int32_t>(h, 80); ++y) {
    for (int32_t x = 0; x < w; ++x) dark += pixelAt(*full, x, y).r < 80 ? 1 : 0;
  }
  EXPECT_GT(dark, 50) << "no text drawn at the top of the picture";
}

TEST_F(ScreencopyTest, FollowsWhatTheWindowShows) {
  auto window = paintedWindow("Screencopy B", "#d02060", kRose);
  ASSERT_TRUE(window) << "last middle " << lastMiddle();
  const auto before = grabber_->grab(toplevel("Screencopy B"), 96, 64);
  ASSERT_TRUE(before);

  ASSERT_TRUE(window->command("colour #209090"));
  ASSERT_TRUE(showsColour("Screencopy B", kTeal)) << "last middle " << lastMiddle();
  const auto after = grabber_->grab(toplevel("Screencopy B"), 96, 64);
  ASSERT_TRUE(after);
  EXPECT_NE(before->rgba, after->rgba);
  EXPECT_TRUE(near(middle(*after), kTeal)) << middle(*after);
}

// Where the window lies: a scaled output (buffer pixels twice the logical
// ones) and a floating window partly left of the output, whose missing part
// comes out black.
struct Layout {
  const char* name;
  const char* sway;  // a sway command for the window's placement
  bool blackLeftEdge;
};

class ScreencopyLayoutTest : public ScreencopyTest, public ::testing::WithParamInterface<Layout> {};

TEST_P(ScreencopyLayoutTest, TakesTheWindowWhereItLies) {
  auto window = paintedWindow("Screencopy L", "#d02060", kRose);
  ASSERT_TRUE(window) << "last middle " << lastMiddle();
  const auto before = contentRect("Screencopy L");
  ASSERT_TRUE(before);
  ASSERT_TRUE(sway(GetParam().sway)) << GetParam().sway;
  ASSERT_TRUE(testsupport::waitUntil([&] {
    const auto now = contentRect("Screencopy L");
    return now && !(*now == *before);
  })) << "sway never moved the window";
  ASSERT_TRUE(showsColour("Screencopy L", kRose)) << "last middle " << lastMiddle();

  const auto t = toplevel("Screencopy L");
  ASSERT_TRUE(t.rect);
  const auto w = static_cast<int32_t>(t.rect->width), h = static_cast<int32_t>(t.rect->height);
  const auto image = grabber_->grab(t, w, h);
  ASSERT_TRUE(image);
  ASSERT_EQ(image->width, w);
  ASSERT_EQ(image->height, h);
  EXPECT_TRUE(near(middle(*image), kRose)) << middle(*image);
  const Rgb left = pixelAt(*image, 4, h / 2);
  if (GetParam().blackLeftEdge) {
    EXPECT_TRUE(near(left, Rgb{0, 0, 0})) << left;
  } else {
    EXPECT_TRUE(near(left, kRose, 24)) << left;
  }
  const Rgb right = pixelAt(*image, w - 4, h / 2);
  EXPECT_TRUE(near(right, kRose, 24)) << right;
}

INSTANTIATE_TEST_SUITE_P(
    Sway, ScreencopyLayoutTest,
    ::testing::Values(Layout{"ScaledOutput", "output HEADLESS-1 scale 2", false},
                      Layout{"FractionalScale", "output HEADLESS-1 scale 1.5", false},
                      Layout{"PartlyOffTheOutput",
                             "'[title=\"Screencopy L\"] floating enable, resize set 400 300, move position -100 200'",
                             true}),
    [](const ::testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

// A turned or flipped output: the compositor copies in the output's buffer
// orientation, and the picture must come out as the window is seen, each
// quarter of it in its own colour where it belongs.
TEST_F(ScreencopyTest, TurnedOutputsGiveUprightPictures) {
  auto window = session_->openWindow("Screencopy T", "org.vesk.Screencopy", " ");
  ASSERT_TRUE(window);
  const Rgb kTopLeft{0xd0, 0x20, 0x60}, kTopRight{0x20, 0x90, 0x90}, kBottomLeft{0xe0, 0xc0, 0x20},
      kBottomRight{0x30, 0x40, 0xc0};
  ASSERT_TRUE(window->command("quadrants #d02060 #209090 #e0c020 #3040c0"));

  // The quarters' middles and the corners of the picture, at a size.
  struct Spot {
    double x, y;
    Rgb want;
  };
  const Spot spots[] = {{0.25, 0.25, kTopLeft},     {0.75, 0.25, kTopRight}, {0.25, 0.75, kBottomLeft},
                        {0.75, 0.75, kBottomRight}, {0.0, 0.0, kTopLeft},    {1.0, 0.0, kTopRight},
                        {0.0, 1.0, kBottomLeft},    {1.0, 1.0, kBottomRight}};
  std::string seen;
  auto upright = [&](const Image& image) {
    std::ostringstream os;
    bool all = true;
    for (const Spot& s : spots) {
      const auto x = std::clamp(static_cast<int32_t>(s.x * image.width), 2, image.width - 3);
      const auto y = std::clamp(static_cast<int32_t>(s.y * image.height), 2, image.height - 3);
      const Rgb got = pixelAt(image, x, y);
      all = all && near(got, s.want, 24);
      os << "(" << s.x << "," << s.y << ") " << got << " ";
    }
    seen = os.str();
    return all;
  };

  for (const char* output :
       {"transform 90", "transform 180", "transform 270", "transform flipped", "transform flipped-90",
        "transform flipped-180", "transform flipped-270", "scale 2 transform 90", "scale 1 transform normal"}) {
    SCOPED_TRACE(output);
    ASSERT_TRUE(sway(std::string("output HEADLESS-1 ") + output));
    EXPECT_TRUE(testsupport::waitUntil([&] {
      const auto t = toplevel("Screencopy T");
      const auto image = t.rect ? grabber_->grab(t, 64, 64) : std::nullopt;
      return image && upright(*image);
    })) << "the picture never came out upright; last seen "
        << seen;
    // At the window's own size too (every pixel the output has, turned back).
    const auto t = toplevel("Screencopy T");
    ASSERT_TRUE(t.rect);
    const auto image = grabber_->grab(t, static_cast<int32_t>(t.rect->width), static_cast<int32_t>(t.rect->height));
    ASSERT_TRUE(image);
    EXPECT_TRUE(upright(*image)) << seen;
  }
}

TEST_F(ScreencopyTest, AbsentWhereThereIsNothingToTake) {
  auto window = paintedWindow("Screencopy C", "#d02060", kRose);
  ASSERT_TRUE(window) << "last middle " << lastMiddle();
  wayland::Toplevel t = toplevel("Screencopy C");
  ASSERT_TRUE(t.rect);
  struct Case {
    const char* what;
    std::optional<Rect> rect;
    int32_t width, height;
  };
  for (const Case& c :
       {Case{"off every output", Rect{5000, 5000, 200, 100}, 64, 64},
        Case{"left of every output", Rect{-900, 100, 800, 600}, 64, 64}, Case{"no rectangle", std::nullopt, 64, 64},
        Case{"empty rectangle", Rect{10, 10, 0, 0}, 64, 64}, Case{"empty target", t.rect, 0, 64}}) {
    SCOPED_TRACE(c.what);
    wayland::Toplevel u = t;
    u.rect = c.rect;
    EXPECT_FALSE(grabber_->grab(u, c.width, c.height));
  }
  // The connection is still good for the next one.
  EXPECT_TRUE(grabber_->grab(t, 64, 64));
}

TEST_F(ScreencopyTest, GrabsFromSeveralThreadsAtOnce) {
  auto window = paintedWindow("Screencopy D", "#d02060", kRose);
  ASSERT_TRUE(window) << "last middle " << lastMiddle();
  const auto t = toplevel("Screencopy D");
  std::vector<std::optional<Image>> images(4);
  std::vector<std::thread> threads;
  for (auto& image : images) threads.emplace_back([&] { image = grabber_->grab(t, 120, 80); });
  for (auto& thread : threads) thread.join();
  for (const auto& image : images) {
    ASSERT_TRUE(image);
    EXPECT_TRUE(near(middle(*image), kRose)) << middle(*image);
  }
}

// A compositor that stops answering mid-grab gives no picture rather than a
// grab that never ends; once it answers again, so does the grabber.
TEST_F(ScreencopyTest, OutlastsACompositorThatStopsAnswering) {
  auto window = paintedWindow("Screencopy F", "#d02060", kRose);
  ASSERT_TRUE(window) << "last middle " << lastMiddle();
  const auto t = toplevel("Screencopy F");
  // sway names its socket sway-ipc.UID.PID.sock.
  const std::string base = swaySocket_.substr(swaySocket_.rfind('/') + 1);
  const size_t dot = base.rfind(".sock");
  const pid_t sway = static_cast<pid_t>(std::stol(base.substr(base.rfind('.', dot - 1) + 1)));
  ASSERT_GT(sway, 0);

  ASSERT_EQ(kill(sway, SIGSTOP), 0);
  const auto stalled = grabber_->grab(t, 64, 64);
  ASSERT_EQ(kill(sway, SIGCONT), 0);
  EXPECT_FALSE(stalled);
  EXPECT_TRUE(testsupport::waitUntil([&] {
    const auto image = grabber_->grab(t, 64, 64);
    return image && near(middle(*image), kRose);
  })) << "no picture after the compositor came back";
}

TEST_F(ScreencopyTest, AbsentOnceTheCompositorIsGone) {
  auto window = paintedWindow("Screencopy E", "#d02060", kRose);
  ASSERT_TRUE(window) << "last middle " << lastMiddle();
  const auto t = toplevel("Screencopy E");
  window.reset();
  session_.reset();
  EXPECT_FALSE(grabber_->grab(t, 64, 64));
  EXPECT_FALSE(grabber_->available());
  EXPECT_EQ(wayland::makeScreencopyGrabber(), nullptr);
}

// weston offers no screencopy; without a display there is nothing at all.
TEST(ScreencopyAbsent, NullWithoutTheProtocol) {
  std::string why;
  testsupport::WaylandOptions options;
  options.accessibility = false;
  options.keyboard = false;
  auto session = WaylandSession::start(Compositor::kWeston, &why, options);
  if (!session) GTEST_SKIP() << "no headless weston: " << why;
  wlrtest::useDisplayOf(*session);
  EXPECT_EQ(wayland::makeScreencopyGrabber(), nullptr);

  const char* display = std::getenv("WAYLAND_DISPLAY");
  const std::string saved = display != nullptr ? display : "";
  unsetenv("WAYLAND_DISPLAY");
  EXPECT_EQ(wayland::makeScreencopyGrabber(), nullptr);
  if (!saved.empty()) setenv("WAYLAND_DISPLAY", saved.c_str(), 1);
}

}  // namespace
