// Real desktop applications on the private X desktop, each with a small
// fixture of its own: the window's walk gives the text that is shown (and
// nothing hidden), and the readers find the items a user would expect.
// One test per application, so that each starts once.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "extract/extractors.h"
#include "platform/atspi/desktop_support.h"
#include "screen/ax.h"
#include "support/temp_dir.h"
#include "text/regex.h"
#include "text/text.h"

using atspitest::App;

namespace {

const std::string kFixtures = std::string(VESK_SOURCE_DIR) + "/tests/platform/apps";

// One look at the front window, as the capture engine takes it.
struct Look {
  std::string title;
  AXText text;
  std::vector<XItem> items;

  bool hasLine(const std::string& s) const {
    return std::find(text.lines.begin(), text.lines.end(), s) != text.lines.end();
  }
  bool anyLineHas(const std::string& s) const {
    return std::any_of(text.lines.begin(), text.lines.end(),
                       [&](const std::string& l) { return l.find(s) != std::string::npos; });
  }
  std::string dump() const {
    std::string out = "title \"" + title + "\"; lines:";
    for (const auto& l : text.lines) out += "\n  " + l;
    for (const auto& i : items) out += "\nitem " + Extractors::json(i).dump();
    // The nodes too: a failure on a loaded machine is often a node the readers did not expect.
    for (const auto& n : text.xnodes) out += "\nnode " + n.role + " " + std::to_string(n.depth) + " " + n.text;
    return out;
  }
};

Look look(pid_t pid, const std::string& bundle) {
  atspitest::TestPlatform tp;
  tp.desktop.front = pid;
  tp.desktop.bundle = bundle;
  Look out;
  auto fw = tp.front();
  if (!fw || !fw->axWindow) return out;
  out.title = fw->title;
  out.text = AX::read(tp.platform().accessibility, tp.platform().clock, fw->axWindow, fw->pid, false, 2500, 12000, 5.0);
  XContext ctx{fw->app, fw->bundle, fw->title, out.text.url, out.text.rawURL, out.text.xnodes};
  out.items = Extractors::extract(ctx);
  return out;
}

// Looks until `ready` holds (applications fill their windows after they map them).
Look lookUntil(pid_t pid, const std::string& bundle, const std::function<bool(const Look&)>& ready,
               double seconds = 30) {
  Look last;
  atspitest::pollUntil(
      [&] {
        last = look(pid, bundle);
        return ready(last);
      },
      seconds);
  return last;
}

// The running office process started with `home`; 0 when there is none yet.
pid_t officeProcess(const std::string& home) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream comm(it->path() / "comm");
    std::string exe;
    if (!std::getline(comm, exe) || exe != "soffice.bin") continue;
    std::ifstream environ(it->path() / "environ", std::ios::binary);
    for (std::string e; std::getline(environ, e, '\0');) {
      if (e == "HOME=" + home) return pid_t(std::stol(name));
    }
  }
  return 0;
}

// Whether the process's accessible window is named `title` (contains).
bool hasWindow(pid_t pid, const std::string& title) {
  auto& ax = atspitest::backend();
  AXElement win = AX::element(ax, ax.application(pid), "AXMainWindow");
  auto name = AX::string(ax, win, "AXTitle");
  return name && name->find(title) != std::string::npos;
}

