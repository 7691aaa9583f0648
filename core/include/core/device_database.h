#pragma once
// Opening a device's encrypted database and binding it to one device identity.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "core/client.h"
#include "core/core_error.h"
#include "core/device_identity.h"
#include "core/signer.h"

namespace vesket::core {

namespace db {
struct StepFault;
}  // namespace db

inline constexpr std::size_t kDatabaseKeySize = 32;

struct OpenOptions {
  // The source of the first-run signing key; empty means the operating system's.
  RandomSource random;
  // The MLS library's random source and clock of the opened client.
  ClientOptions client;
  // Tests only: fails the Nth call into SQLite.
  db::StepFault* fault = nullptr;
};

// Opens (creating on first use) the database at `path` with its raw 32-byte key, brings the schema up
// to date and loads or creates the device identity. A file whose pages all fail to authenticate under
// the key gives `WrongDatabaseKey`; an empty file, or one where some pages authenticate and others do
// not, gives `DamagedDatabase`; a busy, locked or failing file is a storage error.
[[nodiscard]] std::expected<Client, CoreError> open_database(const std::string& path, const DeviceIdentity& identity,
                                                             std::span<const std::uint8_t> key,
                                                             const OpenOptions& options = {});

}  // namespace vesket::core
