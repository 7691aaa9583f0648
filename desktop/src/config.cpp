#include "desktop/config.h"

#include <memory>
#include <stdexcept>
#include <string>

#include "shell/desktop_shell.h"
#include "webshell/image.h"

namespace vesket::desktop {

webshell::Config build_config(std::span<const webshell::EmbeddedAsset> page_assets) {
  webshell::Config config;
  config.product_name = std::string(kProductName);
  config.version = std::string(kVersion);
  config.identifier = std::string(kIdentifier);
  config.dev_url = "http://localhost:8081/";

  webshell::WindowConfig main;
  main.label = "main";
  main.title = "Vesket";
  main.url = "index.html";
  main.width = 1100;
  main.height = 760;
  main.min_width = 400;
  main.min_height = 560;
  main.center = true;
  main.background_color = webshell::Rgba{250, 249, 254, 255};
  config.windows.push_back(main);

  config.csp.directives = {
      {"base-uri", "'none'"},
      {"connect-src", "'self' ipc: http://ipc.localhost https: wss:"},
      {"default-src", "'self'"},
      {"font-src", "'self' data:"},
      {"form-action", "'none'"},
      {"img-src", "'self' data: blob: https:"},
      {"media-src", "'self' blob: https:"},
      {"object-src", "'none'"},
      {"script-src", "'self'"},
      {"style-src", "'self' 'unsafe-inline'"},
  };
  config.csp.left_as_written = {"style-src"};

  // The page may call exactly two of the shell's own facility commands, from window "main" and only
  // from the embedded origin.
  config.permissions = {
      {"plugin:event|listen", "main", true},
      {"plugin:event|unlisten", "main", true},
  };

  // The microphone and camera are the page's only while it shows a call: the route "/call/<chat>" is
  // where the page goes when the user presses the button that starts or joins a group call, and it
  // leaves it when the call ends. The page tells the shell nothing when a call starts, so the main
  // frame's address is the shell's own sign of it; a request from anywhere else is refused.
  config.capture_paths = {"/call/"};
  // A voice note: the microphone alone, on a chat's route, and only right after the user pressed
  // something in the window (the composer's voice button); the engine forgets the grant when the
  // recording stops or the route changes.
  config.voice_paths = {"/chat/"};

  // The window's own icon (title bar, task switcher): the application's mark, the same 32 x 32 image
  // as the tray's. The image is part of the executable, so a failure here is a damaged build.
  auto icon = webshell::decode_png(shell::tray_icon_png());
  if (!icon) throw std::runtime_error("the window icon: " + icon.error().message);
  config.default_window_icon = std::move(*icon);

  // No facility sections: in particular no "updater", so updates are off.
  config.facilities = nlohmann::json::object();
  config.assets = std::make_shared<webshell::EmbeddedAssets>(page_assets);
  return config;
}

}  // namespace vesket::desktop
