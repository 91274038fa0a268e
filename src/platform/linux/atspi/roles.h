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

// How much of an element with these AT-SPI states (a bit set indexed by
// AtspiStateType) is on screen. Under `strict` states (a GTK process's own
// widgets, which follow their mapping) an element without both VISIBLE and
// SHOWING is hidden with all it holds: a closed popover, a find bar that is not
// open, a stack's page switched away (and a web view inside it, whose own
// process still says SHOWING). Elsewhere (Gecko; WebKit's web process inside a
// GTK window) such an element only says nothing itself, and its children are
// judged: Gecko leaves SHOWING, even VISIBLE, off containers of shown content.
// A set without VISIBLE, SHOWING, ENABLED and SENSITIVE is no widget's
// (`isSocket`): a socket where another process's tree joins in.
enum class Shown { yes, notShowing, hidden };
Shown shown(uint64_t states, bool strict);
bool isSocket(uint64_t states);

// Table cells and row or column headers.
bool isCell(int atspiRole);

// Roles whose own text (their text interface) is page or widget text. Web
// engines fold text leaves into these containers' text instead of exposing them.
bool isTextContainer(int atspiRole);

}  // namespace atspi
