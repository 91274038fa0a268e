#include "platform/linux/identity/app_identity.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "privacy/privacy.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using identity::DesktopEntries;
using identity::identify;
using identity::ProcessFacts;
using identity::Sandbox;
using identity::WindowClass;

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
    auto e = identity::parseDesktopEntry(entry, "org.gnome.TextEditor", c.locale);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->name, c.want);
    EXPECT_EQ(e->startupWMClass, "gnome-text-editor");
    EXPECT_EQ(e->id, "org.gnome.TextEditor");
  }
  EXPECT_FALSE(identity::parseDesktopEntry("[Desktop Entry]\nType=Link\nName=Site\n", "site", ""));
  EXPECT_FALSE(identity::parseDesktopEntry("[Desktop Entry]\nType=Application\nHidden=true\nName=X\n", "x", ""));
  EXPECT_FALSE(identity::parseDesktopEntry("garbage \xff\xfe without groups", "x", ""));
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
    const Sandbox s = identity::sandboxOf(c.pid, proc.path());
    EXPECT_EQ(s.flatpak, c.flatpak);
    EXPECT_EQ(s.snap, c.snap);
  }
}

// The executable's full name, whichever of /proc's three places gives it.
TEST(Process, ExecutableName) {
  TempDir proc;
  const std::string agent = "polkit-gnome-authentication-agent-1";
  proc.write("10/cmdline", std::string("/usr/libexec/") + agent + '\0' + "--x" + '\0');
  proc.write("10/comm", "polkit-gnome-au\n");
  fs::create_symlink("/usr/libexec/" + agent, proc.path() + "/10/exe");
  proc.write("20/cmdline", std::string("/usr/libexec/") + agent + '\0');  // exe hidden: another user's
  proc.write("20/comm", "polkit-gnome-au\n");
  proc.write("30/comm", "kworker/0:1\n");
  proc.write("40/cmdline", std::string("chrome: --type=renderer --lang=en") + '\0');
  proc.write("40/comm", "chrome\n");
  fs::create_directories(proc.path() + "/50");
  fs::create_symlink("/usr/lib/firefox-esr/firefox-esr (deleted)", proc.path() + "/50/exe");
  fs::create_directories(proc.path() + "/70");
  fs::create_symlink("/usr/bin/python3.11", proc.path() + "/70/exe");
  proc.write("70/cmdline",
             std::string("/usr/bin/python3") + '\0' + "-u" + '\0' + "/opt/notes/notes.py" + '\0' + "--big" + '\0');
  fs::create_directories(proc.path() + "/71");
  fs::create_symlink("/usr/bin/python3.11", proc.path() + "/71/exe");
  proc.write("71/cmdline", std::string("python3") + '\0' + "-m" + '\0' + "mail_tool" + '\0');
  fs::create_directories(proc.path() + "/72");
  fs::create_symlink("/usr/bin/python3.11", proc.path() + "/72/exe");
  proc.write("72/cmdline", std::string("python3") + '\0' + "-c" + '\0' + "import x" + '\0');
  struct Case {
    int pid;
    const char* name;
  };
  const Case cases[] = {{70, "notes.py"},
                        {71, "mail_tool"},
                        {72, "python3.11"},
                        {10, "polkit-gnome-authentication-agent-1"},
                        {20, "polkit-gnome-authentication-agent-1"},
                        {30, "kworker/0:1"},
                        {40, "chrome"},
                        {50, "firefox-esr"},
                        {60, ""},
                        {0, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pid);
    EXPECT_EQ(identity::executableName(c.pid, proc.path()), c.name);
  }
}

