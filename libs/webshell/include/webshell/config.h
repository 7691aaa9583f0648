#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "webshell/assets.h"

namespace webshell {

struct Rgba {
  std::uint8_t r = 255, g = 255, b = 255, a = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// One window the shell creates at the event loop's first event. Sizes are in
// logical pixels. Unset optionals mean "no constraint" / "let the shell decide".
struct WindowConfig {
  std::string label = "main";
  std::string title;
  std::string url = "index.html";  // path into the page's assets
  double width = 800;              // inner size
  double height = 600;
  std::optional<double> min_width, min_height;
  std::optional<double> max_width, max_height;
  std::optional<double> x, y;  // outer position; ignored when `center` is set
  bool center = false;         // centre on the screen when first shown
  bool resizable = true;
  bool maximized = false;
  bool fullscreen = false;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  std::optional<Rgba> background_color;  // shown before the page paints
};

// One directive of the content security policy, its sources written as one
// string exactly as they are to be served ("'self' data:").
struct CspDirective {
  std::string name;
  std::string sources;
};

struct ContentSecurityPolicy {
  std::vector<CspDirective> directives;  // served in this order
  // Directives the shell never adds its own sources to (["style-src"]).
  std::vector<std::string> left_as_written;
};

// Permission for the page to call one of the shell's own facility commands
// ("plugin:event|listen"). `windows` is a glob over window labels ("main", "*").
struct PagePermission {
  std::string command;
  std::string windows = "main";
  bool local_only = true;  // only from the app's own (embedded) origin
};

// Default window icon as straight RGBA pixels, row by row.
struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes
};

// A TLS certificate the page's connections accept for one host, beside the system's trust store (a
// local test server's self-signed certificate). It changes nothing for any other host.
struct TrustedCertificate {
  std::string host;      // "127.0.0.1"
  std::string pem_file;  // the certificate, PEM
};

struct Config {
  std::string product_name;
  std::string version;     // "0.1.0"
  std::string identifier;  // reverse-domain; names the app data folder
  std::vector<WindowConfig> windows;
  ContentSecurityPolicy csp;
  std::vector<PagePermission> permissions;
  // Facility sections, by facility name ("updater": {...}). Read by the
  // application; the shell itself stores them only.
  nlohmann::json facilities = nlohmann::json::object();
  std::string dev_url;  // recorded for development builds; the shell serves `assets`
  std::shared_ptr<const AssetProvider> assets;
  std::optional<Icon> default_window_icon;
  std::vector<TrustedCertificate> trusted_certificates;
  // Paths of the app origin, each ending in "/" ("/call/"), under which the page of the main frame may
  // use the microphone and the camera: the shell answers the engine's requests for them only while the
  // main frame's address is under one of these. Empty: never.
  std::vector<std::string> capture_paths;
  // Paths of the app origin, in the same form, under which the page may have the microphone alone (a
  // voice note), and only when the user pressed a button or key in the window moments before the
  // request and no earlier grant used that press. Empty: never.
  std::vector<std::string> voice_paths;
};

}  // namespace webshell