bool installed(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

void key(const std::string& keys) { std::system(("xdotool key --delay 80 " + keys + " >/dev/null 2>&1").c_str()); }
void click(int x, int y) {
  std::system(
      ("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1 >/dev/null 2>&1").c_str());
}

const char* const kMessage =
    "From: Alice Martin <alice@example.com>\n"
    "To: Test User <me@example.com>\n"
    "Subject: Quarterly budget review\n"
    "Date: Tue, 03 Mar 2026 10:12:00 +0000\n"
    "Message-ID: <budget-1@example.com>\n"
    "MIME-Version: 1.0\n"
    "Content-Type: text/plain; charset=utf-8\n"
    "\n"
    "Hi team, the quarterly budget review is on Thursday at ten.\n"
    "Please bring the revised numbers for the marketing plan.\n";

// The same message in HTML, one paragraph a line, long enough that all but
// its first line lie below the edge of Evolution's preview pane at 1200 x 1000.
std::string budgetMailInParagraphs() {
  std::string m = kMessage;
  m = m.substr(0, m.find("Content-Type:")) + "Content-Type: text/html; charset=utf-8\n\n<html><body>" +
      "<p>Hi team, the quarterly budget review is on Thursday at ten.</p>" +
      "<p>Please bring the revised numbers for the marketing plan.</p>";
  for (int i = 1; i <= 12; ++i) m += "<p>Agenda point " + std::to_string(i) + " follows in the meeting.</p>";
  return m + "<p>The last line sits below the fold.</p></body></html>\n";
}

// A Thunderbird profile's preferences: the local folders as account1's server,
// and no first-run dialogs, start page, telemetry, updates or indexing.
std::string thunderbirdPrefs(const std::string& profile) {
  return "user_pref(\"mail.account.account1.server\", \"server1\");\n"
         "user_pref(\"mail.accountmanager.localfoldersserver\", \"server1\");\n"
         "user_pref(\"mail.server.server1.directory\", \"" +
         profile +
         "/Mail/Local Folders\");\n"
         "user_pref(\"mail.server.server1.hostname\", \"Local Folders\");\n"
         "user_pref(\"mail.server.server1.name\", \"Local Folders\");\n"
         "user_pref(\"mail.server.server1.type\", \"none\");\n"
         "user_pref(\"mail.server.server1.userName\", \"nobody\");\n"
         "user_pref(\"mail.provider.suppress_dialog_on_startup\", true);\n"
         "user_pref(\"mail.shell.checkDefaultClient\", false);\n"
         "user_pref(\"mailnews.start_page.enabled\", false);\n"
         "user_pref(\"mail.rights.override\", true);\n"
         "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n"
         "user_pref(\"toolkit.telemetry.reportingpolicy.firstRun\", false);\n"
         "user_pref(\"app.update.auto\", false);\n"
         "user_pref(\"mailnews.database.global.indexer.enabled\", false);\n";
}

class Apps : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!atspitest::ensureDesktop(why)) GTEST_SKIP() << "no accessible desktop here: " << why;
  }

  // Starts the application and brings its window named `title` to the front.
  std::unique_ptr<App> start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                             const std::string& title, double seconds = 60) {
    auto app = std::make_unique<App>(argv, env);
    EXPECT_TRUE(app->waitForWindow(title, seconds)) << argv[0] << " showed no window \"" << title << "\"";
    atspitest::activate(app->pid());
    atspitest::followFront(app->pid());
    return app;
  }
};

TEST_F(Apps, EvinceReadsThePageTextAndNoClosedPopover) {
  if (!installed("/usr/bin/evince")) GTEST_SKIP() << "evince is not installed (scripts/setup installs it)";
  testsupport::TempDir home("vesk-evince");
  auto app = start({"/usr/bin/evince", kFixtures + "/plan.pdf"}, {"HOME=" + home.path()}, "plan.pdf");
  if (HasFailure()) return;
  Look l = lookUntil(app->pid(), "org.gnome.Evince", [](const Look& l) { return l.anyLineHas("Quarterly planning"); });
  SCOPED_TRACE(l.dump());
  for (const char* shown :
       {"Quarterly planning notes", "The first paragraph explains the budget for the spring quarter.",
        "The second paragraph lists the people who will review it."}) {
    EXPECT_TRUE(l.hasLine(shown)) << shown;
  }
  // The zoom popover and the loading notice are in the tree, closed.
  for (const char* hidden : {"Fit Page", "Fit Width", "Automatic", "Loading…"}) {
    EXPECT_FALSE(l.anyLineHas(hidden)) << hidden;
    EXPECT_FALSE(std::any_of(l.text.xnodes.begin(), l.text.xnodes.end(), [&](const XNode& n) {
      return n.text == hidden;
    })) << hidden;
  }
}

