#include "platform/sim/sim.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <set>
#include <thread>
#include <unordered_map>

#include "platform/basic/basic.h"
#include "text/text.h"

namespace sim {

// ---- Clock -----------------------------------------------------------------

SimClock::SimClock(double start, double endAfter) : start_(start), end_(endAfter) {}

double SimClock::now() {
  std::lock_guard<std::mutex> lock(mu_);
  return start_ + elapsed_;
}

double SimClock::elapsed() {
  std::lock_guard<std::mutex> lock(mu_);
  return elapsed_;
}

void SimClock::advance(double seconds) {
  std::function<void()> call;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (seconds > 0 && std::isfinite(seconds)) elapsed_ += seconds;
    if (!ended_ && onEnd_ && elapsed_ >= end_) {
      ended_ = true;
      call = onEnd_;
    }
  }
  if (call) call();  // outside the lock: the request may read the clock
}

void SimClock::onEnd(std::function<void()> requestShutdown) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    onEnd_ = std::move(requestShutdown);
  }
  advance(0);  // already past the end: ask at once
}

// ---- Shared state ----------------------------------------------------------

namespace {

std::atomic<int64_t> gLiveElements{0};

struct SimElement : AXObject {
  enum class Kind { kSystem, kApp, kNode };
  SimElement(Kind k, int32_t p, std::shared_ptr<const Node> n) : kind(k), pid(p), node(std::move(n)) {
    gLiveElements.fetch_add(1, std::memory_order_relaxed);
  }
  ~SimElement() override { gLiveElements.fetch_sub(1, std::memory_order_relaxed); }
  Kind kind;
  int32_t pid;
  std::shared_ptr<const Node> node;
};

const SimElement* asSim(const AXElement& e) { return dynamic_cast<const SimElement*>(e.get()); }

AXElement nodeElement(int32_t pid, std::shared_ptr<const Node> node) {
  return std::make_shared<SimElement>(SimElement::Kind::kNode, pid, std::move(node));
}

uint64_t fnv(const void* data, size_t n, uint64_t h = 1469598103934665603ull) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// Eight bytes a step: long scenarios hash a picture on every capture, and a
// byte-wise loop dominated their run time under the thread sanitizer.
uint64_t imageHash(const Image& image) {
  uint64_t h = fnv(&image.width, sizeof image.width);
  h = fnv(&image.height, sizeof image.height, h);
  const uint8_t* p = image.rgba.data();
  const size_t n = image.rgba.size(), whole = n - n % 8;
  for (size_t i = 0; i < whole; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    h = (h ^ word) * 0x100000001b3ull;
    h ^= h >> 29;
  }
  return fnv(p + whole, n - whole, h);
}

uint64_t splitmix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

// Depth first in document order, on a stack of its own: a tree of any depth.
std::shared_ptr<const Node> findFocused(const std::shared_ptr<const Node>& root) {
  std::vector<const std::shared_ptr<const Node>*> stack{&root};
  while (!stack.empty()) {
    const std::shared_ptr<const Node>& n = *stack.back();
    stack.pop_back();
    if (!n) continue;
    if (n->focused) return n;
    if (n->children) {
      for (auto it = n->children->rbegin(); it != n->children->rend(); ++it) stack.push_back(&*it);
    }
  }
  return nullptr;
}

}  // namespace

struct Sim::State {
  explicit State(Scenario s) : sc(std::move(s)), clock(sc.start, sc.end) {}

  Scenario sc;
  SimClock clock;

  // What a recogniser says about an image it is shown.
  struct Text {
    std::vector<TextObservation> ocr;
    std::vector<Classification> classes;
  };

  mutable std::mutex mu;  // guards everything below
  Counts counts;
  std::vector<SetCall> sets;
  std::set<size_t> stalled;
  std::unordered_map<uint64_t, Text> byImage;

