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
// The address a browser's address bar shows, as a URL the two forms above can
// read: browsers leave out the scheme ("example.org/news", "/tmp/page.html" for
// a file). Absent for what is no address (words being typed, a search).
std::optional<std::string> addressFromBar(const std::string& shown);

// Whether the address is an application's own user interface written as a
// document ("chrome://chat/content/conv.html" in Thunderbird, "about:",
// "resource:"), which is no page a user visits.
bool isOwnInterface(const std::string& url);

}  // namespace AX
