// Panes side by side, as a terminal multiplexer (tmux, screen) or a two-panel
// file manager draws them: a terminal's rows are read whole, and without this
// the rows of two panes would come back joined into one line.
#pragma once

#include <vector>

#include "core/platform.h"
#include "screen/change_ocr.h"

namespace OCR {

// The regions to read one by one when thin vertical rules part `image` into
// panes: each rule is a line at most a few pixels wide that runs through at
// least half the picture's height. The rows beside the rules give one region
// per pane (the rules left out); the rows above and below them one region
// each. Empty when there is no such rule. Wide bars (a highlighted column, a
// reverse-video split bar) and rules near the picture's edges do not count.
std::vector<Band> paneRegions(const Image& image);

}  // namespace OCR
