#include "platform/linux/atspi/roles.h"

#include <atspi/atspi.h>
#include <glib.h>

#include <algorithm>
#include <memory>

#include "core/browsers.h"
#include "text/text.h"

namespace atspi {

bool isWindowRole(int role) {
  auto r = AtspiRole(role);
  return r == ATSPI_ROLE_FRAME || r == ATSPI_ROLE_WINDOW || r == ATSPI_ROLE_DIALOG || r == ATSPI_ROLE_ALERT ||
         r == ATSPI_ROLE_FILE_CHOOSER;
}

Shown shown(uint64_t states, Judge judge) {
  const bool visible = (states >> ATSPI_STATE_VISIBLE) & 1u, showing = (states >> ATSPI_STATE_SHOWING) & 1u;
  if (visible && showing) return Shown::yes;
  if (isSocket(states)) return Shown::notShowing;
  switch (judge) {
    case Judge::widgets:
      return Shown::hidden;
    case Judge::embedded:
      return visible ? Shown::hidden : Shown::notShowing;
    case Judge::loose:
      break;
  }
  return Shown::notShowing;
}

bool isSocket(uint64_t states) {
  constexpr uint64_t kWidget = (uint64_t(1) << ATSPI_STATE_VISIBLE) | (uint64_t(1) << ATSPI_STATE_SHOWING) |
                               (uint64_t(1) << ATSPI_STATE_ENABLED) | (uint64_t(1) << ATSPI_STATE_SENSITIVE);
  return (states & kWidget) == 0;
}

bool outsidePane(const Box& e, const Box& pane) {
  if (e.width <= 0 || e.height <= 0 || pane.width <= 0 || pane.height <= 0) return false;
  // In 64 bits: a toolkit's far-off coordinates must not overflow the sums.
  const int64_t left = std::max<int64_t>(e.x, pane.x), top = std::max<int64_t>(e.y, pane.y);
  const int64_t right = std::min(int64_t(e.x) + e.width, int64_t(pane.x) + pane.width);
  const int64_t bottom = std::min(int64_t(e.y) + e.height, int64_t(pane.y) + pane.height);
  // A sliver too thin to hold a line of text shows none of it.
  constexpr int64_t kMinShownPx = 8;
  return right - left < std::min<int64_t>(kMinShownPx, e.width) ||
         bottom - top < std::min<int64_t>(kMinShownPx, e.height);
}

bool carriesWebText(int role) {
  auto r = AtspiRole(role);
  return isTextContainer(role) || isCell(role) || r == ATSPI_ROLE_HEADING || r == ATSPI_ROLE_LINK ||
         r == ATSPI_ROLE_TABLE_ROW || r == ATSPI_ROLE_LIST || r == ATSPI_ROLE_TABLE;
}

bool isCell(int role) {
  auto r = AtspiRole(role);
  return r == ATSPI_ROLE_TABLE_CELL || r == ATSPI_ROLE_COLUMN_HEADER || r == ATSPI_ROLE_ROW_HEADER ||
         r == ATSPI_ROLE_TABLE_COLUMN_HEADER || r == ATSPI_ROLE_TABLE_ROW_HEADER;
}

bool isTextContainer(int role) {
  switch (AtspiRole(role)) {
    case ATSPI_ROLE_PARAGRAPH:
    case ATSPI_ROLE_PAGE:  // a document viewer's page holds its text
    case ATSPI_ROLE_SECTION:
    case ATSPI_ROLE_LIST_ITEM:
    case ATSPI_ROLE_BLOCK_QUOTE:
    case ATSPI_ROLE_CAPTION:
    case ATSPI_ROLE_STATIC:
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_DESCRIPTION_TERM:
    case ATSPI_ROLE_DESCRIPTION_VALUE:
    case ATSPI_ROLE_DEFINITION:
    case ATSPI_ROLE_COMMENT:
    case ATSPI_ROLE_FOOTNOTE:
    case ATSPI_ROLE_MARK:
    case ATSPI_ROLE_CONTENT_DELETION:
    case ATSPI_ROLE_CONTENT_INSERTION:
    case ATSPI_ROLE_SUBSCRIPT:
    case ATSPI_ROLE_SUPERSCRIPT:
    case ATSPI_ROLE_ACCELERATOR_LABEL:
      return true;
    default:
      return false;
  }
}

std::string cleanText(std::string_view raw) {
  std::string s = text::sanitize(raw);
  static constexpr std::string_view kObject = "\xEF\xBF\xBC";  // U+FFFC, an embedded child
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t j = s.find(kObject, i);
    if (j == std::string::npos) {
      out.append(s, i, std::string::npos);
      break;
    }
    out.append(s, i, j - i);
    i = j + kObject.size();
  }
  return out;
}

std::string windowTitle(std::string_view name) {
  // Browsers on this desktop end their window names with their own name; the
  // page's title is what the rules read (and what a mail title is matched by).
  // A private window's longer ending ("- Chromium (Incognito)", "— Mozilla
  // Firefox Private Browsing") is left whole: it marks the window as private.
  const std::string s = text::sanitize(name);
  return std::string(Browsers::withoutTitleEnding(s));
}

