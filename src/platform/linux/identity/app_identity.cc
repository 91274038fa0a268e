#include "platform/linux/identity/app_identity.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <system_error>
#include <unordered_map>

#include "core/browsers.h"
#include "text/regex.h"
#include "text/text.h"

namespace identity {
namespace {

namespace fs = std::filesystem;

// Desktop entries and /proc files are small; anything larger is not one.
constexpr std::uintmax_t kMaxFileBytes = 256 * 1024;

std::optional<std::string> readSmallFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data;
  data.resize(kMaxFileBytes + 1);
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  const auto got = static_cast<size_t>(in.gcount());
  if (got > kMaxFileBytes) return std::nullopt;
  data.resize(got);
  return data;
}

std::string_view trimAscii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string unescape(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '\\' || i + 1 == v.size()) {
      out += v[i];
      continue;
    }
    switch (v[++i]) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        out += '\\';
        out += v[i];
        break;
    }
  }
  return out;
}

// The Name[...] keys to try for a locale, most specific first.
std::vector<std::string> localeKeys(std::string_view locale) {
  std::vector<std::string> keys;
  if (locale.empty() || locale == "C" || locale == "POSIX") return keys;
  std::string_view modifier;
  if (auto at = locale.find('@'); at != std::string_view::npos) {
    modifier = locale.substr(at + 1);
    locale = locale.substr(0, at);
  }
  if (auto dot = locale.find('.'); dot != std::string_view::npos) locale = locale.substr(0, dot);
  std::string_view lang = locale, country;
  if (auto us = locale.find('_'); us != std::string_view::npos) {
    lang = locale.substr(0, us);
    country = locale.substr(us + 1);
  }
  auto key = [](std::string_view l, std::string_view c, std::string_view m) {
    std::string k = "Name[" + std::string(l);
    if (!c.empty()) k += "_" + std::string(c);
    if (!m.empty()) k += "@" + std::string(m);
    return k + "]";
  };
  if (!country.empty() && !modifier.empty()) keys.push_back(key(lang, country, modifier));
  if (!country.empty()) keys.push_back(key(lang, country, {}));
  if (!modifier.empty()) keys.push_back(key(lang, {}, modifier));
  keys.push_back(key(lang, {}, {}));
  return keys;
}

struct Parsed {
  bool hidden = false;
  std::optional<DesktopEntry> entry;
};

Parsed parse(std::string_view content, std::string id, std::string_view locale) {
  Parsed out;
  std::unordered_map<std::string, std::string> values;
  bool inMain = false;
  for (const std::string& raw : text::splitLines(content)) {
    const std::string_view line = trimAscii(raw);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      inMain = line == "[Desktop Entry]";
      continue;
    }
    if (!inMain) continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key(trimAscii(line.substr(0, eq)));
    values.try_emplace(std::move(key), unescape(trimAscii(line.substr(eq + 1))));
  }
  auto get = [&](const std::string& k) -> std::string {
    auto it = values.find(k);
    return it == values.end() ? std::string() : it->second;
  };
  if (get("Hidden") == "true") {
    out.hidden = true;
    return out;
  }
  if (get("Type") != "Application") return out;
  DesktopEntry e;
  e.id = std::move(id);
  for (const std::string& k : localeKeys(locale)) {
    if (std::string v = get(k); !v.empty()) {
      e.name = std::move(v);
      break;
    }
  }
  if (e.name.empty()) e.name = get("Name");
  e.name = text::sanitize(e.name);
  e.startupWMClass = text::sanitize(get("StartupWMClass"));
  out.entry = std::move(e);
  return out;
}

bool isReverseDns(std::string_view id) {
  static const text::Regex re("[A-Za-z0-9_\\-]+(\\.[A-Za-z0-9_\\-]+){2,}");
  return re.matches(id);
}

}  // namespace

std::optional<DesktopEntry> parseDesktopEntry(std::string_view content, std::string id, std::string_view locale) {
  return parse(content, std::move(id), locale).entry;
}

