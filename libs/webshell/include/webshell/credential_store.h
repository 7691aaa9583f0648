#pragma once
// The operating system's credential store: secrets kept by key under one service name (the application
// identifier). A store that cannot answer (locked, unreachable, refusing) is an error, never "no entry":
// callers decide what to do about a missing entry, and must not mistake a locked store for one.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "webshell/error.h"

namespace webshell {

// Secret bytes that are overwritten with zeros whenever their memory is given back. Move-only.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  SecretBytes(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}  // NOLINT
  SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.wipe(); }
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
      wipe();
      bytes_ = std::move(other.bytes_);
      other.wipe();
    }
    return *this;
  }
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() { wipe(); }

  [[nodiscard]] std::span<const std::uint8_t> bytes() const { return bytes_; }
  [[nodiscard]] std::size_t size() const { return bytes_.size(); }
  // The bytes read as text (the caller decides whether they are UTF-8).
  [[nodiscard]] std::string_view text() const {
    return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
  }
  // Overwrites the bytes with zeros and empties the value.
  void wipe() noexcept {
    volatile std::uint8_t* p = bytes_.data();
    for (std::size_t i = 0; i < bytes_.size(); ++i) p[i] = 0;
    bytes_.clear();
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

// How a secret is labelled for other tools reading the store; the bytes are kept unchanged either way.
enum class SecretFormat { Bytes, Text };

// Error codes of the store: "credential_store_locked" (the store or the entry is locked; nothing was
// asked of the user), "credential_store_unavailable" (no store reachable), "credential_store" (any other
// refusal), "invalid_input" (the key or the secret is beyond what this store can hold, such as a secret
// larger than the platform allows; checked before anything is written, so the entry is unchanged). The
// message is the store's own description.
inline constexpr std::string_view kCredentialStoreLocked = "credential_store_locked";
inline constexpr std::string_view kCredentialStoreUnavailable = "credential_store_unavailable";
inline constexpr std::string_view kCredentialStoreFailed = "credential_store";
inline constexpr std::string_view kCredentialStoreInvalid = "invalid_input";

// Thread-safe. Calls block until the store answers; none of them ever shows a prompt.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The service name every entry is kept under.
  [[nodiscard]] virtual const std::string& service() const = 0;

  // The secret under `key`; std::nullopt when there is no entry.
  [[nodiscard]] virtual std::expected<std::optional<SecretBytes>, Error> get(std::string_view key) = 0;

  // Writes the secret under `key`, replacing an entry that is there.
  [[nodiscard]] virtual std::expected<void, Error> set(std::string_view key, std::span<const std::uint8_t> secret,
                                                       SecretFormat format = SecretFormat::Bytes) = 0;

  // Deletes the entry under `key`: true when one was deleted, false when there was none.
  [[nodiscard]] virtual std::expected<bool, Error> remove(std::string_view key) = 0;
};

// The store of this backend for `service`. The window backend always uses the desktop's Secret Service;
// the Windows backend always uses Credential Manager (make_windows_credential_store).
// The headless backend (tests, vesket-core-host) picks by environment: WEBSHELL_CREDENTIAL_STORE=memory,
// =secret-service or =file:PATH (make_file_credential_store) chooses outright; otherwise the Secret Service
// when a session bus address is set (DBUS_SESSION_BUS_ADDRESS), else an in-memory store that lives as long as
// the process.
[[nodiscard]] std::shared_ptr<CredentialStore> open_credential_store(std::string service);

// The desktop's Secret Service (D-Bus). Connects lazily, on the first call; a lost connection is
// reported as an error and a later call connects again.
[[nodiscard]] std::shared_ptr<CredentialStore> make_secret_service_store(std::string service);

// Windows Credential Manager (Windows backend only): one generic credential per entry, whose target
// name is the service, "/" and the key, and whose user name is the key; kept on this machine (not
// roaming). A secret is at most 2,560 bytes (the platform's limit); a larger one is refused with
// "invalid_input" before the store is touched.
[[nodiscard]] std::shared_ptr<CredentialStore> make_windows_credential_store(std::string service);

// A store in memory only (headless backend): for tests that need no session bus.
[[nodiscard]] std::shared_ptr<CredentialStore> make_memory_credential_store(std::string service);

// A store in one file, readable by its owner only, that outlives the process (headless backend): for a
// host without a desktop keyring whose device must last, such as the test server's demo phone. The
// secrets lie in the file unencrypted: it is for test and demo devices, never a user's.
[[nodiscard]] std::shared_ptr<CredentialStore> make_file_credential_store(std::string service, std::filesystem::path file);

}  // namespace webshell
