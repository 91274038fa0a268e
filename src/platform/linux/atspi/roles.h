// What the rules are told about an AT-SPI element that needs no request: the
// AX role for an AT-SPI role, a window's page title, and text made fit for the
// rules. Pure functions; no bus, no libatspi state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace atspi {

// The AX role name for an AT-SPI role number (AtspiRole) and the states that
// refine it; unknown roles come back as "atspi:<role name>".
std::string roleName(int atspiRole, bool multiLine, bool editable);

// A window's name without the browser's own name that browsers append to it
// here ("Inbox - Chromium" is the page "Inbox"); other names unchanged.
std::string windowTitle(std::string_view name);

// Text as AT-SPI gives it, made fit for the rules: invalid UTF-8 repaired and
// the U+FFFC placeholders of embedded children removed.
std::string cleanText(std::string_view raw);

// Frames, windows, dialogs, alerts and file choosers.
bool isWindowRole(int atspiRole);

// Whose states an element's are, which decides what they say of its children.
// `widgets`: a GTK process's own widgets, whose states follow their mapping.
// `embedded`: another process's tree inside the window (WebKit's web view in a
// GTK window), which leaves both states off its scroll views but keeps SHOWING
// true. `loose`: anything else (Gecko leaves SHOWING, even VISIBLE, off
// containers of shown content).
enum class Judge { widgets, embedded, loose };

// How much of an element with these AT-SPI states (a bit set indexed by
// AtspiStateType) is on screen. VISIBLE and SHOWING: yes. Otherwise, among GTK
// widgets, it is hidden with all it holds: a closed popover, a find bar that is
// not open, a stack's page switched away (and a web view inside it, whose own
// process still says SHOWING). In an embedded tree, VISIBLE without SHOWING
// hides it too (a frame scrolled out of the pane, whose document says
// SHOWING); without VISIBLE it says nothing itself and its children are
// judged, as in a loose tree. A set without VISIBLE, SHOWING, ENABLED and
// SENSITIVE is no widget's (`isSocket`): a socket where another process's tree
// joins in, also judged by its children.
enum class Shown { yes, notShowing, hidden };
Shown shown(uint64_t states, Judge judge);
bool isSocket(uint64_t states);

// A box on screen, as AT-SPI's Component gives it.
struct Box {
  int32_t x = 0, y = 0, width = 0, height = 0;
};

// Whether an element inside an embedded web view is outside the pane that
// shows the view (the socket's box): wholly outside, or inside by less than 8
// pixels, too little for a line of text (an element smaller than that must lie
// wholly inside). WebKit says SHOWING of an element that reaches into its view
// at all: Evolution's message body, whose top peeks 3 pixels over the bottom of
// the preview pane, shows none of its words. An empty box of either says
// nothing, and is not outside.
bool outsidePane(const Box& element, const Box& pane);

// Roles whose elements carry a web view's words: only these are asked where
// they are, and one outside the pane is passed over with what it holds.
bool carriesWebText(int atspiRole);

// Table cells and row or column headers.
bool isCell(int atspiRole);

// Roles whose own text (their text interface) is page or widget text. Web
// engines fold text leaves into these containers' text instead of exposing them.
bool isTextContainer(int atspiRole);

}  // namespace atspi
