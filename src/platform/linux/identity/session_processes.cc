#include "platform/linux/identity/session_processes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace identity {

std::vector<int32_t> sessionProcesses(const std::set<std::string>& names, const std::string& sessionBus,
                                      const std::string& proc) {
  namespace fs = std::filesystem;
  const uid_t uid = getuid();
  auto ours = [&](const fs::path& dir) {
    struct stat st {};
    return ::stat(dir.c_str(), &st) == 0 && st.st_uid == uid;
  };
  const std::string busEntry = sessionBus.empty() ? std::string() : "DBUS_SESSION_BUS_ADDRESS=" + sessionBus;
  auto sameSession = [&](std::string pid) {
    for (int hops = 0; hops < 16 && !busEntry.empty() && pid != "0"; ++hops) {
      const fs::path dir = fs::path(proc) / pid;
      std::ifstream comm(dir / "comm");
      std::string exe;
      std::getline(comm, exe);
      if (!names.contains(exe)) {
        std::ifstream environ(dir / "environ", std::ios::binary);
        for (std::string entry; std::getline(environ, entry, '\0');) {
          if (entry.starts_with("DBUS_SESSION_BUS_ADDRESS=")) return entry == busEntry;
        }
      }
      // On to the parent: the fourth field of stat, after the name in parentheses.
      std::ifstream stat(dir / "stat");
      std::string line;
      std::getline(stat, line);
      auto close = line.rfind(')');
      if (close == std::string::npos) break;
      std::istringstream rest(line.substr(close + 1));
      std::string state;
      rest >> state >> pid;
    }
    return true;
  };
  std::vector<int32_t> out;
  std::error_code ec;
  for (fs::directory_iterator it(proc, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream comm(it->path() / "comm");
    std::string exe;
    if (std::getline(comm, exe) && names.contains(exe) && ours(it->path()) && sameSession(name)) {
      out.push_back(int32_t(std::stol(name)));
    }
  }
  return out;
}

}  // namespace identity
