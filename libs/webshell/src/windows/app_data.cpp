// The per-user data folder on Windows: <Local AppData>\<identifier>. Local rather than roaming: the
// device databases there are unlocked by keys that Credential Manager keeps on this machine only.
// clang-format off
#include "win_backend.h"  // windows.h first: the other system headers need it
// clang-format on

#include "../app_data.h"

#include <shlobj.h>

namespace webshell::detail {

std::filesystem::path app_data_dir(std::string_view identifier) {
  std::filesystem::path base;
  wchar_t* folder = nullptr;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &folder)) && folder) {
    base = std::filesystem::path(folder);
  } else {
    base = std::filesystem::temp_directory_path();
  }
  if (folder) CoTaskMemFree(folder);
  return base / win::widen_lossy(identifier);
}

}  // namespace webshell::detail
