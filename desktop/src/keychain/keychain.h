#pragma once
// The page's secrets in the operating system's credential store (managed state "keychain"): one entry
// per key, under the application identifier as the service name, the value kept as text. Only the app's
// own keys are reachable: "zelk." followed by ASCII letters, digits, "." or "_", 6 to 64 bytes in all,
// so the device database keys kept in the same store stay out of the page's reach.

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/command_error.h"
#include "webshell/credential_store.h"

namespace vesket::desktop {

// The longest value an entry may hold, in UTF-8 bytes. The page keeps tokens and ids there (tens of
// bytes); every write of the store rewrites the whole keyring, so large values would slow down every
// later write of every entry, the session token's included.
inline constexpr std::size_t kMaxKeychainValueBytes = 8192;

class Keychain {
 public:
  explicit Keychain(std::shared_ptr<webshell::CredentialStore> store) : store_(std::move(store)) {}

  // Null when there is no entry.
  [[nodiscard]] std::expected<std::optional<std::string>, CommandError> get(std::string_view key) const;
  // Creates or replaces the entry; a value longer than kMaxKeychainValueBytes is refused before the
  // store is touched.
  [[nodiscard]] std::expected<void, CommandError> set(std::string_view key, std::string_view value) const;
  // Succeeds also when there was no entry.
  [[nodiscard]] std::expected<void, CommandError> remove(std::string_view key) const;

 private:
  std::shared_ptr<webshell::CredentialStore> store_;
};

// The key rule; the error is the invalid-input text naming the key.
[[nodiscard]] std::expected<void, CommandError> check_keychain_key(std::string_view key);

// The text in double quotes, with quotes, backslashes and control characters escaped.
[[nodiscard]] std::string quoted(std::string_view text);

}  // namespace vesket::desktop
