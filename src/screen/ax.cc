#include "screen/ax.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/browsers.h"
#include "privacy/privacy.h"
#include "screen/url.h"
#include "text/text.h"

namespace AX {

namespace {

const std::unordered_set<std::string>& textRoles() {
  static const std::unordered_set<std::string> s{"AXStaticText", "AXTextArea", "AXTextField", "AXComboBox",
                                                 "AXSearchField"};
  return s;
}
// A childless element of these roles reads as its title.
const std::unordered_set<std::string>& titleRoles() {
  static const std::unordered_set<std::string> s{"AXLink", "AXCell", "AXHeading", "AXRow", "AXTab", "AXRadioButton"};
  return s;
}
// Passed over together with everything below them.
const std::unordered_set<std::string>& skipRoles() {
  static const std::unordered_set<std::string> s{"AXMenuBar",  "AXScrollBar", "AXMenu",
                                                 "AXSplitter", "AXGrowArea",  "AXRuler"};
  return s;
}
// Their labels go to the extractors only, never into lines.
const std::unordered_set<std::string>& controlRoles() {
  static const std::unordered_set<std::string> s{"AXButton", "AXMenuButton", "AXPopUpButton"};
  return s;
}
// Fetched for every element in one request, in this order.
const std::vector<std::string>& batch() {
  static const std::vector<std::string> b{"AXRole", "AXSubrole", "AXTitle", "AXDescription", "AXChildren"};
  return b;
}

constexpr const char* kSecureField = "AXSecureTextField";
constexpr const char* kWebArea = "AXWebArea";
constexpr int64_t kMaxDepth = 60;
constexpr size_t kMaxXNodes = 1500;
constexpr int64_t kXNodeChars = 1200;
constexpr int64_t kMaxLabelChars = 60;
constexpr int64_t kMaxBadgeChars = 23;
constexpr int64_t kLongText = 4000;
constexpr int64_t kVisibleChars = 6000;
constexpr int64_t kTailChars = 4000;

// Words a container's name may have to count as the label of its contents.
constexpr size_t kMaxGroupLabelWords = 3;
// Characters before the value in a name that labels a text.
constexpr int64_t kMaxLabelPrefixChars = 24;

bool isNamedGroup(const std::string& role, const std::string& name, const std::vector<AXElement>& children) {
  if (name.empty() || children.empty() || role == "AXWindow" || role == kWebArea) return false;
  if (textRoles().contains(role) || titleRoles().contains(role) || controlRoles().contains(role)) return false;
  return text::length(name) <= kMaxLabelChars && text::splitSpaces(name).size() <= kMaxGroupLabelWords;
}

// Whether `name` is `value` with a label before it: "Subject: Budget" over "Budget".
bool isLabelled(const std::string& name, const std::string& value) {
  const std::string v = text::trim(value);
  if (v.empty() || name.size() <= v.size() || !name.ends_with(v)) return false;
  const std::string label = text::trim(name.substr(0, name.size() - v.size()));
  return label.size() > 1 && label.back() == ':' && text::length(label) <= kMaxLabelPrefixChars;
}

// A title of only spaces (an untitled dialog's) is no title.
std::string untitled(std::string title) { return text::trim(title).empty() ? std::string() : title; }

std::string stringOr(const AXValue& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  return {};
}

std::optional<Rect> frameOf(Accessibility& ax, const AXElement& e) {
  AXValue v = ax.copy(e, "AXFrame");
  if (const auto* r = std::get_if<Rect>(&v); r && r->width > 0 && r->height > 0) return *r;
  return std::nullopt;
}

// `inner` inside `outer`, as fractions of `outer` from its top left; absent
// when they do not overlap.
std::optional<Rect> partOf(const Rect& inner, const Rect& outer) {
  const double left = std::max(inner.x, outer.x), top = std::max(inner.y, outer.y);
  const double right = std::min(inner.x + inner.width, outer.x + outer.width);
  const double bottom = std::min(inner.y + inner.height, outer.y + outer.height);
  if (!(right > left) || !(bottom > top)) return std::nullopt;
  return Rect{(left - outer.x) / outer.width, (top - outer.y) / outer.height, (right - left) / outer.width,
              (bottom - top) / outer.height};
}

bool isEntry(const std::string& role) { return role == "AXTextField" || role == "AXComboBox"; }

// A browser's bars across the top of its window (tab strip, toolbars): where the
// page starts when the page itself gives no frame.
bool isBar(const std::string& role) { return role == "AXToolbar" || role == "AXTabGroup"; }
constexpr double kBarsWithin = 0.4;  // of the window's height, from its top

}  // namespace

AXElement element(Accessibility& ax, const AXElement& of, const std::string& attribute) {
  if (!of) return nullptr;
  AXValue v = ax.copy(of, attribute);
  if (auto* e = std::get_if<AXElement>(&v)) return std::move(*e);
  return nullptr;
}

std::optional<std::string> string(Accessibility& ax, const AXElement& of, const std::string& attribute) {
  if (!of) return std::nullopt;
  AXValue v = ax.copy(of, attribute);
  if (auto* s = std::get_if<std::string>(&v)) return std::move(*s);
  return std::nullopt;
}

std::optional<FrontWindow> front(Accessibility& ax, Desktop& desktop, bool wake, std::set<int32_t>& woken) {
  int32_t pid = 0;
  if (ax.trusted()) {
    AXElement focusedApp;
    {
      AXElement systemWide = ax.systemWide();
      focusedApp = element(ax, systemWide, "AXFocusedApplication");
    }
    if (focusedApp) pid = ax.pid(focusedApp);
  }
  if (pid == 0) pid = desktop.frontmostPid();
  if (pid == 0) return std::nullopt;

  FrontWindow w;
  w.pid = pid;
  if (auto app = desktop.application(pid)) {
    w.app = app->name.value_or("");
    w.bundle = app->bundle.value_or("");
  }
  if (w.app.empty() && w.bundle.empty()) return std::nullopt;

  if (ax.trusted()) {
    AXElement app = ax.application(pid);
    ax.setMessagingTimeout(app, 0.3f);
    if (wake && !woken.contains(pid)) {
      // Recorded first: a process is woken once, whatever the attempt did.
      woken.insert(pid);
      ax.setBool(app, "AXManualAccessibility", true);
      if (Privacy::isBrowser(w.bundle) && text::lower(w.bundle) != "com.apple.safari") {
        ax.setBool(app, "AXEnhancedUserInterface", true);
      }
    }
    w.axWindow = element(ax, app, "AXFocusedWindow");
    if (!w.axWindow) w.axWindow = element(ax, app, "AXMainWindow");
    if (w.axWindow) w.title = untitled(string(ax, w.axWindow, "AXTitle").value_or(""));
  }

  // The frontmost normal window of the process larger than 120 x 80 points,
  // chosen independently of the accessibility window.
  if (auto windows = desktop.windowList()) {
    for (const WindowInfo& info : *windows) {
      if (info.ownerPid != pid) continue;
      if (info.layer != 0) continue;
      if (!info.width || !info.height || !(*info.width > 120) || !(*info.height > 80)) continue;
      if (!info.number) continue;
      w.windowID = *info.number;
      if (w.title.empty() && info.name) w.title = untitled(*info.name);
      break;
    }
  }
  return w;
}

void unwake(Accessibility& ax, std::set<int32_t>& woken) {
  for (int32_t pid : woken) {
    AXElement app = ax.application(pid);
    ax.setBool(app, "AXEnhancedUserInterface", false);
    ax.setBool(app, "AXManualAccessibility", false);
  }
  woken.clear();
}

std::optional<std::string> value(Accessibility& ax, const AXElement& of) {
  AXValue count = ax.copy(of, "AXNumberOfCharacters");
  const auto* n = std::get_if<int64_t>(&count);
  if (n != nullptr && *n > kLongText) {
    // A long document: what is on screen when the application can say, else its end.
    AXValue range = ax.copy(of, "AXVisibleCharacterRange");
    if (std::holds_alternative<AXRange>(range)) {
      AXValue visible = ax.copyParameterized(of, "AXStringForRange", range);
      if (const auto* s = std::get_if<std::string>(&visible)) return Privacy::scrubbedPrefix(*s, kVisibleChars);
    }
    AXValue whole = ax.copy(of, "AXValue");
    if (const auto* s = std::get_if<std::string>(&whole)) return Privacy::scrubbedSuffix(*s, kTailChars);
    return std::nullopt;
  }
  AXValue whole = ax.copy(of, "AXValue");
  if (auto* s = std::get_if<std::string>(&whole)) return std::move(*s);
  return std::nullopt;
}

AXText read(Accessibility& ax, Clock& clock, const AXElement& window, int32_t pid, bool isBrowser, int64_t maxNodes,
            int64_t maxChars, double budget) {
  const double t0 = clock.now();
  AXText out;
  // Every request of the walk ends within its budget, whatever the application
  // does: a stopped one costs the budget, not a timeout per element.
  ax.setRequestDeadline(budget);
  struct Lift {
    Accessibility& ax;
    ~Lift() { ax.setRequestDeadline(std::nullopt); }
  } lift{ax};

  AXElement app = ax.application(pid);
  // While the user types into the address bar it shows their words, not the page's address.
  bool barFocused = false;
  if (AXElement focused = element(ax, app, "AXFocusedUIElement")) {
    std::string role = string(ax, focused, "AXRole").value_or("");
    std::string subrole = string(ax, focused, "AXSubrole").value_or("");
    out.secureFocused = role == kSecureField || subrole == kSecureField;
    if (isBrowser && isEntry(role)) barFocused = Browsers::isAddressBar(string(ax, focused, "AXTitle").value_or(""));
  }
  // A browser's page is cut out of its window for recognition, so that the tab
  // strip, toolbar and info bars are not read as the page.
  const std::optional<Rect> windowFrame = isBrowser ? frameOf(ax, window) : std::nullopt;
  std::optional<double> barsBottom;  // screen points
  std::optional<std::string> barText;

  const auto& labels = Privacy::privateChromeLabels();
  auto isBadge = [&](const std::string& s) {
    return !s.empty() && text::length(s) <= kMaxBadgeChars && labels.contains(text::lower(s));
  };

  struct Entry {
    AXElement element;
    bool inWeb = false;
    int64_t depth = 0;
  };
  std::vector<Entry> stack;
  stack.push_back({window, false, 0});

  while (!stack.empty()) {
    Entry entry = std::move(stack.back());
    stack.pop_back();

    if (out.nodes >= maxNodes || out.chars >= maxChars || clock.now() - t0 > budget) {
      out.truncated = true;
      break;
    }
    ++out.nodes;

    if (!entry.element) continue;
    std::optional<std::vector<AXValue>> values = ax.copyMultiple(entry.element, batch());
    if (!values || values->size() != batch().size()) continue;

    std::string role = stringOr((*values)[0]);
    std::string subrole = stringOr((*values)[1]);
    if (skipRoles().contains(role) || role == kSecureField || subrole == kSecureField) continue;
    std::string title = stringOr((*values)[2]);
    std::string description = stringOr((*values)[3]);
    std::vector<AXElement> children;
    if (auto* list = std::get_if<std::vector<AXElement>>(&(*values)[4])) children = std::move(*list);
    values.reset();

    bool content;
    bool childInWeb = entry.inWeb;
    if (role == kWebArea) {
      content = true;
      childInWeb = true;
      out.hasWebArea = true;
      if (!out.url) {
        AXValue address = ax.copy(entry.element, "AXURL");
        // Outside browsers, a document may be the application's own interface
        // (Thunderbird's chat view), whose address names no page; a browser's
        // own pages ("chrome://history") are pages its user opened.
        if (const auto* u = std::get_if<AXURL>(&address); u && (isBrowser || !isOwnInterface(u->absolute))) {
          out.url = cleanURL(u->absolute);
          out.rawURL = withFragment(u->absolute);
        }
      }
      if (windowFrame && !out.page) {
        if (auto frame = frameOf(ax, entry.element)) out.page = partOf(*frame, *windowFrame);
      }
    } else {
      content = !isBrowser || entry.inWeb;
      if (!content && windowFrame && !out.page && isBar(role)) {
        const Rect& w = *windowFrame;
        if (auto bar = frameOf(ax, entry.element);
            bar && bar->y >= w.y && bar->y < w.y + kBarsWithin * w.height && bar->width >= w.width / 2) {
          barsBottom = std::max(barsBottom.value_or(w.y), bar->y + bar->height);
        }
      }
    }

    // Browser chrome (outside the page) naming private browsing.
    if (!content && !out.privateBadge) {
      if (isBadge(title) || isBadge(description)) out.privateBadge = true;
    }

    std::optional<std::string> text;
    if (textRoles().contains(role)) {
      text = value(ax, entry.element);
      if (!content && text && isBadge(*text)) out.privateBadge = true;
      if (isBrowser && !content && !barText && text && isEntry(role) && Browsers::isAddressBar(title)) barText = *text;
    }
    if (!text) {
      if (children.empty() && titleRoles().contains(role) && !title.empty()) {
        text = title;
      } else if (out.xnodes.size() < kMaxXNodes && controlRoles().contains(role)) {
        const std::string& label = title.empty() ? description : title;
        if (!label.empty() && text::length(label) <= kMaxLabelChars) out.xnodes.push_back({role, label, entry.depth});
      }
    }

    if (!text && !entry.inWeb && isNamedGroup(role, title, children)) {
      // A native window may name a container by what it holds (a mail header's
      // list "From"): the name is kept for the readers as the label of what follows.
      if (out.xnodes.size() < kMaxXNodes) out.xnodes.push_back({role, title, entry.depth});
    }

    if (text && !text->empty()) {
      // A text whose name puts a label before it ("Subject: Budget" over "Budget")
      // reaches the readers with its label; the line stays as shown.
      const std::string& node = !entry.inWeb && isLabelled(title, *text) ? title : *text;
      if (out.xnodes.size() < kMaxXNodes) out.xnodes.push_back({role, text::prefix(node, kXNodeChars), entry.depth});
      for (const std::string& piece : text::splitLinesNonEmpty(*text)) {
        std::string line = text::trim(piece);
        if (line.empty()) continue;
        out.chars += text::length(line);
        out.lines.push_back(std::move(line));
        if (out.chars >= maxChars) break;
      }
    }

    if (entry.depth < kMaxDepth && !children.empty()) {
      for (auto it = children.rbegin(); it != children.rend(); ++it) {
        stack.push_back({std::move(*it), childInWeb, entry.depth + 1});
      }
    }
  }

  if (!out.page && barsBottom) {
    const Rect& w = *windowFrame;
    out.page = partOf({w.x, *barsBottom, w.width, w.y + w.height - *barsBottom}, w);
  }

  // No page gave its address (its content is not exposed): the address bar's, if
  // it shows one.
  if (!out.url && barText && !barFocused) {
    if (auto address = addressFromBar(*barText)) {
      out.url = cleanURL(*address);
      out.rawURL = withFragment(*address);
      out.urlFromAddressBar = out.url.has_value();
    }
  }

  out.ms = std::max(0.0, (clock.now() - t0) * 1000.0);
  return out;
}

}  // namespace AX
