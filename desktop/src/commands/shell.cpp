/*
 * Builds the page's app-info object: the configured version, a fixed ciphersuite name, the
 * operating system chosen when compiled, and whether an "updater" facility section exists.
 */
#include "commands/shell.h"

namespace vesket::desktop::commands {

// Decided by preprocessor checks at build time, so a build answers the same name wherever it runs.
std::string running_os() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "macos";
#elif defined(__linux__)
  return "linux";
#else
  return "unknown";
#endif
}

bool has_updater_config(const webshell::Config& config) {
  const auto& sections = config.facilities;
  // A facilities value that is not an object, or is empty, counts as no updater.
  if (!sections.is_object() || sections.empty()) return false;
  return sections.contains("updater");
}

ArgResult<Outcome> shell_app_info(const Context& context, const Args&) {
  nlohmann::ordered_json info = nlohmann::ordered_json::object();
  info["version"] = context.config().version;
  info["ciphersuite"] = "MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519";
  info["os"] = running_os();
  info["updates"] = has_updater_config(context.config());
  return Outcome(std::move(info));
}

}  // namespace vesket::desktop::commands
