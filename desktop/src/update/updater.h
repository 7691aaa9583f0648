#pragma once
// The updater: checks the configured endpoints for a newer release, downloads its package into memory,
// verifies the package's minisign signature (and that the signature's trusted comment names the
// release's version), and installs it by replacing the running executable. The configuration's
// "updater" section and the release description are described in desktop/UPDATES.md.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "update/http.h"
#include "update/minisign.h"
#include "update/version.h"

namespace vesket::desktop::update {

using Package = std::vector<std::uint8_t>;

// A newer release, as the update endpoint describes it.
struct Update {
  std::string version;
  std::string url;
  std::string signature;  // the minisign signature file's text
};

struct Settings {
  static constexpr std::size_t kDefaultMaxPackageBytes = std::size_t{256} << 20;  // 256 MiB
  static constexpr std::size_t kMaxDescriptionBytes = std::size_t{1} << 20;

  std::vector<std::string> endpoints;
  PublicKey public_key;
  Headers headers;
  std::size_t max_package_bytes = kDefaultMaxPackageBytes;

  [[nodiscard]] static std::expected<Settings, std::string> parse(const nlohmann::json& section);
};

class Updater {
 public:
  // From the configuration's "updater" section and the running version.
  [[nodiscard]] static std::expected<Updater, std::string> create(const nlohmann::json& section,
                                                                  const std::string& current_version);

  // Nothing when no endpoint offers a release newer than the running one.
  [[nodiscard]] std::expected<std::optional<Update>, std::string> check() const;
  [[nodiscard]] std::expected<Package, std::string> download(const Update& update) const;
  // The signature, its trusted comment's version (equal to the release's) and the version's order.
  [[nodiscard]] std::expected<void, std::string> verify(const Update& update, std::span<const std::uint8_t> package) const;
  // Replaces the running executable with the package.
  [[nodiscard]] std::expected<void, std::string> install(const Update& update, std::span<const std::uint8_t> package) const;

  [[nodiscard]] const Settings& settings() const { return settings_; }

 private:
  Updater(Settings settings, Version current, std::string current_text)
      : settings_(std::move(settings)), current_(std::move(current)), current_text_(std::move(current_text)) {}

  Settings settings_;
  Version current_;
  std::string current_text_;
};

// The release description an endpoint serves: {"version", "url", "signature", "notes"?}.
[[nodiscard]] std::expected<Update, std::string> parse_release(std::span<const std::uint8_t> body);

// The value of the trusted comment's "version:" item, if it has exactly one.
[[nodiscard]] std::optional<std::string> signed_version(std::string_view trusted_comment);

// The running executable's path (a path the kernel marks as deleted is taken without that mark).
[[nodiscard]] std::expected<std::filesystem::path, std::string> running_executable();

// Writes `bytes` to a temporary file beside `target`, makes it executable, flushes it to disk and
// renames it over `target`. On failure `target` is untouched and the temporary file is removed.
[[nodiscard]] std::expected<void, std::string> replace_executable(const std::filesystem::path& target,
                                                                  std::span<const std::uint8_t> bytes);

// Starts the running executable's file again in this process, with the same arguments. Answers only
// when that fails.
[[nodiscard]] std::string restart();

}  // namespace vesket::desktop::update
