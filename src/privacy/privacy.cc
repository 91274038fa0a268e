#include "privacy/privacy.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "text/regex.h"
#include "text/text.h"

namespace Privacy {
namespace {

using Set = std::unordered_set<std::string>;
using List = std::vector<std::string>;

template <size_t N>
Set merged(std::initializer_list<const char*> a, const char* const (&b)[N]) {
  Set s;
  for (const char* x : a) s.emplace(x);
  for (const char* x : b) s.emplace(x);
  return s;
}

// ---------------------------------------------------------------------------
// Linux identities. The macOS tables below stay as they are; these are the same
// applications as they identify themselves on a Linux desktop (X11 WM_CLASS,
// desktop-file ids and Flatpak/Snap application ids, all lower-cased), merged
// into the lookups that use them.

// Password managers, keyrings and authentication prompts.
constexpr const char* kLinuxPasswordIds[] = {"keepassxc",
                                             "keepass2",
                                             "keepass",
                                             "bitwarden",
                                             "com.bitwarden.desktop",
                                             "1password",
                                             "enpass",
                                             "nordpass",
                                             "proton-pass",
                                             "me.proton.pass",
                                             "roboform",
                                             "authy",
                                             "com.authy.authy",
                                             "org.gnome.seahorse.application",
                                             "seahorse",
                                             "org.gnome.world.secrets",
                                             "secrets",
                                             "kwalletmanager5",
                                             "org.kde.kwalletmanager5",
                                             "kwalletmanager",
                                             "org.kde.kwalletmanager",
                                             "gcr-prompter",
                                             "org.gnome.keyring.systemprompter",
                                             "polkit-gnome-authentication-agent-1",
                                             "polkit-kde-authentication-agent-1",
                                             "org.kde.polkit-kde-authentication-agent-1",
                                             "lxpolkit",
                                             "mate-polkit",
                                             "polkit-mate-authentication-agent-1",
                                             "xfce-polkit",
                                             "pinentry",
                                             "pinentry-gtk-2",
                                             "pinentry-gnome3",
                                             "pinentry-qt",
                                             "ssh-askpass",
                                             "ksshaskpass",
                                             "x11-ssh-askpass"};

// Web browsers.
constexpr const char* kLinuxBrowserIds[] = {"chromium",
                                            "chromium-browser",
                                            "org.chromium.chromium",
                                            "google-chrome",
                                            "google-chrome-beta",
                                            "google-chrome-unstable",
                                            "firefox",
                                            "firefox-esr",
                                            "firefox_firefox",
                                            "microsoft-edge",
                                            "microsoft-edge-beta",
                                            "microsoft-edge-dev",
                                            "com.microsoft.edge",
                                            "brave-browser",
                                            "brave-browser-beta",
                                            "vivaldi",
                                            "vivaldi-stable",
                                            "opera",
                                            "com.opera.opera",
                                            "librewolf",
                                            "io.gitlab.librewolf-community",
                                            "epiphany",
                                            "org.gnome.epiphany",
                                            "falkon",
                                            "org.kde.falkon",
                                            "app.zen_browser.zen"};

// Streaming applications.
constexpr const char* kLinuxProtectedVideoIds[] = {"spotify"};

// ---------------------------------------------------------------------------

void fatal(const char* what) {
  std::fprintf(stderr, "vesk_capture/Privacy: %s\n", what);
  std::abort();
}

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool containsAny(std::string_view haystack, const List& needles) {
  for (const auto& n : needles) {
    if (haystack.find(n) != std::string_view::npos) return true;
  }
  return false;
}

struct Scrubber {
  Scrubber(const char* p, const char* r) : pattern(p), replacement(r) {}
  text::Regex pattern;
  std::string replacement;
};

const std::vector<std::unique_ptr<Scrubber>>& scrubbers() {
  static const std::vector<std::unique_ptr<Scrubber>> s = [] {
    const std::pair<const char*, const char*> defs[] = {
        {R"(\b(?:\d[ -]?){13,19}\b)", "[number redacted]"},
        {R"(\b(?:sk|pk|rk|ghp|gho|xox[abps]|AKIA|AIza|ya29)[-_A-Za-z0-9.]{16,})", "[key redacted]"},
        {R"(\beyJ[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{6,})", "[token redacted]"},
        {R"(\b[A-Za-z0-9+/_-]{40,}={0,2})", "[blob redacted]"},
    };
    std::vector<std::unique_ptr<Scrubber>> v;
    for (const auto& [pattern, replacement] : defs) {
      auto sc = std::make_unique<Scrubber>(pattern, replacement);
      if (!sc->pattern.ok()) fatal("a scrubbing pattern does not compile");
      v.push_back(std::move(sc));
    }
    return v;
  }();
  return s;
}

}  // namespace

const Set& passwordBundles() {
  static const Set s = merged(
      {
          "com.1password.1password",
          "com.1password.1password7",
          "com.agilebits.onepassword",
          "com.agilebits.onepassword7",
          "com.agilebits.onepassword4",
          "com.bitwarden.desktop",
          "com.dashlane.dashlanephonefinal",
          "com.dashlane.dashlane",
          "com.lastpass.lastpass",
          "com.sinew.enpass",
          "in.sinew.enpass-desktop",
          "org.keepassxc.keepassxc",
          "com.apple.keychainaccess",
          "com.apple.passwords",
          "com.nordpass.macos",
          "me.proton.pass.electron",
          "com.strongbox.mac.strongbox",
          "com.siber.roboform",
          "com.apple.securityagent",
          "com.apple.loginwindow",
          "com.apple.localauthentication.ui",
          "com.apple.usernotificationcenter",
          "com.apple.coreservices.uiagent",
          "com.apple.screencaptureui",
      },
      kLinuxPasswordIds);
  return s;
}

const List& passwordNames() {
  static const List l = {"1password", "bitwarden", "dashlane",    "lastpass",  "enpass",   "keepass", "keychain access",
                         "passwords", "nordpass",  "proton pass", "strongbox", "roboform", "authy",   "keeper"};
  return l;
}

const Set& browserBundles() {
  static const Set s = merged(
      {
          "com.google.chrome",
          "com.google.chrome.beta",
          "com.google.chrome.canary",
          "com.apple.safari",
          "com.apple.safaritechnologypreview",
          "org.mozilla.firefox",
          "com.microsoft.edgemac",
          "com.brave.browser",
          "company.thebrowser.browser",
          "com.operasoftware.opera",
          "com.vivaldi.vivaldi",
          "ai.perplexity.comet",
          "com.openai.atlas",
      },
      kLinuxBrowserIds);
  return s;
}

bool isBrowser(std::string_view bundle) { return browserBundles().count(text::lower(bundle)) > 0; }

const List& privateTitleMarkers() {
  static const List l = {"private browsing", "inprivate", "incognito", "(private)", "private window"};
  return l;
}

const Set& privateChromeLabels() {
  static const Set s = {"incognito", "private", "inprivate", "private browsing", "private window"};
  return s;
}

const Set& protectedVideoBundles() {
  static const Set s = merged({"com.apple.tv", "com.netflix.netflix", "com.spotify.client"}, kLinuxProtectedVideoIds);
  return s;
}

const List& protectedVideoTitleMarkers() {
  static const List l = {"netflix", "prime video", "disney+", "hotstar",   "jiocinema",
                         "sonyliv", "zee5",        "peacock", "paramount+"};
  return l;
}

bool isNeverLog(std::string_view bundle, std::string_view name, const std::vector<std::string>& extra) {
  const std::string b = text::lower(bundle);
  const std::string n = text::lower(name);
  if (startsWith(b, "technology.brightfen.vesk")) return true;
  if (n == "vesk" || startsWith(n, "vesk ")) return true;
  if (passwordBundles().count(b)) return true;
  for (const auto& p : passwordNames()) {
    if (n == p || (n.size() > p.size() && startsWith(n, p) && n[p.size()] == ' ')) return true;
  }
  for (const auto& e : extra) {
    if (!e.empty() && (e == b || e == n)) return true;
  }
  return false;
}

bool isPrivateTitle(std::string_view title) {
  if (title.empty()) return false;
  return containsAny(text::lower(title), privateTitleMarkers());
}

bool isProtectedVideo(std::string_view bundle, std::string_view title) {
  if (protectedVideoBundles().count(text::lower(bundle))) return true;
  return containsAny(text::lower(title), protectedVideoTitleMarkers());
}

std::string scrub(std::string_view input) {
  std::string out(input);
  if (out.empty()) return out;
  for (const auto& s : scrubbers()) out = s->pattern.replaceAllLiteral(out, s->replacement);
  return out;
}

}  // namespace Privacy