  // The step in force at `elapsed`; -1 before the first.
  int64_t stepIndex(double elapsed) const {
    int64_t idx = -1;
    for (size_t i = 0; i < sc.steps.size() && sc.steps[i].at <= elapsed; ++i) idx = static_cast<int64_t>(i);
    return idx;
  }
  const Step* current() {
    int64_t i = stepIndex(clock.elapsed());
    return i < 0 ? nullptr : &sc.steps[static_cast<size_t>(i)];
  }
  std::shared_ptr<const Window> front() {
    const Step* s = current();
    return s ? s->front : nullptr;
  }
  // The window the capture service knows by this number right now.
  std::shared_ptr<const Window> windowNumbered(uint32_t number) {
    const Step* s = current();
    if (s == nullptr) return nullptr;
    if (s->front && s->front->number == number) return s->front;
    for (const auto& w : s->others) {
      if (w->number == number) return w;
    }
    return nullptr;
  }

  // Blocks the first desktop request of a step that says so, in real time.
  void maybeStall() {
    int64_t i = stepIndex(clock.elapsed());
    if (i < 0) return;
    double seconds = sc.steps[static_cast<size_t>(i)].stall;
    if (seconds <= 0) return;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (!stalled.insert(static_cast<size_t>(i)).second) return;
    }
    // Named while it stalls, so a test can tell this sleep from any other thread's.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    pthread_setname_np(pthread_self(), "sim-stall");
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    pthread_setname_np(pthread_self(), name);
  }

  void remember(const Image& image, Text text) {
    uint64_t h = imageHash(image);
    std::lock_guard<std::mutex> lock(mu);
    if (byImage.size() > 4096) byImage.clear();
    byImage[h] = std::move(text);
  }
  std::optional<Text> recall(const Image& image) {
    uint64_t h = imageHash(image);
    std::lock_guard<std::mutex> lock(mu);
    auto it = byImage.find(h);
    if (it == byImage.end()) return std::nullopt;
    return it->second;
  }
};

namespace {

using State = Sim::State;

class SimDesktop : public Desktop {
 public:
  explicit SimDesktop(std::shared_ptr<State> s) : s_(std::move(s)) {}

  int32_t frontmostPid() override {
    s_->maybeStall();
    auto f = s_->front();
    return f ? f->pid : 0;
  }

  std::optional<RunningApp> application(int32_t pid) override {
    s_->maybeStall();
    // Any application met so far is still running; the latest description wins.
    int64_t i = s_->stepIndex(s_->clock.elapsed());
    for (; i >= 0; --i) {
      const auto& f = s_->sc.steps[static_cast<size_t>(i)].front;
      if (f && f->pid == pid) return RunningApp{f->app, f->bundle};
    }
    return std::nullopt;
  }

  std::optional<std::vector<WindowInfo>> windowList() override {
    s_->maybeStall();
    const Step* s = s_->current();
    if (s == nullptr) return std::vector<WindowInfo>{};
    return s->windows;
  }

  double secondsSinceLastInput() override {
    s_->maybeStall();
    double now = s_->clock.elapsed();
    int64_t i = s_->stepIndex(now);
    if (i < 0) return 0;
    const auto& steps = s_->sc.steps;
    if (steps[static_cast<size_t>(i)].input) return 0;
    // Idle since the end of the last step with input (or since the start).
    double lastInput = 0;
    for (int64_t k = i; k >= 0; --k) {
      if (steps[static_cast<size_t>(k)].input) {
        lastInput = steps[static_cast<size_t>(k) + 1].at;
        break;
      }
    }
    return std::max(0.0, now - lastInput);
  }

  bool screenCaptureAllowed() override {
    s_->maybeStall();
    return s_->sc.screen;
  }

 private:
  std::shared_ptr<State> s_;
};

class SimAccessibility : public Accessibility {
 public:
  explicit SimAccessibility(std::shared_ptr<State> s) : s_(std::move(s)) {}

  bool trusted() override { return s_->sc.ax; }
  AXElement systemWide() override { return std::make_shared<SimElement>(SimElement::Kind::kSystem, 0, nullptr); }
  AXElement application(int32_t pid) override {
    return std::make_shared<SimElement>(SimElement::Kind::kApp, pid, nullptr);
  }
  int32_t pid(const AXElement& e) override {
    const SimElement* se = asSim(e);
    return se ? se->pid : 0;
  }
  void setMessagingTimeout(const AXElement&, float) override {}

