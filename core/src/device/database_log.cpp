#include "core/database_log.h"

#include <sqlite3.h>

#include "db/connection.h"

namespace vesket::core {

std::int64_t database_writes(const Client& client) {
  sqlite3* handle = client.db().handle();
  return handle != nullptr ? sqlite3_total_changes64(handle) : 0;
}

std::expected<void, CoreError> checkpoint_database(Client& client) {
  db::Connection& connection = client.db();
  sqlite3* handle = connection.handle();
  // Nothing is written to a file known to be damaged; a transaction's pages are not the log's yet.
  if (handle == nullptr || connection.damaged() || connection.in_transaction()) return {};
  const int rc = sqlite3_wal_checkpoint_v2(handle, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(connection.error(rc));
  return {};
}

}  // namespace vesket::core