TEST_F(Apps, WriterHeadingIsReadThroughItsText) {
  const std::string soffice = "/usr/lib/libreoffice/program/soffice";
  if (!installed(soffice)) GTEST_SKIP() << "LibreOffice Writer is not installed (scripts/setup installs it)";
  testsupport::TempDir home("vesk-writer");
  // The office suite restarts itself on a new profile: its window belongs to
  // the process that runs on, found by the home it was given.
  // A copy of its own: the suite leaves a lock file beside the document.
  std::filesystem::copy_file(kFixtures + "/plan.fodt", home.path() + "/plan.fodt");
  App launcher({soffice, "--writer", "--norestore", "--nologo", home.path() + "/plan.fodt"},
               {"HOME=" + home.path(), "SAL_USE_VCLPLUGIN=gtk3"});
  pid_t pid = 0;
  atspitest::pollUntil(
      [&] {
        // Asked from the first moment, the restart included: the process
        // that exits meanwhile is met on the bus as it goes.
        pid = officeProcess(home.path());
        return pid > 0 && hasWindow(pid, "plan");
      },
      90);
  ASSERT_GT(pid, 0) << "Writer showed no window";
  struct Stop {
    pid_t pid;
    ~Stop() { ::kill(pid, SIGTERM); }
  } stop{pid};
  atspitest::activate(pid);
  atspitest::followFront(pid);
  Look l = lookUntil(pid, "libreoffice-writer", [](const Look& l) { return l.anyLineHas("second paragraph"); });
  SCOPED_TRACE(l.dump());
  EXPECT_TRUE(l.hasLine("Quarterly planning notes"));
  EXPECT_TRUE(std::any_of(l.text.xnodes.begin(), l.text.xnodes.end(), [](const XNode& n) {
    return n.role == "AXHeading" && n.text == "Quarterly planning notes";
  }));
  EXPECT_TRUE(l.hasLine("The first paragraph explains the budget for the spring quarter."));
  EXPECT_TRUE(l.hasLine("The second paragraph lists the people who will review it."));
}

// The mail item every client should give for the fixture message.
void expectBudgetMail(const Look& l, const std::string& at) {
  SCOPED_TRACE(l.dump());
  ASSERT_EQ(l.items.size(), 1u);
  const XItem& it = l.items[0];
  EXPECT_EQ(it.kind, "email");
  EXPECT_EQ(it.from, "Alice Martin <alice@example.com>");
  EXPECT_EQ(it.subject, "Quarterly budget review");
  EXPECT_EQ(it.at, at);
  EXPECT_TRUE(it.snippet.starts_with("Hi team, the quarterly budget review is on Thursday")) << it.snippet;
}

