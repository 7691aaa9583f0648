#include "db/schema.h"

#include <string>

namespace vesket::core::db {

std::expected<void, CoreError> create_own_tables(Connection& connection) {
  if (auto created = connection.exec(kCreateDeviceTable); !created) return created;
  if (auto created = connection.exec(kCreateHistoryTables); !created) return created;
  for (const HistoryColumn& column : kHistoryColumns) {
    if (auto added = ensure_history_column(connection, column.name, column.declaration); !added) return added;
  }
  return {};
}

std::expected<void, CoreError> ensure_history_column(Connection& connection, std::string_view name,
                                                     std::string_view declaration) {
  // Declared outside the block so the count outlives the statement that read it.
  std::expected<std::int64_t, CoreError> present;
  {
    auto statement =
        connection.prepare("SELECT count(*) > 0 FROM pragma_table_info('vesket_history') WHERE name = ?1");
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = statement->bind(1, name); !bound) return bound;
    if (auto row = statement->step_row(); !row) return row;
    present = statement->column_int(0);
  }  // the read is finished before the table is altered
  if (!present) return std::unexpected(present.error());
  // Present already: nothing to do.
  if (*present != 0) return {};
  // A column name cannot be a bound parameter, so both texts are spliced in: "sealed" gives "ALTER
  // TABLE vesket_history ADD COLUMN sealed INTEGER NOT NULL DEFAULT 0".
  std::string sql = "ALTER TABLE vesket_history ADD COLUMN ";
  sql += name;
  sql += ' ';
  sql += declaration;
  return connection.exec(sql);
}

}  // namespace vesket::core::db
