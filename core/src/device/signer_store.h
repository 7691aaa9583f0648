#pragma once
// What opening a device needs from the MLS library's storage provider: its migrations and its table of
// signature key pairs. The provider writes through the device's connection and joins the caller's
// transaction.

#include <expected>
#include <optional>
#include <span>

#include "core/core_error.h"
#include "core/signer.h"
#include "db/connection.h"

namespace vesket::core {

class SignerStore {
 public:
  virtual ~SignerStore() = default;
  // Creates or migrates the provider's own tables; a failure is a storage error with the runner's text.
  [[nodiscard]] virtual std::expected<void, CoreError> migrate(db::Connection& connection) = 0;
  // Inserts or replaces the key pair under its public key.
  [[nodiscard]] virtual std::expected<void, CoreError> store_signer(db::Connection& connection,
                                                                    const SignatureKeyPair& key_pair) = 0;
  // The key pair stored under the public key: nullopt when there is none or it does not decode.
  [[nodiscard]] virtual std::expected<std::optional<SignatureKeyPair>, CoreError> load_signer(
      db::Connection& connection, std::span<const std::uint8_t> public_key) = 0;
};

// The signature-key table of the storage provider until the MLS library brings its own: one row per
// key pair, keyed by the public key, the value the compact JSON of the pair, format version 1.
class SqlSignerStore final : public SignerStore {
 public:
  [[nodiscard]] std::expected<void, CoreError> migrate(db::Connection& connection) override;
  [[nodiscard]] std::expected<void, CoreError> store_signer(db::Connection& connection,
                                                            const SignatureKeyPair& key_pair) override;
  [[nodiscard]] std::expected<std::optional<SignatureKeyPair>, CoreError> load_signer(
      db::Connection& connection, std::span<const std::uint8_t> public_key) override;
};

}  // namespace vesket::core
