// The wlr-foreign-toplevel source against a compositor played by the test,
// which can send what a real one seldom does: half-finished updates, bytes
// that are not UTF-8, odd state arrays, windows gone before they were described.
#include <gtest/gtest.h>
#include <wayland-server.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/linux/wayland/factories.h"
#include "support/temp_dir.h"
#include "text/text.h"
#include "wlr-foreign-toplevel-management-unstable-v1-server-protocol.h"

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kActivated = ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED;
constexpr uint32_t kMinimized = ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_MINIMIZED;

std::string bytesOf(const std::vector<uint32_t>& states) {
  return std::string(reinterpret_cast<const char*>(states.data()), states.size() * sizeof(uint32_t));
}

// An in-process compositor offering only the toplevel manager, on a socket in
// a private runtime directory. Single-threaded after the source is made: each
// send is flushed before the source is asked.
class FakeCompositor {
 public:
  FakeCompositor() : runtime_("vesk-wl-fake") {
    saveEnv("XDG_RUNTIME_DIR");
    saveEnv("WAYLAND_DISPLAY");
    saveEnv("WAYLAND_SOCKET");
    setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    setenv("WAYLAND_DISPLAY", "wayland-fake", 1);
    unsetenv("WAYLAND_SOCKET");
    display_ = wl_display_create();
    loop_ = wl_display_get_event_loop(display_);
    socketOk_ = wl_display_add_socket(display_, "wayland-fake") == 0;
    wl_global_create(display_, &zwlr_foreign_toplevel_manager_v1_interface, 3, this, &FakeCompositor::bind);
  }
  ~FakeCompositor() {
    wl_display_destroy_clients(display_);
    wl_display_destroy(display_);
    for (auto& [name, value] : env_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

  bool socketOk() const { return socketOk_; }

  // Makes the source: its round trips need this side running meanwhile.
  std::unique_ptr<wayland::FrontSource> connect() {
    auto made = std::async(std::launch::async, [] { return wayland::makeForeignToplevelSource(); });
    while (made.wait_for(0ms) != std::future_status::ready) {
      wl_display_flush_clients(display_);
      wl_event_loop_dispatch(loop_, 10);
    }
    return made.get();
  }

  // A new toplevel, described (with its "done") unless `describe` is false.
  wl_resource* open(const std::string& title, const std::string& appId, const std::vector<uint32_t>& states,
                    bool describe = true) {
    wl_resource* h = wl_resource_create(client_, &zwlr_foreign_toplevel_handle_v1_interface, version_, 0);
    wl_resource_set_implementation(h, &kHandleImpl, nullptr, nullptr);
    zwlr_foreign_toplevel_manager_v1_send_toplevel(manager_, h);
    zwlr_foreign_toplevel_handle_v1_send_title(h, title.c_str());
    zwlr_foreign_toplevel_handle_v1_send_app_id(h, appId.c_str());
    state(h, bytesOf(states));
    if (describe) zwlr_foreign_toplevel_handle_v1_send_done(h);
    return h;
  }
  void title(wl_resource* h, const std::string& t) { zwlr_foreign_toplevel_handle_v1_send_title(h, t.c_str()); }
  void state(wl_resource* h, const std::string& bytes) {
    wl_array a;
    wl_array_init(&a);
    if (!bytes.empty()) std::memcpy(wl_array_add(&a, bytes.size()), bytes.data(), bytes.size());
    zwlr_foreign_toplevel_handle_v1_send_state(h, &a);
    wl_array_release(&a);
  }
  void done(wl_resource* h) { zwlr_foreign_toplevel_handle_v1_send_done(h); }
  // The client destroys its handle in answer, which destroys `h`.
  void closed(wl_resource* h) { zwlr_foreign_toplevel_handle_v1_send_closed(h); }
  void finished() { zwlr_foreign_toplevel_manager_v1_send_finished(manager_); }

  // Sends everything queued and takes the client's requests.
  void flush() {
    wl_display_flush_clients(display_);
    wl_event_loop_dispatch(loop_, 0);
    wl_display_flush_clients(display_);
  }

 private:
  static void bind(wl_client* client, void* data, uint32_t version, uint32_t id) {
    auto* self = static_cast<FakeCompositor*>(data);
    self->client_ = client;
    self->version_ = static_cast<int>(version);
    self->manager_ = wl_resource_create(client, &zwlr_foreign_toplevel_manager_v1_interface, self->version_, id);
    wl_resource_set_implementation(self->manager_, &kManagerImpl, self, nullptr);
  }
  static void noop(wl_client*, wl_resource*) {}
  static void destroy(wl_client*, wl_resource* r) { wl_resource_destroy(r); }

  static constexpr struct zwlr_foreign_toplevel_manager_v1_interface kManagerImpl = {.stop = noop};
  static constexpr struct zwlr_foreign_toplevel_handle_v1_interface kHandleImpl = {
      .set_maximized = noop,
      .unset_maximized = noop,
      .set_minimized = noop,
      .unset_minimized = noop,
      .activate = [](wl_client*, wl_resource*, wl_resource*) {},
      .close = noop,
      .set_rectangle = [](wl_client*, wl_resource*, wl_resource*, int32_t, int32_t, int32_t, int32_t) {},
      .destroy = destroy,
      .set_fullscreen = [](wl_client*, wl_resource*, wl_resource*) {},
      .unset_fullscreen = noop,
  };

  void saveEnv(const char* name) {
    const char* v = std::getenv(name);
    env_.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
  }

  testsupport::TempDir runtime_;
  std::vector<std::pair<std::string, std::optional<std::string>>> env_;
  wl_display* display_ = nullptr;
  wl_event_loop* loop_ = nullptr;
  bool socketOk_ = false;
  wl_client* client_ = nullptr;
  wl_resource* manager_ = nullptr;
  int version_ = 1;
};

class ForeignToplevelParsing : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(compositor_.socketOk());
    source_ = compositor_.connect();
    ASSERT_TRUE(source_);
  }
  std::string frontTitle() {
    compositor_.flush();
    auto f = source_->front();
    return f ? f->title : "(none)";
  }
  std::vector<std::string> listed() {
    compositor_.flush();
    std::vector<std::string> out;
    if (auto all = source_->toplevels()) {
      for (const auto& t : *all) out.push_back(t.title);
    }
    return out;
  }

