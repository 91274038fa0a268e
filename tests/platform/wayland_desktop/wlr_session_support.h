// What the protocol-source tests add to the shared headless desktop: this
// test process talks to the compositor's socket itself, as the tool does.
#pragma once

#include <cstdlib>
#include <string>

#include "support/wayland_session.h"

namespace wlrtest {

// Points this process's XDG_RUNTIME_DIR and WAYLAND_DISPLAY at the session.
inline void useDisplayOf(const testsupport::WaylandSession& session) {
  for (const std::string& var : session.environment()) {
    const size_t eq = var.find('=');
    const std::string name = var.substr(0, eq);
    if (name == "XDG_RUNTIME_DIR" || name == "WAYLAND_DISPLAY") setenv(name.c_str(), var.c_str() + eq + 1, 1);
  }
}

}  // namespace wlrtest
