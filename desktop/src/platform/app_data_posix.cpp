// The app data folder on POSIX systems: $XDG_DATA_HOME/<identifier>, else ~/.local/share/<identifier>.
#include <cstdlib>

#include "desktop/run.h"

namespace vesket::desktop {

std::expected<std::filesystem::path, webshell::Error> app_data_dir(const std::string& identifier) {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  // XDG_DATA_HOME counts only when it is absolute, so an empty or relative value falls through to
  // HOME.
  if (data_home != nullptr && data_home[0] == '/') return std::filesystem::path(data_home) / identifier;
  const char* home = std::getenv("HOME");
  // A missing or relative HOME gives a "path" error instead of a folder relative to the working
  // directory.
  if (home == nullptr || home[0] != '/') {
    return std::unexpected(webshell::Error{"path", "unknown path: no home folder to hold the app data folder"});
  }
  return std::filesystem::path(home) / ".local" / "share" / identifier;
}

}  // namespace vesket::desktop
