// The web browsers the tool knows, one row each, with every name a platform may
// give them: what marks a window as a browser's, what its identity becomes, which
// processes are Chromium's and what a window name ends with.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace Browsers {

struct Browser {
  // The identifier application tables hold for it (a macOS bundle identifier
  // where it has one), in its own case.
  std::string_view bundle;
  // Lower-cased names on Linux (desktop ids, WM_CLASS, Flatpak ids, snap and
  // executable names) that identify it as `bundle`.
  std::vector<std::string_view> aliases;
  // Lower-cased names read as this browser but kept as they are (channels and
  // packagings that have no identifier of their own in the tables).
  std::vector<std::string_view> others;
  // A Chromium-based browser's executable names as /proc shortens them.
  std::vector<std::string_view> chromiumExecutables;
  // What the browser appends to a page's title in its window name.
  std::vector<std::string_view> titleEndings;
};

const std::vector<Browser>& all();

// Every name read as a browser, lower-cased: the bundles, aliases and others.
const std::unordered_set<std::string>& names();

// The bundle a lower-cased alias stands for; absent for other names.
std::optional<std::string_view> bundleForAlias(std::string_view lowerName);

// The executable names of the Chromium-based browsers.
const std::set<std::string>& chromiumExecutables();

// A window name without the browser's own ending; a name that is nothing but the
// ending, or ends otherwise, is returned whole.
std::string_view withoutTitleEnding(std::string_view windowName);

// Whether an entry's accessible name is a browser's address bar's ("Address and
// search bar", "Search with Google or enter address").
bool isAddressBar(std::string_view name);

}  // namespace Browsers