TEST_F(Apps, EvolutionEmptyFolderGivesNoMailThenThePreviewAndWindowGiveIt) {
  if (!installed("/usr/bin/evolution")) GTEST_SKIP() << "evolution is not installed (scripts/setup installs it)";
  testsupport::TempDir home("vesk-evolution");
  const std::string h = home.path();
  // A Maildir account named "Local Mail" holding one message.
  home.write(".config/evolution/sources/vesk-mail.source",
             "[Data Source]\nDisplayName=Local Mail\nEnabled=true\nParent=\n\n[Mail Account]\nBackendName=maildir\n"
             "IdentityUid=vesk-identity\nNeedsInitialSetup=false\n\n[Maildir Backend]\nPath=" +
                 h + "/Maildir\nFilterInbox=false\n\n[Refresh]\nEnabled=false\n");
  home.write(
      ".config/evolution/sources/vesk-identity.source",
      "[Data Source]\nDisplayName=Test User\nEnabled=true\nParent=vesk-mail\n\n[Mail Identity]\n"
      "Address=me@example.com\nName=Test User\nSignatureUid=none\n\n[Mail Submission]\nTransportUid=vesk-send\n");
  home.write(".config/evolution/sources/vesk-send.source",
             "[Data Source]\nDisplayName=Test User\nEnabled=true\nParent=vesk-mail\n\n[Mail Transport]\n"
             "BackendName=sendmail\n");
  home.write("Maildir/cur/1700000000.1.vesk:2,S", budgetMailInParagraphs());
  home.write("Maildir/new/.keep", "");
  home.write("Maildir/tmp/.keep", "");
  // The data server is started by the session bus: it must see this home too.
  std::system(("dbus-update-activation-environment HOME=" + h + " >/dev/null 2>&1").c_str());
  auto app = start({"/usr/bin/evolution", "--component=mail"}, {"HOME=" + h}, "Mail", 90);
  if (HasFailure()) return;
  const std::string bundle = "org.gnome.Evolution";

  // At start the (empty) Inbox of the local folders shows: column headers, no message.
  Look empty = lookUntil(app->pid(), bundle, [](const Look& l) { return l.hasLine("Local Mail"); });
  SCOPED_TRACE(empty.dump());
  EXPECT_TRUE(empty.hasLine("Subject"));
  EXPECT_TRUE(empty.items.empty());

  // The find bar is in the tree, closed.
  EXPECT_FALSE(empty.anyLineHas("Reached bottom of page"));

  // The account's Inbox: its one message opens in the preview, a web view of
  // another process inside the window. A known size puts the folder at a known place.
  std::system(
      "xdotool search --onlyvisible --name '^Mail$' windowsize --sync 1200 1000 windowmove 0 0 >/dev/null 2>&1");
  Look preview;
  atspitest::pollUntil(
      [&] {
        key("ctrl+1");   // the mail view, should a click have landed before the new layout
        click(90, 378);  // "Inbox" of "Local Mail"
        preview = lookUntil(
            app->pid(), bundle, [](const Look& l) { return !l.items.empty(); }, 5);
        return !preview.items.empty();
      },
      40);
  expectBudgetMail(preview, "Tue, 03 Mar 2026 10:12:00 +0000");
  // The header's address links, on screen beside the names.
  EXPECT_TRUE(preview.hasLine("alice@example.com")) << preview.dump();
  EXPECT_TRUE(preview.hasLine("me@example.com"));
  EXPECT_FALSE(preview.anyLineHas("Reached bottom of page"));
  // The pane shows the body's first line; the rest is below its edge.
  EXPECT_FALSE(preview.anyLineHas("below the fold")) << preview.dump();
  EXPECT_FALSE(preview.anyLineHas("Please bring")) << preview.dump();

  // A shorter window leaves only the top few pixels of the first line in the
  // pane, where the web view still says it is showing: it is not read, the
  // header still is.
  std::system("xdotool search --onlyvisible --name '^Inbox' windowsize --sync 1200 900 >/dev/null 2>&1");
  Look shorter = lookUntil(
      app->pid(), bundle, [](const Look& l) { return l.hasLine("alice@example.com") && !l.anyLineHas("Hi team"); }, 10);
  EXPECT_FALSE(shorter.anyLineHas("Hi team")) << shorter.dump();
  EXPECT_TRUE(shorter.hasLine("alice@example.com"));
  EXPECT_TRUE(shorter.hasLine("me@example.com"));
  EXPECT_TRUE(shorter.hasLine("Quarterly budget review"));

  // The same message in a window of its own.
  click(420, 196);
  key("Return");
  Look window = lookUntil(app->pid(), bundle,
                          [](const Look& l) { return l.title == "Quarterly budget review" && !l.items.empty(); });
  expectBudgetMail(window, "Tue, 03 Mar 2026 10:12:00 +0000");
}