  AXValue copy(const AXElement& e, const std::string& attribute) override {
    const SimElement* se = asSim(e);
    if (se == nullptr || !s_->sc.ax) return {};
    switch (se->kind) {
      case SimElement::Kind::kSystem: {
        auto f = s_->front();
        if (attribute == "AXFocusedApplication" && f && f->axPid) return application(*f->axPid);
        return {};
      }
      case SimElement::Kind::kApp: {
        auto f = s_->front();
        if (!f || f->pid != se->pid || !f->tree) return {};
        if (attribute == "AXFocusedWindow" && f->focusedWindow) return nodeElement(se->pid, f->tree);
        if (attribute == "AXMainWindow") return nodeElement(se->pid, f->tree);
        if (attribute == "AXFocusedUIElement") {
          if (auto n = findFocused(f->tree)) return nodeElement(se->pid, n);
        }
        return {};
      }
      case SimElement::Kind::kNode:
        if (se->node->fail) return {};
        return attributeOf(*se, attribute);
    }
    return {};
  }

  std::optional<std::vector<AXValue>> copyMultiple(const AXElement& e,
                                                   const std::vector<std::string>& attributes) override {
    const SimElement* se = asSim(e);
    if (se == nullptr || se->kind != SimElement::Kind::kNode || !s_->sc.ax) return std::nullopt;
    if (se->node->delay > 0) s_->clock.advance(se->node->delay);
    if (se->node->fail) return std::nullopt;
    std::vector<AXValue> out;
    out.reserve(attributes.size());
    for (const std::string& a : attributes) {
      AXValue v = attributeOf(*se, a);
      if (std::holds_alternative<std::monostate>(v)) v = AXOther{};
      out.push_back(std::move(v));
    }
    return out;
  }

  AXValue copyParameterized(const AXElement& e, const std::string& attribute, const AXValue& parameter) override {
    const SimElement* se = asSim(e);
    if (se == nullptr || se->kind != SimElement::Kind::kNode || se->node->fail) return {};
    const auto* range = std::get_if<AXRange>(&parameter);
    const auto* value = std::get_if<std::string>(&se->node->value);
    if (attribute != "AXStringForRange" || range == nullptr || value == nullptr) return {};
    if (range->location < 0 || range->length < 0) return {};
    std::vector<std::string> chars = text::characters(*value);
    auto from = std::min<size_t>(static_cast<size_t>(range->location), chars.size());
    auto to = std::min<size_t>(from + static_cast<size_t>(std::min<int64_t>(range->length, INT32_MAX)), chars.size());
    std::string out;
    for (size_t i = from; i < to; ++i) out += chars[i];
    return out;
  }

  void setBool(const AXElement& e, const std::string& attribute, bool value) override {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->sets.push_back({pid(e), attribute, value});
  }

 private:
  static AXValue attributeOf(const SimElement& se, const std::string& a) {
    const Node& n = *se.node;
    auto opt = [](const std::optional<std::string>& s) -> AXValue {
      if (s) return *s;
      return {};
    };
    if (a == "AXRole") return opt(n.role);
    if (a == "AXSubrole") return opt(n.subrole);
    if (a == "AXTitle") return opt(n.title);
    if (a == "AXDescription") return opt(n.description);
    if (a == "AXValue") return n.value;
    if (a == "AXURL") {
      if (n.url) return AXURL{*n.url};
      return {};
    }
    if (a == "AXNumberOfCharacters") {
      if (n.length) return *n.length;
      return {};
    }
    if (a == "AXVisibleCharacterRange") return n.visible;
    if (a == "AXFrame") {
      if (n.frame) return *n.frame;
      return {};
    }
    if (a == "AXChildren") {
      if (!n.children) return {};
      std::vector<AXElement> kids;
      kids.reserve(n.children->size());
      for (const auto& c : *n.children) kids.push_back(nodeElement(se.pid, c));
      return kids;
    }
    return {};
  }

  std::shared_ptr<State> s_;
};

class SimCapture : public ScreenCapture {
 public:
  explicit SimCapture(std::shared_ptr<State> s) : s_(std::move(s)) {}

  std::optional<ShareableContent> shareableContent() override {
    {
      std::lock_guard<std::mutex> lock(s_->mu);
      ++s_->counts.snapshots;
    }
    if (!s_->sc.screen) return std::nullopt;
    ShareableContent content;
    const Step* s = s_->current();
    if (s == nullptr) return content;
    if (s->front && s->front->number) content.windows.push_back({*s->front->number, s->front->frame});
    for (const auto& w : s->others) {
      if (s->front && s->front->number == w->number) continue;
      content.windows.push_back({*w->number, w->frame});
    }
    return content;
  }

