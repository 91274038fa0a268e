// sway's tree as its IPC answers it, and the IPC's framing, against a stand-in socket.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "platform/linux/wayland/factories.h"
#include "platform/linux/wayland/sway_ipc.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;
using wayland::parseSwayTree;
using wayland::Toplevel;

json fixture(const std::string& name) {
  std::ifstream in(std::string(VESK_SOURCE_DIR) + "/tests/fixtures/sway/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return json::parse(s.str());
}

std::string titles(const std::vector<Toplevel>& list) {
  std::string out;
  for (const Toplevel& t : list) out += (out.empty() ? "" : ",") + t.title;
  return out;
}

// Taken from a headless sway 1.7: two native GTK windows tiled side by side and
// an XWayland window floating over them, focused.
TEST(SwayTree, RealTreeWithXWayland) {
  const auto list = parseSwayTree(fixture("two_native_one_xwayland.json"));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(titles(list), "Xterm Gamma,Mail Beta,Notes Alpha");

  const Toplevel& x = list[0];
  EXPECT_TRUE(x.focused);
  EXPECT_EQ(x.pid, 19719);
  EXPECT_EQ(x.appId, "Wld-gtk.py");  // WM_CLASS class: XWayland windows have no app_id
  EXPECT_EQ(x.x11Window, std::optional<uint32_t>(4194307));
  EXPECT_EQ(x.id, std::optional<uint64_t>(7));
  EXPECT_EQ(x.rect, (Rect{346, 250, 587, 300}));  // the surface inside the border

  const Toplevel& n = list[1];
  EXPECT_FALSE(n.focused);
  EXPECT_EQ(n.pid, 19579);
  EXPECT_EQ(n.appId, "wld-gtk.py");
  EXPECT_EQ(n.x11Window, std::nullopt);
  EXPECT_EQ(n.id, std::optional<uint64_t>(6));
  EXPECT_EQ(n.rect, (Rect{642, 25, 636, 773}));
}

json view(int id, const std::string& title, bool visible, bool focused = false, const char* type = "con") {
  return {{"id", id},
          {"type", type},
          {"name", title},
          {"pid", 1000 + id},
          {"app_id", "app" + std::to_string(id)},
          {"visible", visible},
          {"focused", focused},
          {"rect", {{"x", 10 * id}, {"y", 0}, {"width", 300}, {"height", 200}}},
          {"nodes", json::array()},
          {"floating_nodes", json::array()}};
}

json container(int id, const char* type, std::vector<json> nodes, std::vector<int> focus,
               std::vector<json> floating = {}, const char* name = "") {
  return {{"id", id}, {"type", type}, {"name", name}, {"nodes", nodes}, {"floating_nodes", floating}, {"focus", focus}};
}

TEST(SwayTree, OrderAndVisibility) {
  struct Case {
    const char* what;
    json tree;
    const char* want;
  };
  const Case cases[] = {
      {"focus order within a split, focused first",
       container(
           1, "root",
           {container(3, "output",
                      {container(4, "workspace", {view(10, "a", true), view(11, "b", true), view(12, "c", true, true)},
                                 {11, 12, 10})},
                      {4}, {}, "HEADLESS-1")},
           {3}),
       "c,b,a"},
      {"tabbed: the hidden tabs are left out",
       container(1, "root",
                 {container(3, "output",
                            {container(4, "workspace",
                                       {container(20, "con", {view(21, "tab1", false), view(22, "tab2", true, true)},
                                                  {22, 21}),
                                        view(23, "beside", true)},
                                       {20, 23})},
                            {4}, {}, "HEADLESS-1")},
                 {3}),
       "tab2,beside"},
      {"floating above tiled even when the tiled one was focused later",
       container(1, "root",
                 {container(3, "output",
                            {container(4, "workspace", {view(30, "tiled", true)}, {30, 31},
                                       {view(31, "float", true, false, "floating_con")})},
                            {4}, {}, "HEADLESS-1")},
                 {3}),
       "float,tiled"},
      {"scratchpad and a second output",
       container(
           1, "root",
           {container(
                2, "output",
                {container(5, "workspace", {}, {}, {view(40, "scratch", true, false, "floating_con")}, "__i3_scratch")},
                {5}, {}, "__i3"),
            container(3, "output", {container(4, "workspace", {view(41, "left", true, true)}, {41})}, {4}, {}, "DP-1"),
            container(6, "output", {container(7, "workspace", {view(42, "right", true)}, {42})}, {7}, {}, "DP-2")},
           {3, 6}),
       "left,right"},
      {"nothing focused (an empty workspace has focus)",
       container(1, "root", {container(3, "output", {container(4, "workspace", {view(50, "x", true)}, {50})}, {4})},
                 {3}),
       "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(titles(parseSwayTree(c.tree)), c.want);
  }
}

TEST(SwayTree, ForeignShapesGiveWhatTheyCan) {
  json odd = view(60, "odd", true, true);
  odd["pid"] = -5;
  odd["app_id"] = nullptr;
  odd["window"] = 1.5;
  odd["rect"] = "wide";
  odd["window_properties"] = {{"class", 7}, {"instance", "inst"}};
  const json cases[] = {
      json(),
      json::array({1, 2}),
      json("root"),
      json{{"nodes", "not a list"}},
      json{{"nodes", json::array({nullptr, 3, json::array()})}, {"focus", "x"}},
      container(1, "root", {odd}, {60}),
  };
  for (const json& tree : cases) {
    SCOPED_TRACE(tree.dump());
    const auto list = parseSwayTree(tree);
    if (list.empty()) continue;
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].pid, 0);
    EXPECT_EQ(list[0].appId, "inst");
    EXPECT_EQ(list[0].rect, std::nullopt);
    EXPECT_EQ(list[0].x11Window, std::nullopt);
  }
  // A nesting deeper than any real tree stops rather than running the stack down.
  json deep = view(70, "deep", true);
  for (int i = 0; i < 200; ++i) deep = container(i, "con", {deep}, {});
  EXPECT_TRUE(parseSwayTree(deep).empty());
}

