#pragma once
// The program's own folders and files on disk (its data folder, the device databases, the window-state
// file, the web view's profile) are the user's alone: folders 0700, files 0600 on POSIX systems. A
// folder or file left by an older run with wider permissions is tightened when the program comes to
// it. (On Windows the per-user folders' own access lists already keep them the user's.)

#include <filesystem>
#include <system_error>

namespace webshell {

// Creates the folder and any missing parent, each one it makes with 0700, and takes group and other
// permissions off the folder itself when it already has them. Answers the error of creating it.
[[nodiscard]] std::error_code make_private_folder(const std::filesystem::path& folder);

// Takes group and other permissions off an existing folder (to 0700) or file (to 0600); a path where
// nothing is stays so, and a failure is left alone (the program works on as before).
void tighten_private(const std::filesystem::path& path);

}  // namespace webshell
