#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "webshell/app_handle.h"
#include "webshell/config.h"
#include "webshell/error.h"

namespace webshell::detail {

// The windows' remembered geometry by label, as stored in the window-state file.
using SavedWindows = std::map<std::string, WindowGeometry, std::less<>>;

// Reads the file's text: a JSON object of window label → state. A text that
// is not such an object is an error (code "corrupt"); an entry with a missing
// or ill-typed member or an impossible size is skipped.
[[nodiscard]] std::expected<SavedWindows, Error> parse_window_state(std::string_view text);
[[nodiscard]] std::string serialize_window_state(const SavedWindows& windows);

// The window's configuration with the saved parts chosen by `flags` laid over it.
[[nodiscard]] WindowConfig apply_window_state(WindowConfig config, const WindowGeometry& saved,
                                              std::uint32_t flags);

// The file: a missing file reads as no windows; an unreadable or corrupt one
// as an error (callers ignore it and use the configuration).
[[nodiscard]] std::expected<SavedWindows, Error> load_window_state(const std::filesystem::path& file);
// Writes through a temporary file and a rename; creates the folder.
[[nodiscard]] std::expected<void, Error> store_window_state(const std::filesystem::path& file,
                                                            const SavedWindows& windows);

}  // namespace webshell::detail
