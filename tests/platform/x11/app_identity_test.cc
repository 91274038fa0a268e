#include "platform/linux/x11/app_identity.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "privacy/privacy.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using x11::DesktopEntries;
using x11::identify;
using x11::Sandbox;
using x11::WindowClass;

using testsupport::TempDir;

TEST(DesktopEntry, ParsesTheKeysItNeeds) {
  const std::string entry =
      "# comment\n"
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name = Text\\sEditor\n"
      "Name[de]=Texteditor\n"
      "Name[de_CH]=Texteditor (Schweiz)\n"
      "StartupWMClass=gnome-text-editor\n"
      "[Desktop Action new-window]\n"
      "Name=New Window\n";
  struct Case {
    const char* locale;
    const char* want;
  };
  const Case cases[] = {
      {"", "Text Editor"},           {"C", "Text Editor"},
      {"de_DE.UTF-8", "Texteditor"}, {"de_CH.UTF-8@euro", "Texteditor (Schweiz)"},
      {"fr_FR", "Text Editor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    auto e = x11::parseDesktopEntry(entry, "org.gnome.TextEditor", c.locale);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->name, c.want);
    EXPECT_EQ(e->startupWMClass, "gnome-text-editor");
    EXPECT_EQ(e->id, "org.gnome.TextEditor");
  }
  EXPECT_FALSE(x11::parseDesktopEntry("[Desktop Entry]\nType=Link\nName=Site\n", "site", ""));
  EXPECT_FALSE(x11::parseDesktopEntry("[Desktop Entry]\nType=Application\nHidden=true\nName=X\n", "x", ""));
  EXPECT_FALSE(x11::parseDesktopEntry("garbage \xff\xfe without groups", "x", ""));
}

TEST(DesktopEntry, EarlierDirectoriesWinAndHiddenMasks) {
  TempDir home, system;
  home.write("applications/org.example.Notes.desktop", "[Desktop Entry]\nType=Application\nName=My Notes\n");
  home.write("applications/masked.desktop", "[Desktop Entry]\nType=Application\nHidden=true\n");
  system.write("applications/org.example.Notes.desktop", "[Desktop Entry]\nType=Application\nName=Notes\n");
  system.write("applications/masked.desktop", "[Desktop Entry]\nType=Application\nName=Masked\n");
  system.write("applications/kde/kwrite.desktop",
               "[Desktop Entry]\nType=Application\nName=KWrite\nStartupWMClass=KWriteMain\n");
  const DesktopEntries entries = DesktopEntries::scan({home.path(), system.path(), "/nonexistent"}, "");
  ASSERT_TRUE(entries.byId("org.example.notes"));
  EXPECT_EQ(entries.byId("ORG.EXAMPLE.NOTES")->name, "My Notes");
  EXPECT_EQ(entries.byId("masked"), nullptr);
  ASSERT_TRUE(entries.byId("kde-kwrite"));
  ASSERT_TRUE(entries.byWMClass("kwritemain"));
  EXPECT_EQ(entries.byWMClass("kwritemain")->id, "kde-kwrite");
}

TEST(Identify, NameAndBundle) {
  TempDir dir;
  dir.write("applications/google-chrome.desktop",
            "[Desktop Entry]\nType=Application\nName=Google Chrome\nStartupWMClass=Google-chrome\n");
  dir.write("applications/org.mozilla.firefox.desktop", "[Desktop Entry]\nType=Application\nName=Firefox\n");
  dir.write("applications/org.gnome.TextEditor.desktop",
            "[Desktop Entry]\nType=Application\nName=Text Editor\nStartupWMClass=gnome-text-editor\n");
  dir.write("applications/firefox_firefox.desktop", "[Desktop Entry]\nType=Application\nName=Firefox (snap)\n");
  dir.write("applications/xterm.desktop", "[Desktop Entry]\nType=Application\nName=XTerm\n");
  const DesktopEntries entries = DesktopEntries::scan({dir.path()}, "");

  struct Case {
    const char* what;
    WindowClass cls;
    Sandbox sandbox;
    const char* name;
    const char* bundle;
  };
  const Case cases[] = {
      {"desktop entry by StartupWMClass, table id",
       {"google-chrome", "Google-chrome"},
       {},
       "Google Chrome",
       "com.google.Chrome"},
      {"Firefox ESR, no entry", {"Navigator", "firefox-esr"}, {}, "firefox-esr", "org.mozilla.firefox"},
      {"flatpak id finds its entry",
       {"firefox", "firefox"},
       {"org.mozilla.firefox", ""},
       "Firefox",
       "org.mozilla.firefox"},
      {"flatpak id kept as bundle",
       {"keepassxc", "KeePassXC"},
       {"org.keepassxc.KeePassXC", ""},
       "KeePassXC",
       "org.keepassxc.KeePassXC"},
      {"unknown flatpak id", {"app", "App"}, {"io.example.App", ""}, "App", "io.example.App"},
      {"snap entry", {"Navigator", "firefox"}, {"", "firefox"}, "Firefox (snap)", "org.mozilla.firefox"},
      {"reverse-DNS entry id", {"gnome-text-editor", "Gnome-text-editor"}, {}, "Text Editor", "org.gnome.TextEditor"},
      {"entry by file name", {"xterm", "XTerm"}, {}, "XTerm", "xterm"},
      {"Slack gets the reader's id", {"slack", "Slack"}, {}, "Slack", "com.tinyspeck.slackmacgap"},
      {"Slack flatpak too", {"slack", "Slack"}, {"com.slack.Slack", ""}, "Slack", "com.tinyspeck.slackmacgap"},
      {"unknown class", {"myTool", "MyTool"}, {}, "MyTool", "mytool"},
      {"class without instance", {"", "Thing"}, {}, "Thing", "thing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto app = identify(c.cls, c.sandbox, entries);
    ASSERT_TRUE(app);
    EXPECT_EQ(app->name.value_or("<none>"), c.name);
    EXPECT_EQ(app->bundle.value_or("<none>"), c.bundle);
  }
  EXPECT_FALSE(identify({}, {}, entries));
}

TEST(Identify, WellKnownApplicationsHitThePrivacyTables) {
  struct Case {
    const char* wmClass;
    bool browser;
    bool neverLog;
  };
  const Case cases[] = {
      {"Google-chrome", true, false},  {"Chromium", true, false},       {"firefox", true, false},
      {"firefox-esr", true, false},    {"Microsoft-edge", true, false}, {"Brave-browser", true, false},
      {"Vivaldi-stable", true, false}, {"Opera", true, false},          {"KeePassXC", false, true},
      {"Bitwarden", false, true},      {"1Password", false, true},      {"Slack", false, false},
  };
  const DesktopEntries none;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wmClass);
    auto app = identify({"", c.wmClass}, {}, none);
    ASSERT_TRUE(app && app->bundle);
    EXPECT_EQ(Privacy::isBrowser(*app->bundle), c.browser) << *app->bundle;
    EXPECT_EQ(Privacy::isNeverLog(*app->bundle, "", {}), c.neverLog) << *app->bundle;
  }
}