TEST_F(Apps, ThunderbirdPreviewAndTabGiveTheMailWithoutHiddenPanels) {
  const std::string tb = "/usr/lib/thunderbird/thunderbird";
  if (!installed(tb)) GTEST_SKIP() << "thunderbird is not installed (scripts/setup installs it)";
  testsupport::TempDir home("vesk-thunderbird");
  const std::string p = home.path() + "/profile";
  home.write("profile/prefs.js", "user_pref(\"mail.accountmanager.accounts\", \"account1\");\n" + thunderbirdPrefs(p));
  home.write("profile/Mail/Local Folders/Inbox", std::string("From - Tue Mar 03 10:12:00 2026\n") + kMessage + "\n");
  auto app =
      start({tb, "--profile", p, "-no-remote"}, {"HOME=" + home.path(), "GNOME_ACCESSIBILITY=1"}, "Thunderbird", 90);
  if (HasFailure()) return;
  const std::string bundle = "thunderbird";
  Look start = lookUntil(app->pid(), bundle, [](const Look& l) { return l.hasLine("Local Folders"); });
  // The chat panel is in the tree, switched away.
  EXPECT_FALSE(start.anyLineHas("chat account")) << start.dump();

  // Local Folders, open it, its Inbox, then the message in the preview.
  Look preview;
  atspitest::pollUntil(
      [&] {
        click(140, 132);  // "Local Folders", opened if it is not
        key("Right");
        click(130, 159);  // its "Inbox"
        click(420, 143);  // the message
        preview = lookUntil(
            app->pid(), bundle, [](const Look& l) { return !l.items.empty(); }, 5);
        return !preview.items.empty();
      },
      40);
  expectBudgetMail(preview, "3/3/26, 10:12");
  EXPECT_FALSE(preview.anyLineHas("chat account"));

  // The same message in a tab of its own.
  key("Return");
  Look tab = lookUntil(app->pid(), bundle, [](const Look& l) {
    return l.title.find("Quarterly budget review") != std::string::npos && !l.items.empty();
  });
  expectBudgetMail(tab, "3/3/26, 10:12");
  // The mail tab behind it, with its folder list, is not on screen; in the
  // preview that list was.
  EXPECT_TRUE(preview.hasLine("Outbox"));
  for (const char* behind : {"Local Folders", "Trash", "Outbox", "1 Message"}) {
    EXPECT_FALSE(tab.hasLine(behind)) << behind << "\n" << tab.dump();
  }
}

// A loopback port nobody listens on now.
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  if (fd >= 0) ::close(fd);
  return port;
}

