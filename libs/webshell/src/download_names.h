#pragma once
// File names for downloads. The name a download suggests comes from the page
// (a download link's name, which may be a message sender's choice), so it is
// cleaned before it names a file on the user's disk.

#include <functional>
#include <string>
#include <string_view>

namespace webshell::detail {

// A plain file name made from `suggested`: invalid UTF-8 repaired, path
// separators and control characters turned into "_", invisible direction
// marks (which can disguise an extension) dropped, spaces and dots trimmed
// from both ends, at most 255 bytes with the extension kept; "file" when
// nothing is left.
[[nodiscard]] std::string clean_download_name(std::string_view suggested);

// `name` when `taken(name)` is false, else the first free of "stem (1).ext",
// "stem (2).ext", … up to 999 (then `name` itself, which the save dialog asks
// about before replacing anything).
[[nodiscard]] std::string free_download_name(const std::string& name,
                                             const std::function<bool(const std::string&)>& taken);

}  // namespace webshell::detail
