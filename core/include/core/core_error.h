#pragma once
// The messaging core's one error type. The variant order, the codes and the display texts are part of
// the contract with the page: it reads the code and the message, and matches a few message texts.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/bytes.h"

namespace vesket::core {

enum class CoreErrorKind : std::size_t {
  Invalid = 0,
  IdentityMismatch = 1,
  WrongDatabaseKey = 2,
  UnknownGroup = 3,
  Mls = 4,
  Storage = 5,
  InvalidSecret = 6,
  WrongBackupKey = 7,
  BackupNotSetUp = 8,
  CorruptBackup = 9,
  CorruptMedia = 10,
  DamagedDatabase = 11,
};

// One row per variant, in variant order: the code and the display template ("{}" marks where the carried
// text goes).
struct CoreErrorRow {
  CoreErrorKind kind;
  std::string_view code;
  std::string_view format;
};

inline constexpr std::array<CoreErrorRow, 12> kCoreErrorTable{{
    {CoreErrorKind::Invalid, "invalid_input", "invalid input: {}"},
    {CoreErrorKind::IdentityMismatch, "identity_mismatch", "the stored identity is not {}"},
    {CoreErrorKind::WrongDatabaseKey, "database_key", "the database key does not open this device's database"},
    {CoreErrorKind::UnknownGroup, "unknown_group", "unknown group"},
    {CoreErrorKind::Mls, "protocol", "mls: {}"},
    {CoreErrorKind::Storage, "storage", "storage: {}"},
    {CoreErrorKind::InvalidSecret, "invalid_secret", "invalid secret: {}"},
    {CoreErrorKind::WrongBackupKey, "wrong_secret", "the passphrase or recovery key does not open this backup"},
    {CoreErrorKind::BackupNotSetUp, "backup_not_set_up", "backup is not set up on this device"},
    {CoreErrorKind::CorruptBackup, "corrupt_backup", "corrupt backup: {}"},
    {CoreErrorKind::CorruptMedia, "corrupt_media", "corrupt media: {}"},
    {CoreErrorKind::DamagedDatabase, "database_damaged", "the device's database is damaged: {}"},
}};

class CoreError {
 public:
  static CoreError invalid(std::string text) { return {CoreErrorKind::Invalid, std::move(text)}; }
  // Carries only the identity the caller gave: the one stored (or open) under the name is never told, as
  // whoever knows it could open that device's database with it on the next call.
  static CoreError identity_mismatch(std::string given) { return {CoreErrorKind::IdentityMismatch, text_prefix(given)}; }
  static CoreError wrong_database_key() { return {CoreErrorKind::WrongDatabaseKey}; }
  static CoreError unknown_group() { return {CoreErrorKind::UnknownGroup}; }
  static CoreError mls(std::string text) { return {CoreErrorKind::Mls, std::move(text)}; }
  static CoreError storage(std::string text) { return {CoreErrorKind::Storage, std::move(text)}; }
  // A failure the MLS library reported: `mls_code` is the library's code in snake case
  // ("proposals_pending"), so that the page can tell apart failures that share the code "protocol".
  static CoreError from_library(CoreErrorKind kind, std::string text, std::string mls_code) {
    return {kind, std::move(text), std::move(mls_code)};
  }
  static CoreError invalid_secret(std::string text) { return {CoreErrorKind::InvalidSecret, std::move(text)}; }
  static CoreError wrong_backup_key() { return {CoreErrorKind::WrongBackupKey}; }
  static CoreError backup_not_set_up() { return {CoreErrorKind::BackupNotSetUp}; }
  static CoreError corrupt_backup(std::string text) { return {CoreErrorKind::CorruptBackup, std::move(text)}; }
  static CoreError corrupt_media(std::string text) { return {CoreErrorKind::CorruptMedia, std::move(text)}; }
  // The key opens the database file, yet part of it does not read back as written (or the file is
  // empty): unlike a wrong key, its readable pages prove the key right, and no retry will cure it.
  static CoreError damaged_database(std::string text) { return {CoreErrorKind::DamagedDatabase, std::move(text)}; }

  [[nodiscard]] CoreErrorKind kind() const { return kind_; }
  [[nodiscard]] std::string_view code() const;
  // The display text: the variant's template with the carried text inserted whole, unescaped.
  [[nodiscard]] std::string message() const;
  // The carried text (empty for variants that carry none).
  [[nodiscard]] const std::string& text() const { return text_; }
  // The MLS library's code when the library produced the failure; empty otherwise.
  [[nodiscard]] const std::string& mls_code() const { return mls_code_; }

  bool operator==(const CoreError&) const = default;

 private:
  CoreError(CoreErrorKind kind, std::string text = {}, std::string mls_code = {})
      : kind_(kind), text_(std::move(text)), mls_code_(std::move(mls_code)) {}

  CoreErrorKind kind_;
  std::string text_;
  std::string mls_code_;
};

}  // namespace vesket::core
