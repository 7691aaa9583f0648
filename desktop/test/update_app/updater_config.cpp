// The configuration of the update test's executable: the shipped configuration (src/config.cpp, compiled
// here under another name) plus an "updater" section. The section comes from the JSON file named by
// VESKET_UPDATE_TEST_UPDATER, which only this test executable reads; the shipped executable has no such
// hook. VESKET_UPDATE_TEST_VERSION, when defined, replaces the version the executable reports.
#define build_config build_config_shipped
#include "../../src/config.cpp"
#undef build_config

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace vesket::desktop {

webshell::Config build_config(std::span<const webshell::EmbeddedAsset> page_assets);

namespace {

[[noreturn]] void refuse(const std::string& text) {
  std::fprintf(stderr, "update test executable: %s\n", text.c_str());
  std::exit(2);
}

nlohmann::json updater_section() {
  const char* file = std::getenv("VESKET_UPDATE_TEST_UPDATER");
  if (file == nullptr || *file == '\0') refuse("VESKET_UPDATE_TEST_UPDATER names no updater section file");
  std::ifstream in(file);
  if (!in) refuse(std::string("cannot read ") + file);
  auto section = nlohmann::json::parse(in, nullptr, false);
  if (!section.is_object()) refuse(std::string(file) + " holds no JSON object");
  return section;
}

}  // namespace

webshell::Config build_config(std::span<const webshell::EmbeddedAsset> page_assets) {
  webshell::Config config = build_config_shipped(page_assets);
#ifdef VESKET_UPDATE_TEST_VERSION
  config.version = VESKET_UPDATE_TEST_VERSION;
#endif
  config.facilities["updater"] = updater_section();
  return config;
}

}  // namespace vesket::desktop
