#pragma once
// The device database connection: one keyed SQLCipher connection, prepared statements with typed column
// reads, transactions and savepoints. Every call into SQLite that can fail (prepare, step, exec) passes
// through one place, where a test can make the Nth call fail (`StepFault`).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/bytes.h"
#include "core/core_error.h"
#include "db/file_check.h"
#include "mls/storage/sql.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vesket::core::db {

// Fails calls into SQLite on purpose, counted from 1 over every prepare, step and exec of the
// connection. A transient fault fails call N only; a persistent one fails N and every call after it,
// as a disk that went away would. The failed call is not performed: SQLite never sees it.
struct StepFault {
  std::uint64_t fail_at = 0;  // 0: never
  bool persistent = false;
  int code = 10;              // SQLITE_IOERR
  std::uint64_t calls = 0;    // calls seen so far
  // Called when the fault fires, before the call fails (a crash test ends the process here).
  std::function<void()> on_fault = nullptr;
};

// A raw 32-byte database key that wipes itself.
class DatabaseKey {
 public:
  static constexpr std::size_t kSize = 32;
  DatabaseKey() = default;
  explicit DatabaseKey(std::span<const std::uint8_t> bytes);
  DatabaseKey(const DatabaseKey&) = delete;
  DatabaseKey& operator=(const DatabaseKey&) = delete;
  DatabaseKey(DatabaseKey&& other) noexcept;
  DatabaseKey& operator=(DatabaseKey&& other) noexcept;
  ~DatabaseKey();
  [[nodiscard]] std::span<const std::uint8_t> bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// The statement that keys a connection: PRAGMA key = "x'<64 lower-case hex digits>'";
// The caller wipes the returned text once it has been executed.
[[nodiscard]] std::string key_pragma(std::span<const std::uint8_t> key);

// Overwrites a string's characters with zeros (for texts that held key material).
void wipe(std::string& text);

class Connection;

// A prepared statement. Binding indexes and column indexes follow SQLite (binds from 1, columns from 0).
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  [[nodiscard]] std::expected<void, CoreError> bind(int index, std::int64_t value);
  [[nodiscard]] std::expected<void, CoreError> bind(int index, std::string_view text);
  [[nodiscard]] std::expected<void, CoreError> bind(int index, const std::optional<std::string>& text);
  [[nodiscard]] std::expected<void, CoreError> bind_blob(int index, BytesView blob);
  [[nodiscard]] std::expected<void, CoreError> bind_blob(int index, const std::optional<Bytes>& blob);
  [[nodiscard]] std::expected<void, CoreError> bind_null(int index);

  // One step: true when a row is ready, false when the statement is done.
  [[nodiscard]] std::expected<bool, CoreError> step();
  // Steps a statement that must not answer rows to its end.
  [[nodiscard]] std::expected<void, CoreError> run();
  // Steps once and requires a row ("a statement that needed a row and found none" otherwise).
  [[nodiscard]] std::expected<void, CoreError> step_row();

  // Typed reads of the current row; a column of another type is a storage error naming the column.
  [[nodiscard]] std::expected<std::int64_t, CoreError> column_int(int index) const;
  [[nodiscard]] std::expected<std::string, CoreError> column_text(int index) const;
  [[nodiscard]] std::expected<std::optional<std::string>, CoreError> column_optional_text(int index) const;
  [[nodiscard]] std::expected<Bytes, CoreError> column_blob(int index) const;
  [[nodiscard]] std::expected<std::optional<Bytes>, CoreError> column_optional_blob(int index) const;

  // The current row's column count and a column as the MLS storage seam sees it.
  [[nodiscard]] int column_count() const;
  [[nodiscard]] mls::storage::SqlValue column_value(int index) const;
  [[nodiscard]] std::expected<void, CoreError> bind_value(int index, const mls::storage::SqlValue& value);

  // Ready for new bindings and a new run.
  void reset();

 private:
  friend class Connection;
  Statement(Connection* connection, sqlite3_stmt* stmt, bool cached);
  [[nodiscard]] CoreError column_type_error(int index, std::string_view wanted) const;
  // False once the connection was reset under the statement: a cached statement is gone then, and an
  // own one belongs to the closed handle and may only be finalized.
  [[nodiscard]] bool live() const;
  [[nodiscard]] std::expected<void, CoreError> bound(int rc) const;