DesktopEntries DesktopEntries::scan(const std::vector<std::string>& dataDirs, std::string_view locale) {
  DesktopEntries out;
  std::map<std::string, bool> seen;  // lower-cased id -> masked or taken by an earlier directory
  for (const std::string& dir : dataDirs) {
    const fs::path apps = fs::path(dir) / "applications";
    std::error_code ec;
    fs::recursive_directory_iterator it(apps, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      const fs::path& p = it->path();
      if (p.extension() != ".desktop") continue;
      std::error_code fec;
      if (!fs::is_regular_file(p, fec)) continue;
      std::string rel = p.lexically_relative(apps).replace_extension().generic_string();
      for (char& c : rel) {
        if (c == '/') c = '-';
      }
      const std::string key = text::lower(text::sanitize(rel));
      if (seen.count(key)) continue;
      const std::optional<std::string> content = readSmallFile(p);
      if (!content) continue;
      Parsed parsed = parse(*content, text::sanitize(rel), locale);
      seen[key] = true;
      if (!parsed.entry) continue;
      if (!parsed.entry->startupWMClass.empty()) {
        out.byClass_.try_emplace(text::lower(parsed.entry->startupWMClass), key);
      }
      out.entries_.emplace(key, std::move(*parsed.entry));
    }
  }
  return out;
}

const DesktopEntry* DesktopEntries::byId(std::string_view id) const {
  if (id.empty()) return nullptr;
  auto it = entries_.find(text::lower(id));
  return it == entries_.end() ? nullptr : &it->second;
}

const DesktopEntry* DesktopEntries::byWMClass(std::string_view wmClass) const {
  if (wmClass.empty()) return nullptr;
  auto it = byClass_.find(text::lower(wmClass));
  return it == byClass_.end() ? nullptr : byId(it->second);
}

std::vector<std::string> dataDirectories() {
  std::vector<std::string> dirs;
  auto add = [&](const std::string& d) {
    if (d.empty() || d.front() != '/') return;  // relative entries are invalid by the XDG rules
    for (const std::string& x : dirs) {
      if (x == d) return;
    }
    dirs.push_back(d);
  };
  const char* home = std::getenv("HOME");
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  if (dataHome && *dataHome) {
    add(dataHome);
  } else if (home && *home) {
    add(std::string(home) + "/.local/share");
  }
  const char* dataDirs = std::getenv("XDG_DATA_DIRS");
  std::string_view list = (dataDirs && *dataDirs) ? dataDirs : "/usr/local/share:/usr/share";
  while (!list.empty()) {
    const auto colon = list.find(':');
    add(std::string(list.substr(0, colon)));
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  if (home && *home) add(std::string(home) + "/.local/share/flatpak/exports/share");
  add("/var/lib/flatpak/exports/share");
  add("/var/lib/snapd/desktop");
  return dirs;
}

std::string messageLocale() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) return v;
  }
  return {};
}

Sandbox sandboxOf(int32_t pid, const std::string& proc) {
  Sandbox out;
  if (pid <= 0) return out;
  const fs::path base = fs::path(proc) / std::to_string(pid);
  if (auto info = readSmallFile(base / "root" / ".flatpak-info")) {
    bool inApp = false;
    for (const std::string& raw : text::splitLines(*info)) {
      const std::string_view line = trimAscii(raw);
      if (!line.empty() && line.front() == '[') {
        inApp = line == "[Application]";
      } else if (inApp && line.substr(0, 5) == "name=") {
        out.flatpak = text::sanitize(trimAscii(line.substr(5)));
        break;
      }
    }
  }
  if (auto cgroup = readSmallFile(base / "cgroup")) {
    static const text::Regex flatpak("app-flatpak-([A-Za-z0-9_.\\-]+?)-[0-9]+\\.scope");
    static const text::Regex snap("/snap\\.([a-z0-9][a-z0-9\\-]*)\\.");
    const std::string cg = text::sanitize(*cgroup);
    if (out.flatpak.empty()) {
      if (auto m = flatpak.find(cg); m && m->groups[0]) out.flatpak = *m->groups[0];
    }
    if (auto m = snap.find(cg); m && m->groups[0]) out.snap = *m->groups[0];
  }
  return out;
}

