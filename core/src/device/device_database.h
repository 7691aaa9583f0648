#pragma once
// The steps of opening a device database, for the open itself and for tests that drive them one by one.

#include <expected>
#include <memory>
#include <span>

#include "core/device_database.h"
#include "db/connection.h"
#include "mls/storage/group_store.h"

namespace vesket::core {

// The error of a failed first read of a keyed connection: `DamagedDatabase` as it came, else
// `WrongDatabaseKey` for "file is not a database" only, else the storage error as it is.
[[nodiscard]] CoreError key_check_error(int result_code, CoreError storage_error);

// Before SQLite reads the file: page 1 read from disk must authenticate under the key (else a wrong key,
// or damage when other pages or frames of the log authenticate), and the write-ahead log must not drop
// committed transactions or hold frames that fail their code (damage), and the file's first
// kPagesCheckedAtOpen pages must authenticate (damage). The open's own reads authenticate what they
// touch; the rest of the file is DatabaseAudit's.
[[nodiscard]] std::expected<void, CoreError> check_files(db::Connection& connection);
// Reads one row of sqlite_master: the first read of a page, which fails when the key is wrong.
[[nodiscard]] std::expected<void, CoreError> check_key(db::Connection& connection);

[[nodiscard]] std::expected<Client, CoreError> migrate_and_load_identity(std::shared_ptr<db::Connection> connection,
                                                                         const DeviceIdentity& identity,
                                                                         const OpenOptions& options);

// First run: a new signing key and the identity row, both or neither, in one DEFERRED transaction.
[[nodiscard]] std::expected<SignatureKeyPair::Key, CoreError> create_identity(db::Connection& connection,
                                                                              const DeviceIdentity& identity,
                                                                              const RandomSource& random);

[[nodiscard]] std::expected<Client, CoreError> load_signer(const DeviceIdentity& identity,
                                                           std::shared_ptr<db::Connection> connection,
                                                           std::span<const std::uint8_t> public_key,
                                                           const ClientOptions& options);

}  // namespace vesket::core