TEST(Sandbox, FlatpakInfoAndCgroups) {
  TempDir proc;
  proc.write("100/root/.flatpak-info", "[Application]\nname=org.mozilla.firefox\nruntime=x\n[Instance]\nname=no\n");
  proc.write("100/cgroup", "0::/user.slice/app.slice/app-flatpak-org.mozilla.firefox-1234.scope\n");
  proc.write("200/cgroup", "0::/user.slice/app.slice/app-flatpak-com.slack.Slack-99.scope\n");
  proc.write("300/cgroup", "0::/user.slice/user@1000.service/app.slice/snap.firefox.firefox-3b6e.scope\n");
  proc.write("400/cgroup", "0::/user.slice/user@1000.service/app.slice/app-gnome-xterm-1.scope\n");
  struct Case {
    int pid;
    const char* flatpak;
    const char* snap;
  };
  const Case cases[] = {
      {100, "org.mozilla.firefox", ""},
      {200, "com.slack.Slack", ""},
      {300, "", "firefox"},
      {400, "", ""},
      {500, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pid);
    const Sandbox s = x11::sandboxOf(c.pid, proc.path());
    EXPECT_EQ(s.flatpak, c.flatpak);
    EXPECT_EQ(s.snap, c.snap);
  }
}

}  // namespace