std::optional<std::string> knownBundle(std::string_view key) {
  // Lower-cased WM_CLASS, desktop id, Flatpak id or snap name -> the identifier
  // the privacy and reader tables hold for that application; browsers have their own table.
  if (auto browser = Browsers::bundleForAlias(key)) return std::string(*browser);
  static const std::unordered_map<std::string, std::string> table = {
      {"slack", "com.tinyspeck.slackmacgap"},
      {"com.slack.slack", "com.tinyspeck.slackmacgap"},
      {"teams", "com.microsoft.teams2"},
      {"teams-for-linux", "com.microsoft.teams2"},
      {"microsoft teams - preview", "com.microsoft.teams2"},
      {"com.github.ismaelmartinez.teams_for_linux", "com.microsoft.teams2"},
      {"whatsapp-for-linux", "net.whatsapp.WhatsApp"},
      {"com.github.eneshecan.whatsappforlinux", "net.whatsapp.WhatsApp"},
      {"zapzap", "net.whatsapp.WhatsApp"},
      {"com.rtosta.zapzap", "net.whatsapp.WhatsApp"},
      {"keepassxc", "org.keepassxc.KeePassXC"},
      {"org.keepassxc.keepassxc", "org.keepassxc.KeePassXC"},
      {"bitwarden", "com.bitwarden.desktop"},
      {"com.bitwarden.desktop", "com.bitwarden.desktop"},
      {"1password", "com.1password.1password"},
      {"enpass", "in.sinew.enpass-desktop"},
      {"spotify", "com.spotify.client"},
      {"com.spotify.client", "com.spotify.client"},
      {"thunderbird", "org.mozilla.thunderbird"},
      {"org.mozilla.thunderbird", "org.mozilla.thunderbird"},
  };
  auto it = table.find(std::string(key));
  if (it == table.end()) return std::nullopt;
  return it->second;
}

namespace {

// The table's identifier for the first key that has one; keys are tried in order.
std::optional<std::string> tableBundle(std::initializer_list<const std::string*> keys) {
  for (const std::string* key : keys) {
    if (key->empty()) continue;
    if (auto known = knownBundle(text::lower(*key))) return known;
  }
  return std::nullopt;
}

// The first non-empty key, lower-cased.
std::optional<std::string> firstLowered(std::initializer_list<const std::string*> keys) {
  for (const std::string* key : keys) {
    if (!key->empty()) return text::lower(*key);
  }
  return std::nullopt;
}

}  // namespace

std::optional<RunningApp> identify(const WindowClass& wmClass, const Sandbox& sandbox, const DesktopEntries& entries) {
  const DesktopEntry* entry = entries.byId(sandbox.flatpak);
  if (!entry && !sandbox.snap.empty()) entry = entries.byId(sandbox.snap + "_" + sandbox.snap);
  if (!entry) entry = entries.byWMClass(wmClass.cls);
  if (!entry) entry = entries.byWMClass(wmClass.instance);
  if (!entry) entry = entries.byId(wmClass.cls);
  if (!entry) entry = entries.byId(wmClass.instance);

  RunningApp app;
  if (entry && !entry->name.empty()) {
    app.name = entry->name;
  } else if (!wmClass.cls.empty()) {
    app.name = wmClass.cls;
  } else if (!wmClass.instance.empty()) {
    app.name = wmClass.instance;
  }

  const std::string entryId = entry ? entry->id : std::string();
  app.bundle = tableBundle({&sandbox.flatpak, &entryId, &sandbox.snap, &wmClass.cls, &wmClass.instance});
  if (!app.bundle) {
    if (!sandbox.flatpak.empty()) {
      app.bundle = sandbox.flatpak;
    } else if (isReverseDns(entryId)) {
      app.bundle = entryId;
    } else {
      app.bundle = firstLowered({&wmClass.cls, &wmClass.instance, &sandbox.snap, &entryId});
    }
  }
  if (!app.name && !app.bundle) return std::nullopt;
  return app;
}

namespace {

// The arguments of a command line (NUL-separated).
std::vector<std::string> commandLine(const fs::path& base) {
  std::vector<std::string> args;
  if (auto cmdline = readSmallFile(base / "cmdline")) {
    size_t start = 0;
    while (start < cmdline->size()) {
      const size_t end = std::min(cmdline->find('\0', start), cmdline->size());
      args.push_back(cmdline->substr(start, end - start));
      start = end + 1;
    }
  }
  return args;
}

// A program run by an interpreter is named by its script, as its toolkit names
// its windows (GTK and Qt take the script's file name): "notes.py", not "python3.11".
std::string scriptOf(const std::string& interpreter, const std::vector<std::string>& args) {
  static const text::Regex interpreters("(python|perl|ruby|node|nodejs|gjs|lua|php|bash|dash|sh)[0-9.]*");
  if (!interpreters.matches(interpreter)) return {};
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-c" || a == "-e" || a == "--") return {};  // inline code: no script to name
    if (a == "-m" && i + 1 < args.size()) return args[i + 1];
    if (!a.empty() && a.front() != '-') return fs::path(a).filename().string();
  }
  return {};
}

}  // namespace