  Connection* connection_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  bool cached_ = false;  // owned by the connection's cache: reset, not finalized, on destruction
  std::uint64_t generation_ = 0;
};

struct OpenSettings {
  std::string path;
  int busy_timeout_ms = 5000;
  StepFault* fault = nullptr;  // tests only
  // Holds the file's locks from the first read on, for a file that no other connection opens: no lock
  // calls per transaction, and the WAL index lives in this connection's memory.
  bool exclusive = false;
};

enum class TransactionKind { Deferred, Immediate };

// What authenticating every page of the main database file with the connection's key found.
struct PageCheck {
  std::uint64_t pages = 0;    // whole pages in the file
  std::uint64_t failed = 0;   // pages that do not authenticate or cannot be read
  bool partial_page = false;  // the file ends inside a page
  [[nodiscard]] bool clean() const { return failed == 0 && !partial_page; }
  // Some page authenticates, so the key is right, and something else does not: the file is damaged.
  // When no page authenticates, a wrong key and a file damaged all over (or in its salt, the first 16
  // bytes, from which every page's keys are derived) cannot be told apart.
  [[nodiscard]] bool damaged_under_right_key() const { return !clean() && failed < pages; }
  [[nodiscard]] std::string describe() const;
};

// The connection is also the SQL seam of the MLS library's group store, so that the library's tables
// live in the device database and its writes join the device's transactions. Its failures reach the
// library as storage errors carrying the database layer's text.
class Connection final : public mls::storage::SqlConnection {
 public:
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() override;

  [[nodiscard]] mls::Result<void> execute(std::string_view sql) override;
  [[nodiscard]] mls::Result<std::vector<mls::storage::SqlRow>> query(
      std::string_view sql, std::span<const mls::storage::SqlValue> params) override;

  // Opens (creating when missing) read-write, with URI names, no connection mutex, extended result
  // codes and the busy timeout. The key is not applied yet: see `apply_key`.
  [[nodiscard]] static std::expected<std::unique_ptr<Connection>, CoreError> open(OpenSettings settings);

  // Keys the connection. The key is kept (wiped on close) so that a connection that had to be reset
  // can be opened and keyed again.
  [[nodiscard]] std::expected<void, CoreError> apply_key(DatabaseKey key);

  // Runs one or more statements without results.
  [[nodiscard]] std::expected<void, CoreError> exec(std::string_view sql);
  // Runs one statement without parameters or results through the statement cache: transaction and
  // savepoint control, which every message runs, is parsed once per connection.
  [[nodiscard]] std::expected<void, CoreError> run(std::string_view sql);
  [[nodiscard]] std::expected<Statement, CoreError> prepare(std::string_view sql);
  // A statement prepared once per connection and kept; it is reset when the returned handle goes.
  [[nodiscard]] std::expected<Statement, CoreError> cached(std::string_view sql);

  // Ends the current transaction without keeping its changes and tells the rollback listeners. A
  // ROLLBACK that fails is ignored, unless it leaves the connection inside the transaction: then the
  // connection is closed (SQLite discards the open transaction) and opened and keyed again, so that the
  // device can start new transactions. Never fails; if the reopen fails, later calls report it.
  void rollback();

  // Called after every rollback of a whole transaction (not of a savepoint): holders of state that the
  // transaction may have changed in memory (loaded group states) drop it there.
  void add_rollback_listener(std::function<void()> listener);

  // Syncs the write-ahead log to disk: every transaction committed so far survives a power cut.
  // Commits themselves are not synced (synchronous NORMAL); a caller about to act on what it just
  // committed, in a way a lost commit could not undo, syncs first.
  [[nodiscard]] std::expected<void, CoreError> sync_log();

  [[nodiscard]] bool in_transaction() const;
  [[nodiscard]] const std::string& path() const { return settings_.path; }
  // The raw handle, for code that speaks SQLite directly on this connection (it bypasses the fault seam).
  [[nodiscard]] sqlite3* handle() const { return db_; }
  // The fault seam of this connection (null outside tests).
  void set_fault(StepFault* fault) { settings_.fault = fault; }

  // Authenticates every page of the main file with the key (each page carries a MAC), reading the
  // file directly rather than through the page cache. The write-ahead log is not checked. It bypasses
  // the fault seam.
  [[nodiscard]] std::expected<PageCheck, CoreError> check_pages();