  std::optional<ContentFilter> filter(const ShareableWindow& window) override {
    {
      std::lock_guard<std::mutex> lock(s_->mu);
      ++s_->counts.filters;
    }
    ContentFilter f;
    f.windowID = window.id;
    f.contentRect = {0, 0, window.frame.width, window.frame.height};
    auto w = s_->windowNumbered(window.id);
    f.pointPixelScale = w ? w->scale : 1.0f;
    return f;
  }

  std::optional<Image> screenshot(const ContentFilter& filter, int32_t width, int32_t height) override {
    const Step* s = s_->current();
    auto w = s_->windowNumbered(filter.windowID);
    {
      std::lock_guard<std::mutex> lock(s_->mu);
      ++s_->counts.screenshots;
    }
    if (s != nullptr && s->captureDelay > 0) s_->clock.advance(s->captureDelay);
    if (!s_->sc.screen || !w || !w->picture || width < 1 || height < 1) return std::nullopt;
    if (static_cast<int64_t>(width) * height > (int64_t{1} << 28)) return std::nullopt;
    Image image = Sim::picture(*w->picture, width, height);
    s_->remember(image, {w->ocr, w->classes});
    return image;
  }

  // The part as the window's own picture cut down, read as the text inside it:
  // the observations whose centre lies in the part, their boxes in its coordinates.
  std::optional<Image> screenshotPart(const ContentFilter& filter, const Rect& part, int32_t width,
                                      int32_t height) override {
    std::optional<Image> image = ScreenCapture::screenshotPart(filter, part, width, height);
    auto w = s_->windowNumbered(filter.windowID);
    if (!image || !w) return image;
    const Rect& whole = filter.contentRect;
    const double left = part.x / whole.width, right = (part.x + part.width) / whole.width;
    const double top = 1.0 - part.y / whole.height, bottom = 1.0 - (part.y + part.height) / whole.height;
    std::vector<TextObservation> inside;
    for (TextObservation o : w->ocr) {
      const double cx = o.box.x + o.box.width / 2, cy = o.box.y + o.box.height / 2;
      if (cx < left || cx >= right || cy < bottom || cy >= top) continue;
      o.box = {(o.box.x - left) / (right - left), (o.box.y - bottom) / (top - bottom), o.box.width / (right - left),
               o.box.height / (top - bottom)};
      inside.push_back(std::move(o));
    }
    s_->remember(*image, {std::move(inside), {}});
    return image;
  }

 private:
  std::shared_ptr<State> s_;
};

class SimRecognizer : public TextRecognizer {
 public:
  explicit SimRecognizer(std::shared_ptr<State> s) : s_(std::move(s)) {}

  Recognition recognize(const Image& image, bool classify) override {
    {
      std::lock_guard<std::mutex> lock(s_->mu);
      ++s_->counts.recognitions;
    }
    Recognition r;
    if (auto known = s_->recall(image)) {
      r.text = std::move(known->ocr);
      if (classify) r.classes = std::move(known->classes);
    } else if (auto f = s_->front()) {
      r.text = f->ocr;  // an image the sim did not make: answer for the window in front
      if (classify) r.classes = f->classes;
    }
    return r;
  }

 private:
  std::shared_ptr<State> s_;
};

class SimImageFiles : public ImageFiles {
 public:
  explicit SimImageFiles(std::shared_ptr<State> s) : s_(std::move(s)) {}

  std::optional<Image> firstImage(const std::string& path) override {
    auto it = s_->sc.files.find(path);
    if (it == s_->sc.files.end()) return std::nullopt;
    const ImageFile& f = it->second;
    Image image = Sim::picture(f.picture, f.width, f.height);
    s_->remember(image, {f.ocr, f.classes});
    return image;
  }