// Geary reads mail from an IMAP server only: Dovecot serves the message from a
// Maildir on loopback, without TLS, to a Geary account whose password is typed
// into its prompt.
TEST_F(Apps, GearyConversationGivesTheMail) {
  if (!installed("/usr/bin/geary")) GTEST_SKIP() << "geary is not installed (scripts/setup installs it)";
  if (!installed("/usr/sbin/dovecot")) GTEST_SKIP() << "dovecot-imapd is not installed (scripts/setup installs it)";
  testsupport::TempDir home("vesk-geary");
  const std::string h = home.path();
  const int port = freePort();
  ASSERT_GT(port, 0);
  // Dovecot will not hand mail to root: as root the mail is nobody's.
  const bool root = ::geteuid() == 0;
  const passwd* me = ::getpwuid(::geteuid());
  ASSERT_NE(me, nullptr);
  const std::string uid = root ? "65534" : std::to_string(::geteuid());
  const std::string gid = root ? "65534" : std::to_string(::getegid());
  home.write("imap/Maildir/cur/1700000000.1.vesk:2,S", kMessage);
  home.write("imap/Maildir/new/.keep", "");
  home.write("imap/Maildir/tmp/.keep", "");
  std::filesystem::permissions(h, std::filesystem::perms(0755));
  if (root) std::system(("chown -R 65534:65534 '" + h + "/imap'").c_str());
  std::string conf =
      "protocols = imap\nlisten = 127.0.0.1\nbase_dir = " + h + "/dovecot\nstate_dir = " + h +
      "/dovecot-state\nlog_path = " + h + "/dovecot.log\nssl = no\ndisable_plaintext_auth = no\n" +
      "passdb {\n  driver = static\n  args = password=secret\n}\nuserdb {\n  driver = static\n" +
      "  args = uid=" + uid + " gid=" + gid + " home=" + h + "/imap\n}\nmail_location = maildir:~/Maildir\n" +
      "service imap-login {\n  inet_listener imap {\n    address = 127.0.0.1\n    port = " + std::to_string(port) +
      "\n  }\n  inet_listener imaps {\n    port = 0\n  }\n}\n";
  if (!root) {
    conf += "default_internal_user = " + std::string(me->pw_name) + "\ndefault_login_user = " + me->pw_name +
            "\ndefault_internal_group = " + std::to_string(::getegid()) + "\n";
  }
  home.write("dovecot.conf", conf);
  App imap({"/usr/sbin/dovecot", "-F", "-c", h + "/dovecot.conf"});
  home.write(".config/geary/account_01/geary.ini",
             "[Metadata]\nversion=1\nstatus=enabled\n\n[Account]\nordinal=1\nlabel=Local\nsave_drafts=false\n"
             "save_sent=false\nsender_mailboxes=Test User <me@example.com>;\nservice_provider=other\n\n[Folders]\n\n"
             "[Incoming]\nlogin=me\nremember_password=false\nhost=127.0.0.1\nport=" +
                 std::to_string(port) +
                 "\ntransport_security=none\ncredentials=custom\n\n[Outgoing]\nlogin=me\nremember_password=false\n"
                 "host=127.0.0.1\nport=" +
                 std::to_string(freePort()) + "\ntransport_security=none\ncredentials=none\n");
  auto app = start({"/usr/bin/geary"}, {"HOME=" + h}, "", 90);
  if (HasFailure()) return;
  const std::string bundle = "org.gnome.Geary";

  // The password prompt comes to the front; the Inbox appears once the account is open.
  Look prompt = lookUntil(
      app->pid(), bundle, [](const Look& l) { return l.anyLineHas("password"); }, 60);
  ASSERT_TRUE(prompt.anyLineHas("password")) << prompt.dump();
  Look list;
  atspitest::pollUntil(
      [&] {
        std::system("xdotool type --delay 40 secret >/dev/null 2>&1");
        key("Return");
        list = lookUntil(
            app->pid(), bundle, [](const Look& l) { return l.hasLine("Inbox"); }, 8);
        return list.hasLine("Inbox");
      },
      40);
  ASSERT_TRUE(list.hasLine("Inbox")) << list.dump();
  // The conversation list alone (the viewer beside it is a page switched away).
  EXPECT_TRUE(list.items.empty()) << list.dump();
  EXPECT_FALSE(list.anyLineHas("Hi team")) << list.dump();

  // The conversation opens in the viewer.
  std::system(("W=$(xdotool search --onlyvisible --pid " + std::to_string(app->pid()) +
               "); xdotool windowsize --sync $W 1000 760 windowmove $W 0 0 >/dev/null 2>&1")
                  .c_str());
  // The header shows before the body's web view has loaded.
  Look open;
  auto loaded = [](const Look& l) { return !l.items.empty() && !l.items[0].snippet.empty(); };
  atspitest::pollUntil(
      [&] {
        if (open.items.empty()) {
          atspitest::activate(app->pid());
          click(600, 85);  // the conversation
        }
        open = lookUntil(app->pid(), bundle, loaded, 5);
        return loaded(open);
      },
      40);
  expectBudgetMail(open, "03/03/26");
}