// A Wayland window (app_id, perhaps a desktop file from the compositor) or a
// process alone gets the name and identifier its X11 window gets.
TEST(Process, SameIdentityAsUnderX11) {
  TempDir dir;
  dir.write("applications/firefox-esr.desktop",
            "[Desktop Entry]\nType=Application\nName=Firefox ESR\nStartupWMClass=Firefox-esr\n");
  dir.write("applications/org.gnome.TextEditor.desktop",
            "[Desktop Entry]\nType=Application\nName=Text Editor\nStartupWMClass=gnome-text-editor\n");
  dir.write("applications/org.kde.kate.desktop", "[Desktop Entry]\nType=Application\nName=Kate\n");
  dir.write("applications/python3.11.desktop", "[Desktop Entry]\nType=Application\nName=Python (v3.11)\n");
  const DesktopEntries entries = DesktopEntries::scan({dir.path()}, "");

  struct Case {
    const char* what;
    ProcessFacts facts;
    WindowClass x11;  // the same application's X11 window, when it has one
    const char* name;
    const char* bundle;
  };
  const Case cases[] = {
      {"Wayland Firefox ESR",
       {"firefox-esr", "", "firefox-esr", {}},
       {"Navigator", "firefox-esr"},
       "Firefox ESR",
       "org.mozilla.firefox"},
      {"Firefox with a reverse-DNS app_id",
       {"org.mozilla.firefox", "", "firefox", {}},
       {"Navigator", "firefox"},
       "org.mozilla.firefox",
       "org.mozilla.firefox"},
      {"Flatpak Firefox",
       {"org.mozilla.firefox", "", "firefox", {"org.mozilla.firefox", ""}},
       {"", "firefox"},
       "org.mozilla.firefox",
       "org.mozilla.firefox"},
      {"Chrome by its executable alone",
       {"", "", "chrome", {}},
       {"google-chrome", "Google-chrome"},
       "chrome",
       "com.google.Chrome"},
      {"GTK application id",
       {"org.gnome.TextEditor", "", "gnome-text-editor", {}},
       {"gnome-text-editor", "Gnome-text-editor"},
       "Text Editor",
       "org.gnome.TextEditor"},
      {"desktop file from the compositor",
       {"kate", "org.kde.kate.desktop", "kate", {}},
       {"", ""},
       "Kate",
       "org.kde.kate"},
      {"polkit agent, name past 15 bytes",
       {"", "", "polkit-gnome-authentication-agent-1", {}},
       {"polkit-gnome-authentication-agent-1", "Polkit-gnome-authentication-agent-1"},
       "polkit-gnome-authentication-agent-1",
       "polkit-gnome-authentication-agent-1"},
      {"KDE polkit agent app_id",
       {"org.kde.polkit-kde-authentication-agent-1", "", "polkit-kde-authentication-agent-1", {}},
       {"", ""},
       "org.kde.polkit-kde-authentication-agent-1",
       "org.kde.polkit-kde-authentication-agent-1"},
      {"unknown app_id", {"MyTool", "", "python3", {}}, {"mytool", "MyTool"}, "MyTool", "mytool"},
      {"a script's window is not the interpreter",
       {"notes.py", "", "python3.11", {}},
       {"notes.py", "Notes.py"},
       "notes.py",
       "notes.py"},
      {"the interpreter itself", {"", "", "python3.11", {}}, {"", ""}, "Python (v3.11)", "python3.11"},
      {"nothing but the executable", {"", "", "python3", {}}, {"", ""}, "python3", "python3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto app = identity::identifyProcess(c.facts, entries);
    ASSERT_TRUE(app);
    EXPECT_EQ(app->name.value_or("<none>"), c.name);
    EXPECT_EQ(app->bundle.value_or("<none>"), c.bundle);
    if (!c.x11.cls.empty()) {
      const auto x11 = identify(c.x11, c.facts.sandbox, entries);
      ASSERT_TRUE(x11);
      EXPECT_EQ(app->bundle, x11->bundle) << "X11 and Wayland disagree";
    }
  }
  EXPECT_FALSE(identity::identifyProcess({}, entries));
}

// What the privacy rules need to recognise on a Wayland desktop.
TEST(Process, PasswordPromptsAndBrowsersStayRecognised) {
  struct Case {
    const char* appId;
    const char* executable;
    bool browser;
    bool neverLog;
  };
  const Case cases[] = {
      {"firefox", "firefox", true, false},
      {"org.mozilla.firefox", "firefox", true, false},
      {"chromium", "chromium", true, false},
      {"", "chrome", true, false},
      {"brave-browser", "brave", true, false},
      {"org.keepassxc.KeePassXC", "keepassxc", false, true},
      {"", "polkit-gnome-authentication-agent-1", false, true},
      {"org.kde.polkit-kde-authentication-agent-1", "polkit-kde-authentication-agent-1", false, true},
      {"gcr-prompter", "gcr-prompter", false, true},
      {"", "pinentry-gnome3", false, true},
      {"org.gnome.TextEditor", "gnome-text-editor", false, false},
  };
  const DesktopEntries none;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.appId) + " / " + c.executable);
    auto app = identity::identifyProcess({c.appId, "", c.executable, {}}, none);
    ASSERT_TRUE(app && app->bundle);
    EXPECT_EQ(Privacy::isBrowser(*app->bundle), c.browser) << *app->bundle;
    EXPECT_EQ(Privacy::isNeverLog(*app->bundle, "", {}), c.neverLog) << *app->bundle;
  }
}

}  // namespace