std::string executableName(int32_t pid, const std::string& proc) {
  if (pid <= 0) return {};
  const fs::path base = fs::path(proc) / std::to_string(pid);
  auto clean = [](std::string name) {
    // A deleted executable (updated while it runs) reads "name (deleted)".
    constexpr std::string_view kDeleted = " (deleted)";
    if (name.size() > kDeleted.size() && name.compare(name.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
      name.resize(name.size() - kDeleted.size());
    }
    return text::sanitize(name);
  };
  const std::vector<std::string> args = commandLine(base);
  std::string name;
  std::error_code ec;
  const fs::path exe = fs::read_symlink(base / "exe", ec);
  if (!ec && !exe.filename().empty()) {
    name = clean(exe.filename().string());
  } else if (!args.empty()) {
    // Another user's process hides its exe link, but not its command line.
    // Processes that rewrite their command line put arguments after a space.
    const std::string argv0 = fs::path(args[0]).filename().string();
    if (!argv0.empty() && argv0.find(' ') == std::string::npos) name = clean(argv0);
  }
  if (name.empty()) {
    if (auto comm = readSmallFile(base / "comm")) {
      name = *comm;
      while (!name.empty() && (name.back() == '\n' || name.back() == '\0')) name.pop_back();
      name = clean(name);
    }
  }
  if (std::string script = scriptOf(name, args); !script.empty()) return clean(script);
  return name;
}

ProcessFacts processFacts(int32_t pid, ProcessFacts facts, const std::string& proc) {
  facts.executable = executableName(pid, proc);
  facts.sandbox = sandboxOf(pid, proc);
  return facts;
}

std::optional<RunningApp> identifyProcess(const ProcessFacts& facts, const DesktopEntries& entries) {
  std::string desktopFile = facts.desktopFile;
  if (desktopFile.size() > 8 && desktopFile.compare(desktopFile.size() - 8, 8, ".desktop") == 0) {
    desktopFile.resize(desktopFile.size() - 8);
  }
  const Sandbox& sandbox = facts.sandbox;
  const DesktopEntry* entry = entries.byId(desktopFile);
  if (!entry) entry = entries.byId(sandbox.flatpak);
  if (!entry && !sandbox.snap.empty()) entry = entries.byId(sandbox.snap + "_" + sandbox.snap);
  if (!entry) entry = entries.byWMClass(facts.appId);
  if (!entry) entry = entries.byId(facts.appId);
  // The executable names the application only when its window does not: a
  // script's window must not take the interpreter's entry ("Python (v3.11)").
  if (!entry && facts.appId.empty()) entry = entries.byWMClass(facts.executable);
  if (!entry && facts.appId.empty()) entry = entries.byId(facts.executable);

  RunningApp app;
  if (entry && !entry->name.empty()) {
    app.name = entry->name;
  } else if (!facts.appId.empty()) {
    app.name = facts.appId;
  } else if (!facts.executable.empty()) {
    app.name = facts.executable;
  }

  const std::string entryId = entry ? entry->id : std::string();
  app.bundle = tableBundle({&sandbox.flatpak, &desktopFile, &entryId, &sandbox.snap, &facts.appId, &facts.executable});
  if (!app.bundle) {
    if (!sandbox.flatpak.empty()) {
      app.bundle = sandbox.flatpak;
    } else if (isReverseDns(entryId)) {
      app.bundle = entryId;
    } else if (isReverseDns(facts.appId)) {
      // Wayland app_ids are meant to be desktop file ids; keep their spelling as one would be kept.
      app.bundle = facts.appId;
    } else {
      app.bundle = firstLowered({&facts.appId, &sandbox.snap, &entryId, &facts.executable});
    }
  }
  if (!app.name && !app.bundle) return std::nullopt;
  return app;
}

}  // namespace identity
