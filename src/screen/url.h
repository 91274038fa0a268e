// The two forms of a page address that an entry carries: a short readable one
// and the raw one without credentials or query. Addresses come from other
// applications and may be malformed; nothing here fails, it answers absent.
#pragma once

#include <optional>
#include <string>

namespace AX {

// "host/path" (path percent-decoded, cut to 80 characters + "…"), or
// "file://…/name" for a file URL; absent otherwise.
std::optional<std::string> cleanURL(const std::string& url);
// The address without scheme, credentials and query ("host:port/path#fragment");
// absent without a host.
std::optional<std::string> withFragment(const std::string& url);

}  // namespace AX
