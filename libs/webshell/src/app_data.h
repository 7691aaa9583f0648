#pragma once

#include <filesystem>
#include <string_view>

namespace webshell::detail {

// The per-user data folder of the application: $XDG_DATA_HOME/<identifier>,
// or ~/.local/share/<identifier>. Not created here.
[[nodiscard]] std::filesystem::path app_data_dir(std::string_view identifier);

}  // namespace webshell::detail
