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

// What a page asks of the user's capture devices.
enum class DeviceAsk {
  microphone_or_camera,  // a stream of the camera, or of the camera and the microphone
  microphone,            // a stream of the microphone alone
  screen,                // a stream of the screen or a window
  device_list,           // the names of the devices (what the list of media devices may show)
};

// Whether the page of a window may have what it asks of the capture devices. The engine's request does
// not say which frame asked, so the rule rests on what the shell does know: the main frame's address.
// Granted only when the main frame is at the app origin (`app_origin`, "scheme://host", followed by
// "/") and its path starts with one of `paths` ("/call/") followed by at least one more character of a
// segment that is not "." or "..", that is while the page shows a screen the user opened to start or
// join a call. The screen is never shared. Frames of other origins are kept out by the engine
// (microphone and camera default to the top page's own origin) and by the shell's navigation rules.
[[nodiscard]] bool may_use_capture_devices(DeviceAsk ask, std::string_view main_frame_uri, std::string_view app_origin,
                                           std::span<const std::string> paths);

// Glob match of window labels ("*" and "?"; no character classes).
[[nodiscard]] bool glob_match(std::string_view pattern, std::string_view text);

// Whether an application identifier is usable as a folder name: 1 to 255 of
// A-Z a-z 0-9 . _ -, not starting with ".".
[[nodiscard]] bool valid_identifier(std::string_view identifier);

// Whether an event name may be listened to: 1 to 256 of A-Z a-z 0-9 - / : _.
[[nodiscard]] bool valid_event_name(std::string_view event);

}  // namespace webshell::detail
