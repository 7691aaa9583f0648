#pragma once
// Opening a device's encrypted database and binding it to one device identity.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "core/core_error.h"
#include "core/device_identity.h"
#include "core/signer.h"

namespace vesket::core {

namespace db {
class Connection;
struct StepFault;
}  // namespace db

class SignerStore;

inline constexpr std::size_t kDatabaseKeySize = 32;

// One open device. It shares the database connection with the MLS library's storage provider.
class Client {
 public:
  Client(DeviceIdentity identity, SignatureKeyPair signer, std::shared_ptr<db::Connection> connection);
  Client(Client&&) noexcept = default;
  Client& operator=(Client&&) noexcept = default;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client();

  [[nodiscard]] const DeviceIdentity& identity() const { return identity_; }
  [[nodiscard]] const SignatureKeyPair& signer() const { return signer_; }
  [[nodiscard]] db::Connection& db() const { return *connection_; }
  [[nodiscard]] const std::shared_ptr<db::Connection>& shared_db() const { return connection_; }

  // Ends the transaction in progress without keeping it. In-memory state that the transaction may have
  // changed is dropped by the connection's rollback listeners, so it is loaded again on its next use.
  void rollback();

 private:
  DeviceIdentity identity_;
  SignatureKeyPair signer_;
  std::shared_ptr<db::Connection> connection_;
};

struct OpenOptions {
  // The provider's store of signing keys; null means the built-in one.
  std::shared_ptr<SignerStore> signer_store;
  // The source of the first-run signing key; empty means the operating system's.
  RandomSource random;
  // Tests only: fails the Nth call into SQLite.
  db::StepFault* fault = nullptr;
};

// Opens (creating on first use) the database at `path` with its raw 32-byte key, brings the schema up
// to date and loads or creates the device identity. Only a key that does not decrypt the file gives
// `WrongDatabaseKey`; a busy, locked or failing file is a storage error.
[[nodiscard]] std::expected<Client, CoreError> open_database(const std::string& path, const DeviceIdentity& identity,
                                                             std::span<const std::uint8_t> key,
                                                             const OpenOptions& options = {});

}  // namespace vesket::core
