/*
 * Picks the per-user data folder: $XDG_DATA_HOME when it is an absolute path, else
 * $HOME/.local/share, else the system temporary directory, with the identifier appended.
 */
#include "app_data.h"

#include <cstdlib>

namespace webshell::detail {

std::filesystem::path app_data_dir(std::string_view identifier) {
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    base = std::filesystem::temp_directory_path();
  }
  return base / identifier;
}

}  // namespace webshell::detail