  FakeCompositor compositor_;
  std::unique_ptr<wayland::FrontSource> source_;
};

TEST_F(ForeignToplevelParsing, ChangesCountOnlyOnceDone) {
  wl_resource* a = compositor_.open("Draft", "org.vesk.Editor", {kActivated});
  EXPECT_EQ(frontTitle(), "Draft");
  compositor_.title(a, "Draft (edited)");
  EXPECT_EQ(frontTitle(), "Draft") << "a title without its done is not yet the window's";
  compositor_.done(a);
  EXPECT_EQ(frontTitle(), "Draft (edited)");
  compositor_.state(a, bytesOf({}));
  compositor_.done(a);
  EXPECT_EQ(frontTitle(), "(none)");
}

TEST_F(ForeignToplevelParsing, TextFromTheWireBecomesValidUtf8) {
  compositor_.open("Caf\xe9 \xff menu", "org.vesk.\xc3", {kActivated});
  compositor_.flush();
  auto f = source_->front();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->title, "Caf\xef\xbf\xbd \xef\xbf\xbd menu");
  EXPECT_TRUE(text::isValidUtf8(f->appId));
  EXPECT_EQ(f->pid, 0);
}

struct StateCase {
  const char* name;
  std::string bytes;
  bool front;   // the window is the front one
  bool listed;  // it is among the toplevels
};

void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

class ForeignToplevelStates : public ForeignToplevelParsing, public ::testing::WithParamInterface<StateCase> {};

TEST_P(ForeignToplevelStates, ReadsTheStateArray) {
  compositor_.open("Window", "org.vesk.App", {});
  wl_resource* w = compositor_.open("Window", "org.vesk.App", {}, false);
  compositor_.state(w, GetParam().bytes);
  compositor_.done(w);
  compositor_.flush();
  auto f = source_->front();
  EXPECT_EQ(f.has_value(), GetParam().front);
  // The first window, plain and unfocused, is always listed.
  EXPECT_EQ(listed().size(), GetParam().listed ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Arrays, ForeignToplevelStates,
    ::testing::Values(StateCase{"Empty", "", false, true}, StateCase{"Activated", bytesOf({kActivated}), true, true},
                      StateCase{"UnknownValuesBeside", bytesOf({99, kActivated, 0xffffffffu}), true, true},
                      StateCase{"Repeated", bytesOf({kActivated, kActivated}), true, true},
                      StateCase{"TrailingPartialValue", bytesOf({kActivated}) + "\x01", true, true},
                      StateCase{"OnlyAPartialValue", "\x02\x00", false, true},
                      StateCase{"Minimized", bytesOf({kMinimized}), false, false}),
    [](const ::testing::TestParamInfo<StateCase>& info) { return std::string(info.param.name); });

TEST_F(ForeignToplevelParsing, ClosedBeforeItWasDescribed) {
  wl_resource* ghost = compositor_.open("Ghost", "org.vesk.Ghost", {kActivated}, false);
  EXPECT_TRUE(listed().empty()) << "a window is listed once described";
  compositor_.closed(ghost);
  compositor_.open("Real", "org.vesk.Real", {kActivated});
  EXPECT_EQ(frontTitle(), "Real");
  EXPECT_EQ(listed(), std::vector<std::string>{"Real"});
}

TEST_F(ForeignToplevelParsing, ListsByMostRecentActivation) {
  wl_resource* a = compositor_.open("A", "a", {kActivated});
  wl_resource* b = compositor_.open("B", "b", {});
  wl_resource* c = compositor_.open("C", "c", {});
  for (wl_resource* next : {b, c}) {
    for (wl_resource* w : {a, b, c}) {
      compositor_.state(w, bytesOf(w == next ? std::vector<uint32_t>{kActivated} : std::vector<uint32_t>{}));
      compositor_.done(w);
    }
  }
  EXPECT_EQ(listed(), (std::vector<std::string>{"C", "B", "A"}));

  // Two activated at once (two seats): the one activated last is in front.
  compositor_.state(a, bytesOf({kActivated}));
  compositor_.done(a);
  EXPECT_EQ(frontTitle(), "A");
  EXPECT_EQ(listed(), (std::vector<std::string>{"A", "C", "B"}));

  compositor_.closed(a);
  EXPECT_EQ(frontTitle(), "C");
  EXPECT_EQ(listed(), (std::vector<std::string>{"C", "B"}));
}

TEST_F(ForeignToplevelParsing, KeepsItsWindowsAfterTheManagerFinishes) {
  compositor_.open("Still here", "org.vesk.App", {kActivated});
  compositor_.finished();
  EXPECT_EQ(frontTitle(), "Still here");
  EXPECT_TRUE(source_->available());
}

}  // namespace