std::string roleName(int atspiRole, bool multiLine, bool editable) {
  auto r = AtspiRole(atspiRole);
  switch (r) {
    case ATSPI_ROLE_DOCUMENT_WEB:
      return "AXWebArea";
    case ATSPI_ROLE_PASSWORD_TEXT:
      return "AXSecureTextField";
    case ATSPI_ROLE_ENTRY:
      return multiLine ? "AXTextArea" : "AXTextField";
    case ATSPI_ROLE_TEXT:
      if (multiLine) return "AXTextArea";
      return editable ? "AXTextField" : "AXStaticText";
    case ATSPI_ROLE_TERMINAL:
    case ATSPI_ROLE_DOCUMENT_TEXT:
    case ATSPI_ROLE_DOCUMENT_EMAIL:
      return "AXTextArea";
    case ATSPI_ROLE_HEADING:
      return "AXHeading";
    case ATSPI_ROLE_LINK:
      return "AXLink";
    case ATSPI_ROLE_PUSH_BUTTON:
      return "AXButton";
    case ATSPI_ROLE_PUSH_BUTTON_MENU:
    case ATSPI_ROLE_TOGGLE_BUTTON:
      return "AXMenuButton";
    case ATSPI_ROLE_COMBO_BOX:
      return editable ? "AXComboBox" : "AXPopUpButton";
    case ATSPI_ROLE_MENU_BAR:
      return "AXMenuBar";
    case ATSPI_ROLE_MENU:
    case ATSPI_ROLE_POPUP_MENU:
      return "AXMenu";
    case ATSPI_ROLE_MENU_ITEM:
    case ATSPI_ROLE_CHECK_MENU_ITEM:
    case ATSPI_ROLE_RADIO_MENU_ITEM:
    case ATSPI_ROLE_TEAROFF_MENU_ITEM:
      return "AXMenuItem";
    case ATSPI_ROLE_SCROLL_BAR:
      return "AXScrollBar";
    case ATSPI_ROLE_RULER:
      return "AXRuler";
    case ATSPI_ROLE_TABLE_CELL:
    case ATSPI_ROLE_COLUMN_HEADER:
    case ATSPI_ROLE_ROW_HEADER:
    case ATSPI_ROLE_TABLE_COLUMN_HEADER:
    case ATSPI_ROLE_TABLE_ROW_HEADER:
      return "AXCell";
    case ATSPI_ROLE_TABLE_ROW:
    case ATSPI_ROLE_TREE_ITEM:
      return "AXRow";
    case ATSPI_ROLE_TABLE:
      return "AXTable";
    case ATSPI_ROLE_TREE:
    case ATSPI_ROLE_TREE_TABLE:
      return "AXOutline";
    case ATSPI_ROLE_LIST:
    case ATSPI_ROLE_LIST_BOX:
    case ATSPI_ROLE_DESCRIPTION_LIST:
      return "AXList";
    case ATSPI_ROLE_PAGE_TAB:
      return "AXTab";
    case ATSPI_ROLE_PAGE_TAB_LIST:
      return "AXTabGroup";
    case ATSPI_ROLE_RADIO_BUTTON:
      return "AXRadioButton";
    case ATSPI_ROLE_CHECK_BOX:
      return "AXCheckBox";
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_DIALOG:
    case ATSPI_ROLE_ALERT:
    case ATSPI_ROLE_FILE_CHOOSER:
      return "AXWindow";
    case ATSPI_ROLE_APPLICATION:
      return "AXApplication";
    case ATSPI_ROLE_TOOL_BAR:
      return "AXToolbar";
    case ATSPI_ROLE_SCROLL_PANE:
    case ATSPI_ROLE_VIEWPORT:
      return "AXScrollArea";
    case ATSPI_ROLE_SPLIT_PANE:
      return "AXSplitGroup";
    case ATSPI_ROLE_SLIDER:
      return "AXSlider";
    case ATSPI_ROLE_SPIN_BUTTON:
      return "AXIncrementor";
    case ATSPI_ROLE_PROGRESS_BAR:
    case ATSPI_ROLE_LEVEL_BAR:
      return "AXProgressIndicator";
    case ATSPI_ROLE_IMAGE:
    case ATSPI_ROLE_ICON:
      return "AXImage";
    case ATSPI_ROLE_FILLER:
    case ATSPI_ROLE_PANEL:
    case ATSPI_ROLE_GROUPING:
    case ATSPI_ROLE_FORM:
    case ATSPI_ROLE_LANDMARK:
    case ATSPI_ROLE_ARTICLE:
    case ATSPI_ROLE_HEADER:
    case ATSPI_ROLE_FOOTER:
    case ATSPI_ROLE_STATUS_BAR:
    case ATSPI_ROLE_INFO_BAR:
      return "AXGroup";
    default:
      break;
  }
  if (isTextContainer(r)) return "AXStaticText";
  std::unique_ptr<gchar, decltype(&g_free)> n(atspi_role_get_name(r), &g_free);
  return "atspi:" + std::string(n ? n.get() : "unknown");
}

}  // namespace atspi