// One scripted person on the IRC server: a nick in one channel.
class IrcUser {
 public:
  IrcUser(int port, const std::string& nick, const std::string& channel) : channel_(channel) {
    atspitest::pollUntil(
        [&] {
          fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
          sockaddr_in a{};
          a.sin_family = AF_INET;
          a.sin_port = htons(uint16_t(port));
          a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
          if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
          ::close(fd_);
          fd_ = -1;
          return false;
        },
        10);
    send("NICK " + nick + "\r\nUSER " + nick + " 0 * :" + nick);
    if (!readUntil(" 001 ", 10)) return;
    send("JOIN " + channel);
    joined_ = readUntil(" 366 ", 10);  // the end of the channel's name list
  }
  ~IrcUser() {
    if (fd_ >= 0) ::close(fd_);
  }
  IrcUser(const IrcUser&) = delete;
  IrcUser& operator=(const IrcUser&) = delete;
  bool joined() const { return joined_; }

  void say(const std::string& text) { send("PRIVMSG " + channel_ + " :" + text); }
  // Whether someone's `text` came to the channel: the server has passed it on.
  bool hears(const std::string& text) { return readUntil(" :" + text, 10); }
  // Whether `nick` is in the channel, by the server's name list.
  bool sees(const std::string& nick) {
    send("NAMES " + channel_);
    std::string got;
    if (!readUntil(" 366 ", 5, &got)) return false;
    static const text::Regex names(R"( 353 \S+ [=*@] \S+ :([^\r\n]*))");
    for (const auto& m : names.findAll(got)) {
      for (std::string n : text::splitSpaces(m.groups[0].value_or(""))) {
        if (!n.empty() && (n[0] == '@' || n[0] == '+')) n.erase(0, 1);
        if (n == nick) return true;
      }
    }
    return false;
  }

 private:
  void send(const std::string& line) {
    const std::string out = line + "\r\n";
    if (fd_ >= 0) (void)!::write(fd_, out.data(), out.size());
  }
  // Reads until `marker` has come; answers the server's pings on the way.
  bool readUntil(const std::string& marker, double seconds, std::string* got = nullptr) {
    std::string buf;
    return atspitest::pollUntil(
        [&] {
          struct pollfd p {
            fd_, POLLIN, 0
          };
          while (fd_ >= 0 && ::poll(&p, 1, 0) > 0) {
            char b[4096];
            ssize_t n = ::read(fd_, b, sizeof b);
            if (n <= 0) return false;
            buf.append(b, size_t(n));
          }
          if (buf.starts_with("PING") || buf.find("\nPING") != std::string::npos) send("PONG :vesk");
          if (got) *got = buf;
          return buf.find(marker) != std::string::npos;
        },
        seconds);
  }
  std::string channel_;
  int fd_ = -1;
  bool joined_ = false;
};

