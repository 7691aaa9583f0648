// The Windows build does not install updates by replacing its executable: a running .exe cannot be
// overwritten there, and updates are meant to come through the Windows installer (docs/windows.md).
// Each step answers why it cannot be taken.
#include "update/updater.h"

namespace vesket::desktop::update {
namespace {

constexpr std::string_view kNoInstaller = "this Windows build cannot install updates";

}  // namespace

std::expected<std::filesystem::path, std::string> running_executable() {
  return std::unexpected("cannot find the running executable: " + std::string(kNoInstaller));
}

std::expected<void, std::string> replace_executable(const std::filesystem::path&, std::span<const std::uint8_t>) {
  return std::unexpected("cannot install the update: " + std::string(kNoInstaller));
}

std::string restart() { return "cannot restart the application: " + std::string(kNoInstaller); }

}  // namespace vesket::desktop::update
