#include "platform/atspi/browser_support.h"

#include <httplib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace atspitest {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string hugePage(int paragraphs) {
  std::string html =
      "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>The long report</title>"
      "</head><body><h1>The long report</h1>";
  for (int i = 0; i < paragraphs; ++i)
    html += "<p>Paragraph " + std::to_string(i) + " of the long report, with a few words to read.</p>";
  return html + "</body></html>";
}

}  // namespace

struct PageServer::Impl {
  httplib::Server server;
  std::thread thread;
};

PageServer::PageServer() : impl_(new Impl) {
  const std::string dir = std::string(VESK_SOURCE_DIR) + "/tests/platform/atspi/pages/";
  // Host and path of each page; the browsers ask the proxy for absolute addresses.
  struct Page {
    const char* host;
    const char* path;
    const char* file;
  };
  static const Page pages[] = {
      {"webmail.example.org", "/message/42", "webmail.html"}, {"web.whatsapp.com", "/", "whatsapp.html"},
      {"news.example.org", "/tides", "article.html"},         {"news.example.org", "/ferry", "ferry.html"},
      {"portal.example.org", "/login", "login.html"},
  };
  const std::string huge = hugePage(20000);
  impl_->server.Get(".*", [dir, huge](const httplib::Request& req, httplib::Response& res) {
    std::string host = req.get_header_value("Host");
    if (auto colon = host.find(':'); colon != std::string::npos) host.resize(colon);
    std::string path = req.path;
    // A proxy request carries the whole address in its request line.
    if (path.rfind("http://", 0) == 0) {
      auto slash = path.find('/', 7);
      host = path.substr(7, slash == std::string::npos ? std::string::npos : slash - 7);
      path = slash == std::string::npos ? "/" : path.substr(slash);
    }
    if (host == "news.example.org" && path == "/huge") {
      res.set_content(huge, "text/html; charset=utf-8");
      return;
    }
    for (const auto& p : pages) {
      if (host == p.host && path == p.path) {
        res.set_content(readFile(dir + p.file), "text/html; charset=utf-8");
        return;
      }
    }
    res.status = 404;
    res.set_content("<!DOCTYPE html><title>Not here</title>", "text/html");
  });
  port_ = impl_->server.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) {
    port_ = 0;
    return;
  }
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

PageServer::~PageServer() {
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

const std::vector<BrowserSpec>& browsers() {
  static const std::vector<BrowserSpec> b = {
      {BrowserKind::chromium, "Chromium", "org.chromium.Chromium", "/usr/bin/chromium"},
      {BrowserKind::firefox, "Firefox", "org.mozilla.firefox", "/usr/bin/firefox-esr"},
  };
  return b;
}

bool Browser::installed(const BrowserSpec& spec) { return access(spec.exe, X_OK) == 0; }

std::unique_ptr<Browser> Browser::start(const BrowserSpec& spec, const std::string& url, int proxyPort,
                                        bool privateWindow, std::string& whyNot, bool accessibilitySwitches) {
  const std::string exe = spec.exe;
  if (!installed(spec)) {
    whyNot = exe + " is not installed (scripts/setup installs it)";
    return nullptr;
  }
  char dir[] = "/tmp/vesk-browser-XXXXXX";
  if (!mkdtemp(dir)) {
    whyNot = "no temporary directory";
    return nullptr;
  }
  std::unique_ptr<Browser> b(new Browser);
  b->profile_ = dir;
  const std::string proxy = "127.0.0.1:" + std::to_string(proxyPort);
  std::vector<std::string> argv, env{"HOME=" + b->profile_};
  if (spec.kind == BrowserKind::chromium) {
    // Chromium exposes its web content from the start only with both of these.
    if (accessibilitySwitches) {
      env.push_back("ACCESSIBILITY_ENABLED=1");
    } else {
      // Set but neither "1" nor "0": Chromium then goes by the session's status.
      for (const char* var : {"ACCESSIBILITY_ENABLED=", "GNOME_ACCESSIBILITY=", "QT_ACCESSIBILITY="})
        env.push_back(var);
    }
    argv = {exe,
            "--no-sandbox",
            "--disable-gpu",
            "--disable-dev-shm-usage",
            "--no-first-run",
            "--no-default-browser-check",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
            "--password-store=basic",
            "--disable-features=HttpsUpgrades,HttpsFirstModeIncognito,HttpsFirstBalancedModeAutoEnable,Translate,"
            "MediaRouter",
            "--proxy-server=http://" + proxy,
            "--user-data-dir=" + b->profile_ + "/chromium",
            "--window-size=1100,800"};
    if (accessibilitySwitches) argv.push_back("--force-renderer-accessibility");
    if (privateWindow) argv.push_back("--incognito");
    argv.push_back(url);
  } else {
    std::ofstream prefs(b->profile_ + "/user.js");
    auto pref = [&](const std::string& k, const std::string& v) {
      prefs << "user_pref(\"" << k << "\", " << v << ");\n";
    };
    pref("network.proxy.type", "1");
    pref("network.proxy.http", "\"127.0.0.1\"");
    pref("network.proxy.http_port", std::to_string(proxyPort));
    pref("network.proxy.no_proxies_on", "\"\"");
    pref("network.proxy.allow_hijacking_localhost", "true");
    pref("dom.security.https_first", "false");
    pref("dom.security.https_first_pbm", "false");
    pref("dom.security.https_only_mode", "false");
    pref("browser.shell.checkDefaultBrowser", "false");
    pref("browser.startup.homepage_override.mstone", "\"ignore\"");
    pref("startup.homepage_welcome_url", "\"\"");
    pref("browser.aboutwelcome.enabled", "false");
    pref("datareporting.policy.dataSubmissionEnabled", "false");
    pref("toolkit.telemetry.reportingpolicy.firstRun", "false");
    pref("app.update.enabled", "false");
    pref("browser.tabs.warnOnClose", "false");
    pref("browser.sessionstore.resume_from_crash", "false");
    pref("accessibility.force_disabled", "0");
    prefs.close();
    env.push_back("GNOME_ACCESSIBILITY=1");
    env.push_back("MOZ_CRASHREPORTER_DISABLE=1");
    argv = {exe, "--profile", b->profile_, "--no-remote", "--new-instance", "--width", "1100", "--height", "800"};
    if (privateWindow) argv.push_back("--private-window");
    argv.push_back(url);
  }
  b->app_ = std::make_unique<App>(argv, env);
  if (b->app_->pid() <= 0) {
    whyNot = exe + " did not start";
    return nullptr;
  }
  return b;
}

Browser::~Browser() {
  app_.reset();
  std::error_code ec;
  std::filesystem::remove_all(profile_, ec);
}

}  // namespace atspitest
