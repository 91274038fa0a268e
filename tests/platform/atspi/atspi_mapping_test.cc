// The backend's pure pieces: the role table and the text clean-up.
#include <gtest/gtest.h>

#include <atspi/atspi.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/linux/atspi/accessibility_atspi.h"
#include "platform/linux/atspi/roles.h"

namespace {

TEST(AtspiStates, HiddenAndNotShowingElements) {
  const uint64_t showing = uint64_t(1) << ATSPI_STATE_SHOWING, visible = uint64_t(1) << ATSPI_STATE_VISIBLE;
  const uint64_t other = uint64_t(1) << ATSPI_STATE_ENABLED;
  using atspi::Shown;
  const uint64_t focused = uint64_t(1) << ATSPI_STATE_FOCUSED;
  using atspi::Judge;
  struct Case {
    const char* name;
    uint64_t states;
    Judge judge;
    Shown shown;
  } cases[] = {
      {"showing and visible", showing | visible | other, Judge::widgets, Shown::yes},
      {"a switched-away page: visible, not showing", visible | other, Judge::widgets, Shown::hidden},
      {"a hidden widget: neither", other, Judge::widgets, Shown::hidden},
      {"showing without visible", showing, Judge::widgets, Shown::hidden},
      {"a socket: no widget states", 0, Judge::widgets, Shown::notShowing},
      {"a focused socket", focused, Judge::widgets, Shown::notShowing},
      {"an embedded frame scrolled away: visible, not showing", visible | other, Judge::embedded, Shown::hidden},
      {"an embedded scroll view: neither", other, Judge::embedded, Shown::notShowing},
      {"an embedded document on screen", showing | visible, Judge::embedded, Shown::yes},
      {"a Gecko container: visible, not showing", visible | other, Judge::loose, Shown::notShowing},
      {"a Gecko container: neither", other, Judge::loose, Shown::notShowing},
      {"a Gecko text on screen", showing | visible | other, Judge::loose, Shown::yes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(atspi::shown(c.states, c.judge), c.shown);
  }
}

// Evolution's preview pane, 840 x 98 at (206, 755), and boxes of its web view.
TEST(AtspiPaneClip, ElementsOutsideOrBarelyInsideThePaneAreNotRead) {
  const atspi::Box pane{206, 755, 840, 98};  // bottom edge at 853
  struct Case {
    const char* name;
    atspi::Box box;
    bool outside;
  } cases[] = {
      {"a header row inside", {234, 764, 803, 19}, false},
      {"a line ending on the edge", {223, 836, 784, 17}, false},
      {"a line straddling the edge by 9 px", {223, 844, 784, 17}, false},
      {"a paragraph peeking 3 px over the edge", {223, 850, 784, 17}, true},
      {"the body's box, taller than the pane, starting inside", {214, 841, 824, 490}, false},
      {"a line touching the edge from below", {223, 853, 784, 17}, true},
      {"a line far below", {223, 1200, 784, 17}, true},
      {"a line above the pane", {223, 600, 784, 17}, true},
      {"a line left of the pane", {0, 800, 100, 17}, true},
      {"a box around the whole pane", {0, 0, 1280, 1024}, false},
      {"a thin rule wholly inside", {223, 800, 784, 1}, false},
      {"a box under 8 px must lie wholly inside", {223, 852, 784, 2}, true},
      {"an empty box says nothing", {223, 1200, 0, 0}, false},
      {"far-off coordinates do not overflow", {INT32_MAX - 10, INT32_MAX - 10, 100, 100}, true},
      {"a hidden widget's box", {INT32_MIN, INT32_MIN, 1, 1}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(atspi::outsidePane(c.box, pane), c.outside);
  }
  EXPECT_FALSE(atspi::outsidePane({223, 1200, 784, 17}, {206, 755, 0, 0})) << "a pane without a box clips nothing";
}

TEST(AtspiRoles, MapOntoTheWalksRoleNames) {
  struct Case {
    AtspiRole role;
    bool multiLine, editable;
    const char* want;
  } cases[] = {
      {ATSPI_ROLE_DOCUMENT_WEB, false, false, "AXWebArea"},
      {ATSPI_ROLE_PASSWORD_TEXT, false, true, "AXSecureTextField"},
      {ATSPI_ROLE_ENTRY, false, true, "AXTextField"},
      {ATSPI_ROLE_TEXT, false, true, "AXTextField"},
      {ATSPI_ROLE_TEXT, true, true, "AXTextArea"},
      {ATSPI_ROLE_TEXT, false, false, "AXStaticText"},
      {ATSPI_ROLE_PARAGRAPH, false, false, "AXStaticText"},
      {ATSPI_ROLE_SECTION, false, false, "AXStaticText"},
      {ATSPI_ROLE_PAGE, false, false, "AXStaticText"},
      {ATSPI_ROLE_LABEL, false, false, "AXStaticText"},
      {ATSPI_ROLE_STATIC, false, false, "AXStaticText"},
      {ATSPI_ROLE_TERMINAL, true, false, "AXTextArea"},
      {ATSPI_ROLE_HEADING, false, false, "AXHeading"},
      {ATSPI_ROLE_LINK, false, false, "AXLink"},
      {ATSPI_ROLE_PUSH_BUTTON, false, false, "AXButton"},
      {ATSPI_ROLE_TOGGLE_BUTTON, false, false, "AXMenuButton"},
      {ATSPI_ROLE_PUSH_BUTTON_MENU, false, false, "AXMenuButton"},
      {ATSPI_ROLE_COMBO_BOX, false, true, "AXComboBox"},
      {ATSPI_ROLE_COMBO_BOX, false, false, "AXPopUpButton"},
      {ATSPI_ROLE_MENU_BAR, false, false, "AXMenuBar"},
      {ATSPI_ROLE_MENU, false, false, "AXMenu"},
      {ATSPI_ROLE_SCROLL_BAR, false, false, "AXScrollBar"},
      {ATSPI_ROLE_TABLE_CELL, false, false, "AXCell"},
      {ATSPI_ROLE_TABLE_ROW, false, false, "AXRow"},
      {ATSPI_ROLE_PAGE_TAB, false, false, "AXTab"},
      {ATSPI_ROLE_RADIO_BUTTON, false, false, "AXRadioButton"},
      {ATSPI_ROLE_FRAME, false, false, "AXWindow"},
      {ATSPI_ROLE_WINDOW, false, false, "AXWindow"},
      {ATSPI_ROLE_FILLER, false, false, "AXGroup"},
      // Unknown to the tables: a name that no table matches.
      {ATSPI_ROLE_CALENDAR, false, false, "atspi:calendar"},
      {ATSPI_ROLE_SEPARATOR, false, false, "atspi:separator"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(AtspiAccessibility::roleName(int(c.role), c.multiLine, c.editable), c.want);
  }
}

TEST(AtspiText, PlaceholdersRemovedAndBytesRepaired) {
  struct Case {
    const char* name;
    std::string raw;
    std::string want;
  } cases[] = {
      {"plain", "Hello world", "Hello world"},
      {"embedded link", "Read \xEF\xBF\xBC now", "Read  now"},
      {"only placeholders", "\xEF\xBF\xBC\xEF\xBF\xBC", ""},
      {"invalid byte", "caf\xE9 ok", "caf\xEF\xBF\xBD ok"},
      {"truncated sequence", "ab\xE2\x82", "ab\xEF\xBF\xBD"},
      {"keeps other symbols", "\xE2\x80\xA6 \xF0\x9F\x98\x80", "\xE2\x80\xA6 \xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AtspiAccessibility::cleanText(c.raw), c.want);
  }
}

TEST(AtspiWindowTitle, BrowserNameDropsPrivateEndingStays) {
  struct Case {
    std::string name;
    std::string want;
  } cases[] = {
      {"Re: Q3 offsite - ann@example.com - Gmail - Chromium", "Re: Q3 offsite - ann@example.com - Gmail"},
      {"Inbox - Google Chrome", "Inbox"},
      {"Tide tables \xE2\x80\x94 Mozilla Firefox", "Tide tables"},
      {"Tide tables \xE2\x80\x94 Mozilla Firefox Private Browsing",
       "Tide tables \xE2\x80\x94 Mozilla Firefox Private Browsing"},
      {"Inbox - Chromium (Incognito)", "Inbox - Chromium (Incognito)"},
      {"Notes about Chromium", "Notes about Chromium"},
      {" - Chromium", " - Chromium"},  // nothing would be left
      {"Build log - Chromium - Chromium", "Build log - Chromium"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AtspiAccessibility::windowTitle(c.name), c.want);
  }
}

// Without any bus the backend is simply not trusted: no abort, no element data.
TEST(AtspiNoBus, NotTrustedAndEverythingDegrades) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        unsetenv("AT_SPI_BUS_ADDRESS");
        unsetenv("DISPLAY");
        setenv("XDG_RUNTIME_DIR", "/nonexistent-vesk-runtime", 1);
        AtspiAccessibility ax;
        bool ok = !ax.trusted();
        AXElement app = ax.application(1);
        ok = ok && app && ax.pid(app) == 0 && !ax.copyMultiple(app, {"AXRole"}).has_value();
        ok = ok && std::holds_alternative<std::monostate>(ax.copy(ax.systemWide(), "AXFocusedApplication"));
        ax.setBool(app, "AXManualAccessibility", true);
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
