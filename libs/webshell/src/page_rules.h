#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "webshell/config.h"

namespace webshell::detail {

// The Content-Security-Policy header value: "directive sources; ..." in the
// configured order. `script_hashes` ("'sha256-...'") are added to script-src
// unless script-src is left as written.
[[nodiscard]] std::string csp_header(const ContentSecurityPolicy& csp,
                                     std::span<const std::string> script_hashes = {});

// Maps the path of a request URL at the app origin to the asset to serve:
// percent-decoded, "/" and any path whose last segment has no extension give
// "/index.html". Paths with "." or ".." segments, NUL or invalid escapes give
// nullopt (refused).
[[nodiscard]] std::optional<std::string> asset_path_for_request(std::string_view url_path);

// Glob match of window labels ("*" and "?"; no character classes).
[[nodiscard]] bool glob_match(std::string_view pattern, std::string_view text);

// Whether an application identifier is usable as a folder name: 1 to 255 of
// A-Z a-z 0-9 . _ -, not starting with ".".
[[nodiscard]] bool valid_identifier(std::string_view identifier);

// Whether an event name may be listened to: 1 to 256 of A-Z a-z 0-9 - / : _.
[[nodiscard]] bool valid_event_name(std::string_view event);

}  // namespace webshell::detail
