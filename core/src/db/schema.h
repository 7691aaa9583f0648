#pragma once
// The device database's own tables, all prefixed "vesket_". There is no version table: the tables are
// created when missing, and the only change ever made to an existing table is adding the two later
// columns of vesket_history.

#include <expected>
#include <string_view>

#include "core/core_error.h"
#include "db/connection.h"

namespace vesket::core::db {

inline constexpr std::string_view kCreateDeviceTable =
    "CREATE TABLE IF NOT EXISTS vesket_device (\n"
    "  singleton INTEGER PRIMARY KEY CHECK (singleton = 1),\n"
    "  user_id TEXT NOT NULL,\n"
    "  device_id TEXT NOT NULL,\n"
    "  signature_public_key BLOB NOT NULL,\n"
    "  created_at INTEGER NOT NULL DEFAULT (unixepoch())\n"
    ")";

inline constexpr std::string_view kCreateHistoryTables =
    "CREATE TABLE IF NOT EXISTS vesket_history (\n"
    "  chat_id TEXT NOT NULL,\n"
    "  seq INTEGER NOT NULL,\n"
    "  kind TEXT NOT NULL,\n"
    "  sender_user_id TEXT,\n"
    "  sender_device_id TEXT,\n"
    "  sent_at_ms INTEGER NOT NULL,\n"
    "  body BLOB NOT NULL,\n"
    "  PRIMARY KEY (chat_id, seq)\n"
    ") WITHOUT ROWID;\n"
    "CREATE TABLE IF NOT EXISTS vesket_chat (\n"
    "  chat_id TEXT PRIMARY KEY,\n"
    "  handled_through INTEGER NOT NULL\n"
    ") WITHOUT ROWID;";

// Columns that vesket_history gained after its first release, added to files that lack them.
struct HistoryColumn {
  std::string_view name;
  std::string_view declaration;
};
inline constexpr HistoryColumn kHistoryColumns[] = {
    {"sender_signature_key", "BLOB"},
    {"sealed", "INTEGER NOT NULL DEFAULT 0"},
};

// Creates the own tables that are missing and adds the later vesket_history columns.
[[nodiscard]] std::expected<void, CoreError> create_own_tables(Connection& connection);

// Adds the column to vesket_history unless it is there. Name and declaration are the fixed texts of
// `kHistoryColumns`, never outside input.
[[nodiscard]] std::expected<void, CoreError> ensure_history_column(Connection& connection, std::string_view name,
                                                                   std::string_view declaration);

}  // namespace vesket::core::db
