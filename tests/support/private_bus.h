// The private buses of the test desktops (the Wayland sessions, the D-Bus
// compositors' desktops), started one way, and the small waits they share.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// Polls `done` every 50 ms until it holds or `seconds` pass.
bool waitUntil(const std::function<bool()>& done, double seconds = 30);

// The path of `program` when it is executable: as given when it holds a slash,
// else the first in PATH. Empty when there is none.
std::string findProgram(const std::string& program);

// A bus daemon (session rules, also when it stands in for the system bus)
// listening on `socket`, started through `spawn` and ready once `run` has its
// answer (both run the command as the desktop's user, in its environment, and
// `run` is true when the command succeeded). The bus's address, or absent with
// the reason in `whyNot`.
std::optional<std::string> startPrivateBus(const std::string& socket,
                                           const std::function<void(const std::vector<std::string>&)>& spawn,
                                           const std::function<bool(const std::vector<std::string>&)>& run,
                                           std::string* whyNot);

}  // namespace testsupport
