#pragma once

namespace webshell::gtk {

// The bridge's scripts, embedded at build time from js/*.js.
extern const char* const bridge_js;
extern const char* const relay_js;

// The app's own origin: pages are served at webshell://localhost/.
inline constexpr const char* app_scheme = "webshell";
inline constexpr const char* app_host = "localhost";
// The isolated script world of the relay and its message handler.
inline constexpr const char* relay_world = "webshell";
inline constexpr const char* relay_handler = "webshell";

}  // namespace webshell::gtk
