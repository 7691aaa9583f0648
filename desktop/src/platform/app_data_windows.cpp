// The app data folder on Windows: <Local AppData>\<identifier>. Local rather than roaming: the device
// databases there are unlocked by keys that Credential Manager keeps on this machine only. The
// LOCALAPPDATA variable names that folder for the user's processes and is read first (a child started
// with another one, as the tests do, keeps its data there); the known folder is the fallback.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// windows.h first: the shell's header needs it.
#include <shlobj.h>

#include <string>

#include "desktop/run.h"

namespace vesket::desktop {

std::expected<std::filesystem::path, webshell::Error> app_data_dir(const std::string& identifier) {
  // The identifier is the configuration's own text (reverse domain name); as UTF-8 it becomes one
  // folder name.
  const std::filesystem::path leaf(std::u8string(identifier.begin(), identifier.end()));
  wchar_t value[MAX_PATH + 1];
  const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", value, MAX_PATH + 1);
  if (length > 0 && length <= MAX_PATH) {
    std::filesystem::path base(std::wstring(value, length));
    if (base.is_absolute()) return base / leaf;
  }
  wchar_t* folder = nullptr;
  const HRESULT found = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &folder);
  std::filesystem::path base;
  if (SUCCEEDED(found) && folder != nullptr) base = std::filesystem::path(folder);
  if (folder != nullptr) CoTaskMemFree(folder);
  if (base.empty()) {
    return std::unexpected(webshell::Error{"path", "unknown path: no local app data folder to hold the app data folder"});
  }
  return base / leaf;
}

}  // namespace vesket::desktop
