#pragma once
// The narrow SQL seam the group store writes through. The library never opens a database: the
// caller hands it a connection (the application's own, so that the store's writes join the
// caller's transaction) by implementing this interface in a few lines over its SQLite wrapper.
//
// Statements use numbered parameters (?1, ?2, ...). Values are NULL, 64-bit integers, text or
// blobs, as SQLite stores them. Every failure of the connection is reported as
// Errc::StorageError with the database layer's text as detail.

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mls/bytes.h"
#include "mls/error.h"

namespace mls::storage {

struct SqlNull {
  bool operator==(const SqlNull&) const = default;
};
// A blob parameter read in place from a buffer the caller keeps (a self-wiping one, for rows that
// hold secrets) until the call returns: the connection binds it without copying it.
struct SqlBorrowedBlob {
  BytesView bytes;
  bool operator==(const SqlBorrowedBlob& other) const {
    return bytes.size() == other.bytes.size() && std::equal(bytes.begin(), bytes.end(), other.bytes.begin());
  }
};
using SqlValue = std::variant<SqlNull, std::int64_t, std::string, Bytes, SqlBorrowedBlob>;
using SqlRow = std::vector<SqlValue>;

class SqlConnection {
 public:
  virtual ~SqlConnection() = default;

  // Runs one or more statements without parameters or results (schema, SAVEPOINT, RELEASE).
  [[nodiscard]] virtual Result<void> execute(std::string_view sql) = 0;

  // Runs one statement with `params` bound to ?1..?n and answers all its rows, each with one
  // value per result column.
  [[nodiscard]] virtual Result<std::vector<SqlRow>> query(std::string_view sql,
                                                         std::span<const SqlValue> params) = 0;
};

}  // namespace mls::storage
