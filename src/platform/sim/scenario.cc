#include "platform/sim/scenario.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "text/json_depth.h"

namespace sim {

namespace {

using nlohmann::json;

struct ParseError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const std::string& where, const std::string& what) {
  throw ParseError(where.empty() ? what : where + ": " + what);
}

void onlyKeys(const json& j, const std::string& where, std::initializer_list<const char*> keys) {
  std::set<std::string> allowed(keys.begin(), keys.end());
  for (const auto& [k, v] : j.items()) {
    if (!allowed.contains(k)) fail(where, "unknown key \"" + k + "\"");
  }
}

const json* member(const json& j, const char* key) {
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

double number(const json& v, const std::string& where) {
  if (!v.is_number()) fail(where, "expected a number");
  double d = v.get<double>();
  if (!std::isfinite(d)) fail(where, "expected a finite number");
  return d;
}

int64_t integer(const json& v, const std::string& where) {
  if (!v.is_number_integer()) fail(where, "expected an integer");
  return v.is_number_unsigned() ? static_cast<int64_t>(std::min<uint64_t>(v.get<uint64_t>(), INT64_MAX))
                                : v.get<int64_t>();
}

int32_t pidOf(const json& v, const std::string& where) {
  int64_t n = integer(v, where);
  if (n < INT32_MIN || n > INT32_MAX) fail(where, "out of range for a process id");
  return static_cast<int32_t>(n);
}

uint32_t windowNumber(const json& v, const std::string& where) {
  int64_t n = integer(v, where);
  if (n < 0 || n > UINT32_MAX) fail(where, "out of range for a window number");
  return static_cast<uint32_t>(n);
}

bool boolean(const json& v, const std::string& where) {
  if (!v.is_boolean()) fail(where, "expected true or false");
  return v.get<bool>();
}

std::string str(const json& v, const std::string& where) {
  if (!v.is_string()) fail(where, "expected a string");
  return v.get<std::string>();
}

std::vector<double> numbers(const json& v, size_t n, const std::string& where) {
  if (!v.is_array() || v.size() != n) fail(where, "expected an array of " + std::to_string(n) + " numbers");
  std::vector<double> out;
  for (const json& e : v) out.push_back(number(e, where));
  return out;
}

constexpr int kMaxTreeDepth = 1000;
constexpr size_t kMaxJsonDepth = 2 * kMaxTreeDepth + 64;

std::shared_ptr<const Node> parseNode(const json& j, const std::string& where, int depth = 0) {
  if (!j.is_object()) fail(where, "expected an object");
  if (depth > kMaxTreeDepth) fail(where, "tree deeper than 1000 levels");
  onlyKeys(j, where,
           {"role", "subrole", "title", "description", "value", "url", "length", "visible", "children", "frame",
            "focused", "fail", "delay"});
  auto n = std::make_shared<Node>();
  if (auto* v = member(j, "role")) n->role = str(*v, where + ".role");
  if (auto* v = member(j, "subrole")) n->subrole = str(*v, where + ".subrole");
  if (auto* v = member(j, "title")) n->title = str(*v, where + ".title");
  if (auto* v = member(j, "description")) n->description = str(*v, where + ".description");
  if (auto* v = member(j, "value")) {
    if (v->is_string()) {
      n->value = v->get<std::string>();
    } else if (v->is_boolean()) {
      n->value = v->get<bool>();
    } else if (v->is_number_integer()) {
      n->value = integer(*v, where + ".value");
    } else {
      n->value = AXOther{};  // delivered, but not a kind anyone reads
    }
  }
  if (auto* v = member(j, "url")) n->url = str(*v, where + ".url");
  if (auto* v = member(j, "length")) n->length = integer(*v, where + ".length");
  if (auto* v = member(j, "visible")) {
    if (v->is_array() && v->size() == 2 && (*v)[0].is_number_integer() && (*v)[1].is_number_integer()) {
      n->visible = AXRange{(*v)[0].get<int64_t>(), (*v)[1].get<int64_t>()};
    } else {
      n->visible = AXOther{};
    }
  }
  if (auto* v = member(j, "children")) {
    if (!v->is_array()) fail(where + ".children", "expected an array");
    std::vector<std::shared_ptr<const Node>> kids;
    for (size_t i = 0; i < v->size(); ++i)
      kids.push_back(parseNode((*v)[i], where + ".children[" + std::to_string(i) + "]", depth + 1));
    n->children = std::move(kids);
  }
  if (auto* v = member(j, "frame")) {
    auto f = numbers(*v, 4, where + ".frame");
    n->frame = Rect{f[0], f[1], f[2], f[3]};
  }
  if (auto* v = member(j, "focused")) n->focused = boolean(*v, where + ".focused");
  if (auto* v = member(j, "fail")) n->fail = boolean(*v, where + ".fail");
  if (auto* v = member(j, "delay")) n->delay = number(*v, where + ".delay");
  return n;
}

std::vector<TextObservation> parseOcr(const json& j, const std::string& where) {
  if (!j.is_array()) fail(where, "expected an array");
  std::vector<TextObservation> out;
  for (size_t i = 0; i < j.size(); ++i) {
    std::string w = where + "[" + std::to_string(i) + "]";
    const json& o = j[i];
    if (!o.is_object()) fail(w, "expected an object");
    onlyKeys(o, w, {"text", "box", "conf", "candidates"});
    TextObservation obs;
    if (auto* b = member(o, "box")) {
      auto v = numbers(*b, 4, w + ".box");
      obs.box = {v[0], v[1], v[2], v[3]};
    } else {
      fail(w, "missing \"box\"");
    }
    if (auto* t = member(o, "text")) {
      float conf = 0.9f;
      if (auto* c = member(o, "conf")) conf = static_cast<float>(number(*c, w + ".conf"));
      obs.candidates.push_back({str(*t, w + ".text"), conf});
    }
    if (auto* cs = member(o, "candidates")) {
      if (!cs->is_array()) fail(w + ".candidates", "expected an array");
      for (const json& c : *cs) {
        if (!c.is_object()) fail(w + ".candidates", "expected objects");
        onlyKeys(c, w + ".candidates", {"text", "conf"});
        TextCandidate cand;
        if (auto* t = member(c, "text")) cand.text = str(*t, w + ".candidates.text");
        cand.confidence = 0.9f;
        if (auto* cf = member(c, "conf")) cand.confidence = static_cast<float>(number(*cf, w + ".candidates.conf"));
        obs.candidates.push_back(std::move(cand));
      }
    }
    out.push_back(std::move(obs));
  }
  return out;
}

std::vector<Classification> parseClasses(const json& j, const std::string& where) {
  if (!j.is_array()) fail(where, "expected an array");
  std::vector<Classification> out;
  for (const json& c : j) {
    if (!c.is_object()) fail(where, "expected objects");
    onlyKeys(c, where, {"id", "conf"});
    Classification k;
    if (auto* v = member(c, "id")) k.identifier = str(*v, where + ".id");
    k.confidence = 0.9f;
    if (auto* v = member(c, "conf")) k.confidence = static_cast<float>(number(*v, where + ".conf"));
    out.push_back(std::move(k));
  }
  return out;
}

// Fields a front window and a window-list entry share.
void parseWindowBody(const json& j, const std::string& where, Window& w) {
  if (auto* v = member(j, "pid")) w.pid = pidOf(*v, where + ".pid");
  if (auto* v = member(j, "bundle")) w.bundle = str(*v, where + ".bundle");
  if (auto* v = member(j, "app")) w.app = str(*v, where + ".app");
  if (auto* v = member(j, "title")) w.title = str(*v, where + ".title");
  if (auto* v = member(j, "window"); v && !v->is_null()) w.number = windowNumber(*v, where + ".window");
  if (auto* v = member(j, "size")) {
    auto s = numbers(*v, 2, where + ".size");
    w.frame.width = s[0];
    w.frame.height = s[1];
  }
  if (auto* v = member(j, "origin")) {
    auto o = numbers(*v, 2, where + ".origin");
    w.frame.x = o[0];
    w.frame.y = o[1];
  }
  if (auto* v = member(j, "scale")) w.scale = static_cast<float>(number(*v, where + ".scale"));
  if (auto* v = member(j, "picture"); v && !v->is_null()) w.picture = str(*v, where + ".picture");
  if (auto* v = member(j, "ocr")) w.ocr = parseOcr(*v, where + ".ocr");
  if (auto* v = member(j, "classes")) w.classes = parseClasses(*v, where + ".classes");
}

std::shared_ptr<const Window> parseFront(const json& j, const std::string& where) {
  if (!j.is_object()) fail(where, "expected an object or null");
  onlyKeys(j, where,
           {"pid", "bundle", "app", "title", "window", "size", "origin", "scale", "picture", "tree", "focusedWindow",
            "axPid", "ocr", "classes"});
  if (!member(j, "pid")) fail(where, "missing \"pid\"");
  auto w = std::make_shared<Window>();
  parseWindowBody(j, where, *w);
  w->axPid = w->pid;
  if (auto* v = member(j, "axPid")) w->axPid = v->is_null() ? std::nullopt : std::optional(pidOf(*v, where + ".axPid"));
  if (auto* v = member(j, "focusedWindow")) w->focusedWindow = boolean(*v, where + ".focusedWindow");

  const json* tree = member(j, "tree");
  if (tree != nullptr && tree->is_null()) return w;  // the application reports no window
  json root = tree != nullptr ? *tree : json::object();
  if (!root.is_object()) fail(where + ".tree", "expected an object or null");
  // The window element carries the window's title and role unless the tree says otherwise.
  if (!root.contains("role")) root["role"] = "AXWindow";
  if (!root.contains("title")) root["title"] = w->title;
  w->tree = parseNode(root, where + ".tree");
  return w;
}

Step parseStep(const json& j, const std::string& where, const Step* previous) {
  if (!j.is_object()) fail(where, "expected an object");
  onlyKeys(j, where, {"at", "input", "front", "windows", "stall", "captureDelay"});
  Step s;
  const json* at = member(j, "at");
  if (at == nullptr) fail(where, "missing \"at\"");
  s.at = number(*at, where + ".at");
  if (s.at < 0) fail(where + ".at", "must not be negative");
  if (previous != nullptr && s.at < previous->at) fail(where + ".at", "steps must be in time order");
  if (previous != nullptr) {
    s.input = previous->input;
    s.front = previous->front;
    s.captureDelay = previous->captureDelay;
  }
  if (auto* v = member(j, "input")) s.input = boolean(*v, where + ".input");
  if (auto* v = member(j, "front")) s.front = v->is_null() ? nullptr : parseFront(*v, where + ".front");
  if (auto* v = member(j, "stall")) s.stall = number(*v, where + ".stall");
  if (auto* v = member(j, "captureDelay")) s.captureDelay = number(*v, where + ".captureDelay");

  if (auto* v = member(j, "windows")) {
    if (v->is_null()) {
      s.windows = std::nullopt;  // the window list is unavailable
    } else {
      if (!v->is_array()) fail(where + ".windows", "expected an array or null");
      std::vector<WindowInfo> list;
      for (size_t i = 0; i < v->size(); ++i) {
        std::string w = where + ".windows[" + std::to_string(i) + "]";
        const json& e = (*v)[i];
        if (!e.is_object()) fail(w, "expected an object");
        onlyKeys(e, w, {"pid", "layer", "size", "window", "title", "origin", "scale", "picture", "ocr", "classes"});
        auto win = std::make_shared<Window>();
        parseWindowBody(e, w, *win);
        WindowInfo info;
        if (member(e, "pid")) info.ownerPid = win->pid;
        info.layer = 0;
        if (auto* l = member(e, "layer"))
          info.layer = l->is_null() ? std::nullopt : std::optional(integer(*l, w + ".layer"));
        if (member(e, "size")) {
          info.width = win->frame.width;
          info.height = win->frame.height;
        }
        info.number = win->number;
        if (member(e, "title")) info.name = win->title;
        list.push_back(std::move(info));
        if (win->number) s.others.push_back(std::move(win));
      }
      s.windows = std::move(list);
    }
  } else {
    // The front window alone, as the window server would list it.
    std::vector<WindowInfo> list;
    if (s.front) {
      WindowInfo info;
      info.ownerPid = s.front->pid;
      info.layer = 0;
      info.width = s.front->frame.width;
      info.height = s.front->frame.height;
      info.number = s.front->number;
      info.name = s.front->title;
      list.push_back(std::move(info));
    }
    s.windows = std::move(list);
  }
  return s;
}

Scenario parse(const json& j) {
  if (!j.is_object()) fail("", "a scenario is a JSON object");
  onlyKeys(j, "", {"start", "ax", "screen", "end", "captureDelay", "steps", "files"});
  Scenario sc;
  if (auto* v = member(j, "start")) sc.start = number(*v, "start");
  if (auto* v = member(j, "ax")) sc.ax = boolean(*v, "ax");
  if (auto* v = member(j, "screen")) sc.screen = boolean(*v, "screen");
  double captureDelay = 0;
  if (auto* v = member(j, "captureDelay")) captureDelay = number(*v, "captureDelay");
  if (auto* v = member(j, "steps")) {
    if (!v->is_array()) fail("steps", "expected an array");
    for (size_t i = 0; i < v->size(); ++i) {
      const Step* previous = sc.steps.empty() ? nullptr : &sc.steps.back();
      Step s = parseStep((*v)[i], "steps[" + std::to_string(i) + "]", previous);
      if (previous == nullptr && !(*v)[i].contains("captureDelay")) s.captureDelay = captureDelay;
      sc.steps.push_back(std::move(s));
    }
  }
  sc.end = (sc.steps.empty() ? 0 : sc.steps.back().at) + 5;
  if (auto* v = member(j, "end")) sc.end = number(*v, "end");
  if (auto* v = member(j, "files")) {
    if (!v->is_object()) fail("files", "expected an object");
    for (const auto& [path, f] : v->items()) {
      std::string w = "files[\"" + path + "\"]";
      if (!f.is_object()) fail(w, "expected an object");
      onlyKeys(f, w, {"picture", "size", "ocr", "classes"});
      ImageFile file;
      file.picture = path;
      file.width = 1440;
      file.height = 900;
      if (auto* p = member(f, "picture")) file.picture = str(*p, w + ".picture");
      if (auto* s = member(f, "size")) {
        auto n = numbers(*s, 2, w + ".size");
        if (n[0] < 1 || n[1] < 1 || n[0] > 20000 || n[1] > 20000) fail(w + ".size", "out of range");
        file.width = static_cast<int32_t>(n[0]);
        file.height = static_cast<int32_t>(n[1]);
      }
      if (auto* o = member(f, "ocr")) file.ocr = parseOcr(*o, w + ".ocr");
      if (auto* c = member(f, "classes")) file.classes = parseClasses(*c, w + ".classes");
      sc.files[path] = std::move(file);
    }
  }
  return sc;
}

}  // namespace

std::optional<Scenario> parseScenario(const nlohmann::json& j, std::string* error) {
  try {
    return parse(j);
  } catch (const std::exception& e) {
    if (error != nullptr) *error = e.what();
    return std::nullopt;
  }
}

std::optional<Scenario> parseScenarioText(std::string_view text, std::string* error) {
  // Room for the deepest tree a scenario may hold (two levels a node), and no more.
  if (::text::nestsDeeperThan(text, kMaxJsonDepth, /*comments=*/true)) {
    if (error != nullptr) *error = "JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
    return std::nullopt;
  }
  json j = json::parse(text.begin(), text.end(), nullptr, false, /*ignore_comments=*/true);
  if (j.is_discarded()) {
    if (error != nullptr) *error = "not valid JSON";
    return std::nullopt;
  }
  return parseScenario(j, error);
}

std::optional<Scenario> loadScenario(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error != nullptr) *error = path + ": cannot open";
    return std::nullopt;
  }
  std::ostringstream buf;
  buf << in.rdbuf();
  std::string reason;
  auto sc = parseScenarioText(buf.str(), &reason);
  if (!sc && error != nullptr) *error = path + ": " + reason;
  return sc;
}

Scenario scenarioFromJson(const nlohmann::json& j) {
  std::string error;
  auto sc = parseScenario(j, &error);
  if (!sc) throw std::invalid_argument(error);
  return std::move(*sc);
}

}  // namespace sim
