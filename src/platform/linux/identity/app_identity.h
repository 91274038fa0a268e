// Who a window belongs to: the display name and reverse-DNS identifier of an
// application, from its desktop entry, its sandbox (Flatpak, Snap), its X11
// WM_CLASS or Wayland app_id and its executable, with a table that gives
// well-known native applications the identifiers the privacy and reader tables
// know them by. X11 and Wayland sessions both name applications here, so one
// application gets one identifier whichever way its window is found.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform.h"

namespace identity {

struct DesktopEntry {
  std::string id;              // desktop file id without ".desktop", e.g. org.gnome.TextEditor
  std::string name;            // Name, localised where the entry has the locale's translation
  std::string startupWMClass;  // StartupWMClass, or empty
};

// The application desktop entries of a set of data directories. Earlier
// directories win, as on the desktop; a Hidden entry masks later ones.
class DesktopEntries {
 public:
  DesktopEntries() = default;
  // Reads every *.desktop under <dir>/applications (subfolders give ids joined
  // with '-'). `locale` is a POSIX locale name such as "de_DE.UTF-8"; empty
  // reads the untranslated names.
  static DesktopEntries scan(const std::vector<std::string>& dataDirs, std::string_view locale);

  // Case-insensitive lookups; null when none.
  const DesktopEntry* byId(std::string_view id) const;
  const DesktopEntry* byWMClass(std::string_view wmClass) const;
  size_t size() const { return entries_.size(); }

 private:
  std::map<std::string, DesktopEntry> entries_;  // lower-cased id -> entry
  std::map<std::string, std::string> byClass_;   // lower-cased StartupWMClass -> lower-cased id
};

// Parses one desktop entry file's text; absent when it is no visible application.
std::optional<DesktopEntry> parseDesktopEntry(std::string_view content, std::string id, std::string_view locale);

// The data directories of this session: $XDG_DATA_HOME (~/.local/share), then
// $XDG_DATA_DIRS (/usr/local/share:/usr/share), then the Flatpak and Snap export
// folders when not already listed.
std::vector<std::string> dataDirectories();
// The locale that names are shown in: LC_ALL, else LC_MESSAGES, else LANG.
std::string messageLocale();

// The sandbox a process runs in, when any.
struct Sandbox {
  std::string flatpak;  // application id, e.g. org.mozilla.firefox
  std::string snap;     // snap name, e.g. firefox
};
// Reads <proc>/PID/root/.flatpak-info and <proc>/PID/cgroup.
Sandbox sandboxOf(int32_t pid, const std::string& proc = "/proc");

// The identifier the tables know a well-known application by, for a lower-cased
// WM_CLASS, desktop id, Flatpak id or snap name; absent for others.
std::optional<std::string> knownBundle(std::string_view key);

// WM_CLASS: instance (res_name) and class (res_class).
struct WindowClass {
  std::string instance;
  std::string cls;
};

// Name and identifier of an application; absent when nothing names it.
std::optional<RunningApp> identify(const WindowClass& wmClass, const Sandbox& sandbox, const DesktopEntries& entries);

// The executable's file name: the basename of <proc>/PID/exe, else of argv[0]
// in <proc>/PID/cmdline, else <proc>/PID/comm (which the kernel cuts at 15
// bytes); for an interpreter (python3, perl, node, sh, ...) the file name of the
// script it runs, or the module of "-m". Empty when the process is gone.
std::string executableName(int32_t pid, const std::string& proc = "/proc");

// What is known of the process behind a window that has no WM_CLASS: what a
// Wayland compositor says of its toplevel, and what /proc says.
struct ProcessFacts {
  std::string appId;        // Wayland app_id (or the X11 class an XWayland window reports)
  std::string desktopFile;  // desktop file id the compositor matched, with or without ".desktop"
  std::string executable;   // executableName()
  Sandbox sandbox;
};
// Reads the executable and sandbox of `pid` from <proc> into `facts`.
ProcessFacts processFacts(int32_t pid, ProcessFacts facts = {}, const std::string& proc = "/proc");

// Name and identifier of a process through the same desktop entries and table
// as identify(): the compositor's desktop file, then the app_id as a class and
// desktop id, then the executable's name. Absent when nothing names it.
std::optional<RunningApp> identifyProcess(const ProcessFacts& facts, const DesktopEntries& entries);

}  // namespace identity