TEST_F(Apps, ThunderbirdChatGivesTheMessagesOfTwoPeopleInTheRoom) {
  const std::string tb = "/usr/lib/thunderbird/thunderbird";
  const std::string ngircd = "/usr/sbin/ngircd";
  if (!installed(tb)) GTEST_SKIP() << "thunderbird is not installed (scripts/setup installs it)";
  if (!installed(ngircd)) GTEST_SKIP() << "ngircd is not installed (scripts/setup installs it)";
  testsupport::TempDir home("vesk-irc");
  const int port = freePort();
  ASSERT_GT(port, 0);
  home.write("ngircd.conf",
             "[Global]\nName = irc.vesk.test\nInfo = test server\nListen = 127.0.0.1\nPorts = " + std::to_string(port) +
                 "\nMotdPhrase = hello\n[Limits]\nPingTimeout = 600\n[Options]\nDNS = no\nIdent = no\n"
                 "PAM = no\n[SSL]\n");
  App server({ngircd, "--nodaemon", "--config", home.path() + "/ngircd.conf"});
  IrcUser alice(port, "alice", "#team");
  IrcUser bob(port, "bob", "#team");
  ASSERT_TRUE(alice.joined() && bob.joined()) << "the IRC server did not take the scripted users";

  // An IRC account "tester" that joins the room at start.
  const std::string p = home.path() + "/profile";
  home.write("profile/prefs.js", "user_pref(\"mail.accountmanager.accounts\", \"account1,account2\");\n" +
                                     thunderbirdPrefs(p) +
                                     "user_pref(\"mail.account.account2.server\", \"server2\");\n"
                                     "user_pref(\"mail.server.server2.type\", \"im\");\n"
                                     "user_pref(\"mail.server.server2.imAccount\", \"account1\");\n"
                                     "user_pref(\"mail.server.server2.hostname\", \"127.0.0.1\");\n"
                                     "user_pref(\"mail.server.server2.userName\", \"tester\");\n"
                                     "user_pref(\"messenger.account.account1.prpl\", \"prpl-irc\");\n"
                                     "user_pref(\"messenger.account.account1.name\", \"tester@127.0.0.1\");\n"
                                     "user_pref(\"messenger.account.account1.autoLogin\", true);\n"
                                     "user_pref(\"messenger.account.account1.autoJoin\", \"#team\");\n"
                                     "user_pref(\"messenger.account.account1.options.port\", " +
                                     std::to_string(port) +
                                     ");\n"
                                     "user_pref(\"messenger.account.account1.options.ssl\", false);\n"
                                     "user_pref(\"messenger.startup.action\", 1);\n");
  home.write("profile/Mail/Local Folders/Inbox", "");
  auto app =
      start({tb, "--profile", p, "-no-remote"}, {"HOME=" + home.path(), "GNOME_ACCESSIBILITY=1"}, "Thunderbird", 90);
  if (HasFailure()) return;
  ASSERT_TRUE(atspitest::pollUntil([&] { return alice.sees("tester"); }, 60)) << "Thunderbird did not join the room";

  // Two people, each message passed on before the next is sent; bob's second
  // message shows no name, only its time, and carol's arrival is a room event.
  alice.say("Can we move the budget review to Thursday?");
  ASSERT_TRUE(bob.hears("Can we move the budget review to Thursday?"));
  IrcUser carol(port, "carol", "#team");
  ASSERT_TRUE(carol.joined());
  bob.say("Thursday works for me, I will book the room");
  ASSERT_TRUE(alice.hears("Thursday works for me, I will book the room"));
  bob.say("The small room on the second floor is free");
  ASSERT_TRUE(alice.hears("The small room on the second floor is free"));
  alice.say("Great, I will send the agenda tonight");
  ASSERT_TRUE(bob.hears("Great, I will send the agenda tonight"));
  // The chat tab, with the room selected; asked again should the key go astray.
  auto allThree = [](const Look& l) { return l.items.size() == 3 && l.items.back().snippet.starts_with("Great"); };
  Look l;
  atspitest::pollUntil(
      [&] {
        key("ctrl+5");
        l = lookUntil(app->pid(), "thunderbird", allThree, 10);
        return allThree(l);
      },
      40);
  SCOPED_TRACE(l.dump());
  ASSERT_EQ(l.items.size(), 3u);
  const struct {
    const char* from;
    const char* snippet;
  } want[] = {{"bob", "Thursday works for me, I will book the room"},
              {"bob", "The small room on the second floor is free"},
              {"alice", "Great, I will send the agenda tonight"}};
  static const text::Regex shownTime(R"(^\d{1,2}:\d{2}(?:\s?[AP]M)?$)", text::Regex::kCaseInsensitive);
  for (size_t i = 0; i < 3; ++i) {
    const XItem& it = l.items[i];
    EXPECT_EQ(it.kind, "message");
    EXPECT_EQ(it.from, want[i].from);
    EXPECT_EQ(it.subject, "#team");
    EXPECT_EQ(it.snippet, want[i].snippet);
    ASSERT_TRUE(it.at.has_value());
    EXPECT_TRUE(shownTime.search(*it.at)) << *it.at;
  }
  // The room event stands in the conversation, and is no message.
  EXPECT_TRUE(l.anyLineHas("carol [~carol@127.0.0.1] entered the room."));
}

}  // namespace
