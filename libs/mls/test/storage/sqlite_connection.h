/*
 * Implements the storage SqlConnection interface over a raw SQLite handle. The constructor opens
 * the database and the destructor closes it. execute runs SQL text that returns no rows, and query
 * prepares one statement, binds positional parameters and copies every result row into owned
 * values. Both methods go through one shared call counter before touching SQLite, so fail_at can
 * make a chosen later call, or every call from it on, return a StorageError.
 */
#pragma once
// A SqlConnection over plain SQLite, for the library's own tests and benchmarks (the application
// implements the same interface over its own connection). It can fail the Nth call on purpose.

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "mls/storage/sql.h"

namespace mls::test {

class SqliteConnection final : public storage::SqlConnection {
 public:
  // ":memory:" by default; a file path keeps the database across connections.
  explicit SqliteConnection(const std::string& path = ":memory:") {
    // READWRITE | CREATE creates a missing file; ":memory:" gives each connection its own private
    // database.
    sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  }
  // Copying is off because the destructor closes db_, and two owners of one handle would close it
  // twice.
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;
  ~SqliteConnection() override { sqlite3_close_v2(db_); }

  // Fails call number `n` (counted over execute and query from now on) and every call after it
  // when `persistent`; 0 turns the fault off.
  void fail_at(std::uint64_t n, bool persistent = false) {
    // The target is absolute. With calls_ at 5, fail_at(2) stores 7, so call 6 passes and call 7
    // fails.
    fail_at_ = n == 0 ? 0 : calls_ + n;
    persistent_ = persistent;
  }
  [[nodiscard]] std::uint64_t calls() const { return calls_; }
  [[nodiscard]] sqlite3* handle() const { return db_; }

  [[nodiscard]] Result<void> execute(std::string_view sql) override {
    if (injected()) return fail(Errc::StorageError, "injected fault");
    char* message = nullptr;
    if (sqlite3_exec(db_, std::string(sql).c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      // sqlite3_exec allocates the message itself, so it is copied out before sqlite3_free
      // releases it.
      std::string text = message != nullptr ? message : "sqlite failure";
      sqlite3_free(message);
      return fail(Errc::StorageError, text);
    }
    return {};
  }

  [[nodiscard]] Result<std::vector<storage::SqlRow>> query(std::string_view sql,
                                                          std::span<const storage::SqlValue> params) override {
    if (injected()) return fail(Errc::StorageError, "injected fault");
    sqlite3_stmt* stmt = nullptr;
    // Only the first statement in sql is prepared. Passing the size means the string_view need not
    // be null-terminated.
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
      return fail(Errc::StorageError, sqlite3_errmsg(db_));
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
      // SQLite numbers parameters from 1, so params[0] binds to ?1.
      const int index = static_cast<int>(i + 1);
      const auto& v = params[i];
      if (const auto* n = std::get_if<std::int64_t>(&v)) {
        sqlite3_bind_int64(stmt, index, *n);
      } else if (const auto* t = std::get_if<std::string>(&v)) {
        sqlite3_bind_text(stmt, index, t->data(), static_cast<int>(t->size()), SQLITE_TRANSIENT);
      } else if (const auto* b = std::get_if<Bytes>(&v)) {
        sqlite3_bind_blob(stmt, index, b->data(), static_cast<int>(b->size()), SQLITE_TRANSIENT);
      } else if (const auto* r = std::get_if<storage::SqlBorrowedBlob>(&v)) {
        // SQLite binds a null data pointer as SQL NULL, so an empty borrowed span points at this
        // byte and stays a zero-length blob. SQLITE_STATIC does not copy, so the borrowed bytes
        // must outlive the statement, which is finalized before query returns.
        static const std::uint8_t kEmpty = 0;
        const void* data = r->bytes.empty() ? &kEmpty : r->bytes.data();
        sqlite3_bind_blob(stmt, index, data, static_cast<int>(r->bytes.size()), SQLITE_STATIC);
      } else {
        sqlite3_bind_null(stmt, index);
      }
    }
    std::vector<storage::SqlRow> rows;
    for (;;) {
      const int rc = sqlite3_step(stmt);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) {
        // The message belongs to the connection and can change once the statement is finalized, so
        // it is copied first.
        std::string text = sqlite3_errmsg(db_);
        sqlite3_finalize(stmt);
        return fail(Errc::StorageError, text);
      }
      storage::SqlRow row;
      for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
        switch (sqlite3_column_type(stmt, c)) {
          case SQLITE_INTEGER:
            row.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(stmt, c)));
            break;
          case SQLITE_TEXT:
            // The text is fetched before its byte count so the count describes that UTF-8 text.
            row.emplace_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, c)),
                                         static_cast<std::size_t>(sqlite3_column_bytes(stmt, c))));
            break;
          case SQLITE_BLOB: {
            const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, c));
            row.emplace_back(Bytes(p, p + sqlite3_column_bytes(stmt, c)));
            break;
          }
          default:
            // Any other column type, NULL included, reads back as SqlNull.
            row.emplace_back(storage::SqlNull{});
        }
      }
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    return rows;
  }

 private:
  bool injected() {
    // The counter rises on every call, injected failures included, so a fault does not shift the
    // numbering of later calls.
    ++calls_;
    return fail_at_ != 0 && (calls_ == fail_at_ || (persistent_ && calls_ > fail_at_));
  }

  sqlite3* db_ = nullptr;
  std::uint64_t calls_ = 0;
  std::uint64_t fail_at_ = 0;
  bool persistent_ = false;
};

}  // namespace mls::test
