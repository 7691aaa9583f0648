/*
 * Keeps the app's folders and files readable only by their owner on POSIX systems.
 * make_private_folder creates each missing folder as 0700, and tighten_private strips group and
 * other bits. On Windows, folders are only created.
 */
#include "webshell/private_files.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cerrno>
#include <vector>

namespace webshell {
namespace fs = std::filesystem;

void tighten_private(const fs::path& path) {
#ifndef _WIN32
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return;
  if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode)) return;  // a link is never followed
  // A mode that is already owner-only, such as 0600, needs no chmod; otherwise 0755 becomes 0700
  // below.
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) == 0) return;
  (void)::chmod(path.c_str(), info.st_mode & S_IRWXU);
#else
  (void)path;
#endif
}

std::error_code make_private_folder(const fs::path& folder) {
  std::error_code error;
#ifndef _WIN32
  // The missing folders, outermost first, each made 0700 from the start.
  std::vector<fs::path> missing;
  for (fs::path at = folder; !at.empty() && !fs::exists(at, error); at = at.parent_path()) {
    if (error) return error;
    missing.push_back(at);
    // The root is its own parent, so stop here rather than loop.
    if (at == at.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // EEXIST means it was made in the meantime, which is accepted.
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
      return std::error_code(errno, std::generic_category());
  }
  if (!fs::is_directory(folder, error))
    return error ? error : std::make_error_code(std::errc::not_a_directory);
  // A folder that already existed kept its old mode, so it is narrowed here too.
  tighten_private(folder);
#else
  fs::create_directories(folder, error);
#endif
  return error;
}

}  // namespace webshell