TEST(SwayIpc, Framing) {
  const std::string f = wayland::swayFrame(wayland::kSwayGetTree, "");
  ASSERT_EQ(f.size(), 14u);
  EXPECT_EQ(f.substr(0, 6), "i3-ipc");
  uint32_t length = 1, type = 0;
  std::memcpy(&length, f.data() + 6, 4);
  std::memcpy(&type, f.data() + 10, 4);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(type, 4u);
  EXPECT_EQ(wayland::swayFrame(7, "ab").substr(14), "ab");
}

// A stand-in for sway's socket: per connection, answers each request as `answer` says.
class FakeSway {
 public:
  enum class Mode { kAnswer, kSilent, kCloseAfterOne, kWrongMagic };
  FakeSway(const std::string& path, Mode mode) : mode_(mode) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(fd_, 4), 0);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeSway() {
    // Ends the connection being served as well as the listening socket.
    if (const int c = client_.load(); c >= 0) shutdown(c, SHUT_RDWR);
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  int connections() const { return connections_; }

 private:
  void serve() {
    for (;;) {
      const int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      client_ = c;
      ++connections_;
      for (;;) {
        char header[14];
        if (recv(c, header, sizeof header, MSG_WAITALL) != 14) break;
        uint32_t type = 0;
        std::memcpy(&type, header + 10, 4);
        if (mode_ == Mode::kSilent) continue;
        std::string frame = wayland::swayFrame(type, R"({"id":1,"type":"root","nodes":[]})");
        if (mode_ == Mode::kWrongMagic) frame[0] = 'x';
        send(c, frame.data(), frame.size(), MSG_NOSIGNAL);
        if (mode_ == Mode::kCloseAfterOne) break;
      }
      client_ = -1;
      close(c);
    }
  }
  Mode mode_;
  int fd_ = -1;
  std::atomic<int> connections_{0};
  std::atomic<int> client_{-1};
  std::thread thread_;
};

TEST(SwayIpc, AnswersTimesOutAndReconnects) {
  testsupport::TempDir dir;
  struct Case {
    const char* what;
    FakeSway::Mode mode;
    bool answered;
    int connectionsAfterTwo;  // connections the server saw after two requests
  };
  const Case cases[] = {
      {"answers on one connection", FakeSway::Mode::kAnswer, true, 1},
      {"a server that closes is reached again", FakeSway::Mode::kCloseAfterOne, true, 2},
      {"silence ends the request", FakeSway::Mode::kSilent, false, 2},
      {"a stream out of step is dropped", FakeSway::Mode::kWrongMagic, false, 2},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.path() + "/sway" + std::to_string(n++) + ".sock";
    FakeSway server(path, c.mode);
    wayland::SwayIpc ipc(path, 100);
    for (int i = 0; i < 2; ++i) {
      auto reply = ipc.request(wayland::kSwayGetTree);
      EXPECT_EQ(reply.has_value(), c.answered);
      if (reply) {
        EXPECT_EQ(json::parse(*reply)["type"], "root");
      }
    }
    // The server counts a connection when it accepts it: wait for the second one to land.
    for (int i = 0; i < 200 && server.connections() < c.connectionsAfterTwo; ++i) usleep(5000);
    EXPECT_EQ(server.connections(), c.connectionsAfterTwo);
  }
  wayland::SwayIpc none(dir.path() + "/missing.sock");
  EXPECT_FALSE(none.request(wayland::kSwayGetTree));
  EXPECT_FALSE(none.connected());
}

// The source is made only where sway answers, and stays down after a failed
// request (the session makes a new one on its back-off).
TEST(SwaySource, MadeWhereSwayAnswersAndDownAfterAFailure) {
  testsupport::TempDir dir;
  const std::string path = dir.path() + "/sway.sock";
  const char* before = std::getenv("SWAYSOCK");
  const std::string saved = before ? before : "";

  unsetenv("SWAYSOCK");
  EXPECT_FALSE(wayland::makeSwaySource()) << "no $SWAYSOCK";
  setenv("SWAYSOCK", path.c_str(), 1);
  EXPECT_FALSE(wayland::makeSwaySource()) << "nothing listens";
  {
    auto server = std::make_unique<FakeSway>(path, FakeSway::Mode::kAnswer);
    auto source = wayland::makeSwaySource();
    ASSERT_TRUE(source);
    EXPECT_EQ(source->name(), "sway");
    EXPECT_TRUE(source->available());
    auto list = source->toplevels();
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->empty());
    server.reset();
    unlink(path.c_str());
    EXPECT_FALSE(source->toplevels());
    EXPECT_FALSE(source->available());
    EXPECT_FALSE(source->front());
  }
  if (before) {
    setenv("SWAYSOCK", saved.c_str(), 1);
  } else {
    unsetenv("SWAYSOCK");
  }
}

}  // namespace