  // The page size of the codec (a setting of the connection; the file is not read).
  [[nodiscard]] std::expected<std::size_t, CoreError> page_size();
  // The authenticator of the main file's pages under the connection's key, read from the file's salt
  // directly; none while the file holds less than one page.
  [[nodiscard]] std::expected<std::optional<PageAuthenticator>, CoreError> page_authenticator();
  // The main file's path as the connection opened it.
  [[nodiscard]] std::string file_path() const;

  // Records damage found by a check outside the connection (the first finding stays): from then on the
  // connection behaves as after a failed read traced to damaged pages.
  void record_damage(std::string description);

  // Once a failed read has been traced to pages that do not authenticate, the file is known to be
  // damaged: every later failure is reported as such, and nothing more is written to it (a write
  // could spread what was read wrong), while reads of the sound pages go on.
  [[nodiscard]] bool damaged() const { return !damage_.empty(); }
  [[nodiscard]] const std::string& damage() const { return damage_; }

  // The error for a SQLite result code, with the connection's own description of it: a storage error,
  // or the damaged-database error once a failure has been traced to damaged pages.
  [[nodiscard]] CoreError error(int code);
  // The result code of the last failure reported through `error` (extended, e.g. SQLITE_IOERR_READ).
  [[nodiscard]] int last_error_code() const { return last_code_; }

 private:
  friend class Statement;
  explicit Connection(OpenSettings settings) : settings_(std::move(settings)) {}
  // The one gate in front of every prepare, step and exec: the injected fault's code, or 0.
  [[nodiscard]] int gate();
  [[nodiscard]] std::expected<void, CoreError> open_handle();
  void close_handle();
  [[nodiscard]] std::expected<void, CoreError> key_handle();
  [[nodiscard]] std::expected<void, CoreError> reset_after_failed_rollback();
  // After a failure that damaged pages could cause: checks the pages and records the damage found.
  void look_for_damage(int code);
  // True when a statement may not run on a damaged file: it writes, or it ends a transaction.
  [[nodiscard]] bool refused_when_damaged(sqlite3_stmt* stmt) const;

  OpenSettings settings_;
  sqlite3* db_ = nullptr;
  DatabaseKey key_;
  bool keyed_ = false;
  mutable int last_code_ = 0;
  int injected_ = 0;  // the code of the last injected fault, for its description
  std::uint64_t generation_ = 0;  // counts handle closes, so statements can tell they are stale
  std::string damage_;  // what the page check found, once a failure was traced to damaged pages
  bool looking_for_damage_ = false;
  // Looked up by the statement's text as the caller holds it: no copy of the text per statement run.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, sqlite3_stmt*, TextHash, std::equal_to<>> cache_;
  std::vector<std::function<void()>> rollback_listeners_;
};

// One transaction: BEGIN on creation, COMMIT on `commit`, rollback (through `Connection::rollback`)
// when destroyed without a successful commit. A failed COMMIT rolls back before it answers.
class Transaction {
 public:
  [[nodiscard]] static std::expected<Transaction, CoreError> begin(Connection& connection,
                                                                   TransactionKind kind);
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();
  [[nodiscard]] std::expected<void, CoreError> commit();
  // Rolls back now (the destructor then does nothing).
  void rollback();

 private:
  explicit Transaction(Connection* connection) : connection_(connection) {}
  Connection* connection_;
};

// A savepoint nested in whatever the connection is doing: inside a caller's transaction it joins it
// (its work commits or rolls back with the caller's), outside one it is a transaction of its own.
// `release` keeps the work; destruction without release undoes the work since the savepoint.
class Savepoint {
 public:
  [[nodiscard]] static std::expected<Savepoint, CoreError> begin(Connection& connection);
  Savepoint(Savepoint&& other) noexcept;
  Savepoint& operator=(Savepoint&&) = delete;
  Savepoint(const Savepoint&) = delete;
  ~Savepoint();
  [[nodiscard]] std::expected<void, CoreError> release();

 private:
  Savepoint(Connection* connection, bool outermost) : connection_(connection), outermost_(outermost) {}
  void undo();
  Connection* connection_;
  bool outermost_;  // no transaction was open when it began
};

}  // namespace vesket::core::db
