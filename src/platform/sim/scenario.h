// A scripted desktop: a timeline of steps, each saying which window is in front,
// what its accessibility tree holds, what its picture and recognised text are,
// and whether the user is giving input. The format is described in
// docs/scenario.md.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/platform.h"

namespace sim {

// One accessibility element of a scripted tree. Immutable once parsed.
struct Node {
  std::optional<std::string> role, subrole, title, description;
  AXValue value;                                                     // "value": string, integer, boolean or other
  std::optional<std::string> url;                                    // "AXURL"
  std::optional<int64_t> length;                                     // "AXNumberOfCharacters"
  AXValue visible;                                                   // "AXVisibleCharacterRange": AXRange or AXOther
  std::optional<std::vector<std::shared_ptr<const Node>>> children;  // absent: not delivered
  std::optional<Rect> frame;                                         // "AXFrame": screen points
  bool focused = false;                                              // holds the keyboard focus
  bool fail = false;                                                 // every request on it fails
  double delay = 0;                                                  // virtual seconds its attribute batch takes
};

// A window with everything the sim can be asked about it.
struct Window {
  int32_t pid = 0;
  std::optional<std::string> bundle, app;  // absent: the platform reports none
  std::string title;
  std::optional<uint32_t> number;      // window-server number
  Rect frame{0, 0, 1440, 900};         // points
  float scale = 1;                     // pixels per point
  std::optional<std::string> picture;  // absent: capture fails
  std::shared_ptr<const Node> tree;    // null: the application reports no window
  bool focusedWindow = true;           // false: the tree is only the main window
  std::optional<int32_t> axPid;        // what the focused-application element reports; absent: no element
  std::vector<TextObservation> ocr;
  std::vector<Classification> classes;
};

struct Step {
  double at = 0;  // seconds after start
  bool input = true;
  std::shared_ptr<const Window> front;  // null: no front window
  // The window list, front to back. Absent: the list is unavailable.
  std::optional<std::vector<WindowInfo>> windows;
  // Extra windows the capture service knows by number (from "windows" entries).
  std::vector<std::shared_ptr<const Window>> others;
  double stall = 0;         // real seconds the first desktop request of this step blocks
  double captureDelay = 0;  // virtual seconds each screenshot takes
};

struct ImageFile {
  std::string picture;
  int32_t width = 0, height = 0;
  std::vector<TextObservation> ocr;
  std::vector<Classification> classes;
};

struct Scenario {
  double start = 1767225600;  // 2026-01-01T00:00:00Z
  bool ax = true, screen = true;
  double end = 5;  // seconds after start
  std::vector<Step> steps;
  std::map<std::string, ImageFile> files;  // what ImageFiles finds at a path
};

// Parses a scenario; on failure returns absent and sets `error` (when given) to a
// short reason naming the offending key. Text may hold // and /* */ comments.
std::optional<Scenario> parseScenario(const nlohmann::json& j, std::string* error);
std::optional<Scenario> parseScenarioText(std::string_view text, std::string* error);
std::optional<Scenario> loadScenario(const std::string& path, std::string* error);

// What an author writes when they mean "the same scenario, with this JSON":
// parses or throws std::invalid_argument with the reason (for tests).
Scenario scenarioFromJson(const nlohmann::json& j);

}  // namespace sim
