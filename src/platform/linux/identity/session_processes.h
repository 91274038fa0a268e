// Which running processes belong to this user's desktop session, read from
// /proc (a path tests replace with a folder of their own).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace identity {

// This user's processes whose executable name (<proc>/PID/comm, which the
// kernel cuts at 15 bytes) is one of `names` and that run in the session whose
// bus is `sessionBus` (a DBUS_SESSION_BUS_ADDRESS value). A process of `names`
// may overwrite its own environment block, so the session is read from the
// nearest ancestor whose name is not one of them; a session that cannot be
// told (no such ancestor names a bus, or `sessionBus` is empty) counts as this
// one. Another user's process is never listed: it is on another user's buses.
std::vector<int32_t> sessionProcesses(const std::set<std::string>& names, const std::string& sessionBus,
                                      const std::string& proc = "/proc");

}  // namespace identity
