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
// The pages that opening authenticates from disk, from page 1 on (1 MiB of 4 KiB pages); the rest are
// DatabaseAudit's.
inline constexpr std::uint32_t kPagesCheckedAtOpen = 256;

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

// The check of an open device's pages that opening leaves for later: opening authenticates the first
// kPagesCheckedAtOpen pages, the write-ahead log and what it reads itself, so that its cost does not grow
// with the history. The rest of
// the file is checked here, a slice at a time, reading the file directly: `step` touches neither the
// client nor its connection and needs no lock. Pages that fail are only suspects until `confirm`, under
// the device's lock (no checkpoint can be writing them then), reads them again; damage it confirms is
// recorded on the client as damage found by a failed read is: the file takes no more writes.
class DatabaseAudit {
 public:
  // The audit of the client's file after the pages opening checked; none for a file without pages. Under the device's
  // lock (it reads the connection's key and path).
  [[nodiscard]] static std::expected<std::optional<DatabaseAudit>, CoreError> begin(Client& client);
  DatabaseAudit(DatabaseAudit&&) noexcept;
  DatabaseAudit& operator=(DatabaseAudit&&) noexcept;
  ~DatabaseAudit();

  // Checks up to `pages` more pages; false once the whole file has been checked.
  [[nodiscard]] std::expected<bool, CoreError> step(std::uint32_t pages);
  // Pages that failed in `step` and wait for `confirm`.
  [[nodiscard]] bool has_suspects() const;
  // Under the device's lock: reads the suspects again and records those that still fail as damage of
  // the client's file. Answers the damage error when there is some.
  [[nodiscard]] std::optional<CoreError> confirm(Client& client);
  // Runs the whole audit now (tests, and callers that hold the device anyway).
  [[nodiscard]] static std::optional<CoreError> run_all(Client& client);

 private:
  struct State;
  explicit DatabaseAudit(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace vesket::core