  std::optional<Image> scaled(const Image& image, int32_t width, int32_t height) override {
    if (width < 1 || height < 1 || image.width < 1 || image.height < 1) return std::nullopt;
    if (static_cast<int64_t>(width) * height > (int64_t{1} << 28)) return std::nullopt;
    Image out;
    out.width = width;
    out.height = height;
    out.rgba.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    for (int32_t y = 0; y < height; ++y) {
      size_t sy = static_cast<size_t>(static_cast<int64_t>(y) * image.height / height);
      for (int32_t x = 0; x < width; ++x) {
        size_t sx = static_cast<size_t>(static_cast<int64_t>(x) * image.width / width);
        const uint8_t* src = &image.rgba[(sy * static_cast<size_t>(image.width) + sx) * 4];
        std::copy(src, src + 4, &out.rgba[(static_cast<size_t>(y) * static_cast<size_t>(width) + x) * 4]);
      }
    }
    // The copy reads like its source.
    if (auto known = s_->recall(image)) s_->remember(out, std::move(*known));
    return out;
  }

 private:
  std::shared_ptr<State> s_;
};

}  // namespace

// ---- Sim -------------------------------------------------------------------

struct Sim::Parts {
  explicit Parts(const std::shared_ptr<State>& s) : desktop(s), ax(s), capture(s), recognizer(s), images(s) {}
  SimDesktop desktop;
  SimAccessibility ax;
  SimCapture capture;
  SimRecognizer recognizer;
  SimImageFiles images;
};

Sim::Sim(Scenario scenario)
    : state_(std::make_shared<State>(std::move(scenario))), parts_(std::make_unique<Parts>(state_)) {}

Sim::~Sim() = default;

SimClock& Sim::clock() { return state_->clock; }
Desktop& Sim::desktop() { return parts_->desktop; }
Accessibility& Sim::accessibility() { return parts_->ax; }
ScreenCapture& Sim::capture() { return parts_->capture; }
TextRecognizer& Sim::recognizer() { return parts_->recognizer; }
ImageFiles& Sim::images() { return parts_->images; }

Platform Sim::platform(LanguageModel& model, NameTagger& names) {
  SimClock* clock = &state_->clock;
  // The figures are this process's own: a simulated desktop does not change what the tool costs.
  static SystemProcessFigures process;
  return Platform{
      parts_->desktop, parts_->ax,
      parts_->capture, parts_->recognizer,
      parts_->images,  state_->clock,
      model,           names,
      process,         [clock](std::function<void()> requestShutdown) { clock->onEnd(std::move(requestShutdown)); }};
}

const Scenario& Sim::scenario() const { return state_->sc; }

Counts Sim::counts() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->counts;
}

std::vector<SetCall> Sim::setCalls() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->sets;
}

int64_t Sim::liveElements() { return gLiveElements.load(std::memory_order_relaxed); }

Image Sim::picture(const std::string& token, int32_t width, int32_t height) {
  Image image;
  if (width < 1 || height < 1) return image;
  image.width = width;
  image.height = height;
  image.rgba.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  // An 8 x 8 grid of blocks whose colours come from the token: equal tokens give
  // equal pictures at every size, different tokens very different ones.
  const uint64_t seed = fnv(token.data(), token.size());
  uint8_t colours[64][3];
  for (uint64_t b = 0; b < 64; ++b) {
    uint64_t r = splitmix(seed ^ (b * 0x100000001b3ull));
    colours[b][0] = static_cast<uint8_t>(r);
    colours[b][1] = static_cast<uint8_t>(r >> 8);
    colours[b][2] = static_cast<uint8_t>(r >> 16);
  }
  // Rows in one band of blocks are equal: each band's first row is drawn and copied down.
  const size_t rowBytes = static_cast<size_t>(width) * 4;
  uint8_t* const base = image.rgba.data();
  int64_t drawnBand = -1;
  for (int32_t y = 0; y < height; ++y) {
    int64_t by = static_cast<int64_t>(y) * 8 / height;
    uint8_t* row = base + static_cast<size_t>(y) * rowBytes;
    if (by == drawnBand) {
      std::memcpy(row, row - rowBytes, rowBytes);
      continue;
    }
    drawnBand = by;
    uint8_t* p = row;
    for (int32_t x = 0; x < width; ++x) {
      int64_t bx = static_cast<int64_t>(x) * 8 / width;
      const uint8_t* c = colours[by * 8 + bx];
      *p++ = c[0];
      *p++ = c[1];
      *p++ = c[2];
      *p++ = 255;
    }
  }
  return image;
}

}  // namespace sim
