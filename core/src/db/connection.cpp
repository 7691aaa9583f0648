#include "db/connection.h"

#include "db/joined_wal.h"
#include "db/page_crypto.h"
#include "utf8_path.h"

#include <openssl/crypto.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <utility>

namespace vesket::core::db {

namespace {

// Used only in the texts of column type errors; any code other than the four listed, SQLITE_NULL
// included, reads as "Null".
std::string_view type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

// sqlite3_bind_blob with a null pointer binds NULL; an empty blob needs a pointer all the same.
const std::uint8_t kEmpty[1] = {0};

}  // namespace

// ---- DatabaseKey ----

DatabaseKey::DatabaseKey(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}

// The source is cleared after the move, so its destructor finds nothing to wipe and the key bytes
// live in one object only.
DatabaseKey::DatabaseKey(DatabaseKey&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }

// The key this object held is wiped before it is replaced; a self-move leaves it untouched.
DatabaseKey& DatabaseKey::operator=(DatabaseKey&& other) noexcept {
  if (this != &other) {
    if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
  }
  return *this;
}

// OPENSSL_cleanse overwrites the bytes in a way the compiler does not drop as a dead store, before
// the vector frees them.
DatabaseKey::~DatabaseKey() {
  if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

std::string key_pragma(std::span<const std::uint8_t> key) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string sql = "PRAGMA key = \"x'";
  // Room for the prefix, two characters per byte and the closing quotes, so the hex digits are
  // written without a reallocation that would leave a partial copy of the key in freed memory.
  sql.reserve(sql.size() + key.size() * 2 + 4);
  for (std::uint8_t b : key) {
    sql += kHex[b >> 4];
    sql += kHex[b & 15];
  }
  sql += "'\";";
  return sql;
}

// The characters are overwritten first because clear alone leaves them in the buffer.
void wipe(std::string& text) {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

// ---- Statement ----

Statement::Statement(Connection* connection, sqlite3_stmt* stmt, bool cached)
    : connection_(connection), stmt_(stmt), cached_(cached), generation_(connection->generation_) {}

// The source gives up its connection and statement, so its destructor neither finalizes nor resets
// the statement.
Statement::Statement(Statement&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      cached_(other.cached_),
      generation_(other.generation_) {}

// A statement is usable only while its connection has not been closed since it was made:
// close_handle bumps the generation and finalizes every cached statement, so a cached pointer from
// before would dangle.
bool Statement::live() const { return stmt_ != nullptr && connection_->generation_ == generation_; }

// Turns a bind return code into the connection's error, which records the code and may start a
// look for damage.
std::expected<void, CoreError> Statement::bound(int rc) const {
  if (rc != SQLITE_OK) return std::unexpected(connection_->error(rc));
  return {};
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // Releases the statement held now, finalizing or resetting it as the destructor does, before
    // taking over the other's.
    this->~Statement();
    connection_ = std::exchange(other.connection_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
    cached_ = other.cached_;
    generation_ = other.generation_;
  }
  return *this;
}

// An owned statement is finalized; a cached one belongs to the connection's cache and is only
// reset and unbound, so the next user of the same text finds it fresh, and only while the cache
// still holds it.
Statement::~Statement() {
  if (stmt_ == nullptr) return;
  if (!cached_) {
    sqlite3_finalize(stmt_);
  } else if (live()) {
    reset();
  }
  stmt_ = nullptr;
}

// Does nothing once the connection was closed after this statement was made, since the pointer may
// no longer be valid.
void Statement::reset() {
  if (!live()) return;
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

std::expected<void, CoreError> Statement::bind(int index, std::int64_t value) {
  if (!live()) return std::unexpected(CoreError::storage("the database connection was reset"));
  return bound(sqlite3_bind_int64(stmt_, index, value));
}

std::expected<void, CoreError> Statement::bind(int index, std::string_view text) {
  if (!live()) return std::unexpected(CoreError::storage("the database connection was reset"));
  // An empty view may carry a null data pointer, which would bind NULL rather than empty text;
  // SQLITE_TRANSIENT makes SQLite copy the text, so the view need not outlive the call.
  return bound(sqlite3_bind_text64(stmt_, index, text.empty() ? "" : text.data(), text.size(), SQLITE_TRANSIENT,
                               SQLITE_UTF8));
}

std::expected<void, CoreError> Statement::bind(int index, const std::optional<std::string>& text) {
  if (!text) return bind_null(index);
  return bind(index, std::string_view(*text));
}

std::expected<void, CoreError> Statement::bind_blob(int index, BytesView blob) {
  // kEmpty stands in for the data of an empty blob, so it binds as a zero-length blob rather than
  // NULL.
  const void* data = blob.empty() ? static_cast<const void*>(kEmpty) : blob.data();
  if (!live()) return std::unexpected(CoreError::storage("the database connection was reset"));
  return bound(sqlite3_bind_blob64(stmt_, index, data, blob.size(), SQLITE_TRANSIENT));
}

std::expected<void, CoreError> Statement::bind_blob(int index, const std::optional<Bytes>& blob) {
  if (!blob) return bind_null(index);
  return bind_blob(index, BytesView(*blob));
}

std::expected<void, CoreError> Statement::bind_null(int index) {
  if (!live()) return std::unexpected(CoreError::storage("the database connection was reset"));
  return bound(sqlite3_bind_null(stmt_, index));
}

// Returns true for a row and false when done. An injected fault, or a statement refused on a
// damaged database, fails before any step; on every failure the statement is reset so that it can
// run again or go back to the cache.
std::expected<bool, CoreError> Statement::step() {
  if (!live()) return std::unexpected(CoreError::storage("the database connection was reset"));
  if (int injected = connection_->gate(); injected != 0) {
    sqlite3_reset(stmt_);
    return std::unexpected(connection_->error(injected));
  }
  // Refused with SQLITE_CORRUPT and routed through error, which then returns the damaged-database
  // error carrying the recorded description.
  if (connection_->refused_when_damaged(stmt_)) {
    sqlite3_reset(stmt_);
    return std::unexpected(connection_->error(SQLITE_CORRUPT));
  }
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The error is built before the reset, so the message it takes from the connection is the one
  // the failed step left.
  CoreError error = connection_->error(rc);
  sqlite3_reset(stmt_);
  return std::unexpected(std::move(error));
}

// Steps until done and drops any rows, for statements whose output is not wanted.
std::expected<void, CoreError> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
  }
}

// Moves to the first row and fails when there is none; the caller reads the columns afterwards.
std::expected<void, CoreError> Statement::step_row() {
  auto row = step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(CoreError::storage("query returned no rows"));
  return {};
}

// Builds a text such as "invalid column type Null at index 2, name id, expected Integer".
CoreError Statement::column_type_error(int index, std::string_view wanted) const {
  const char* name = sqlite3_column_name(stmt_, index);
  std::string text = "invalid column type ";
  text += type_name(sqlite3_column_type(stmt_, index));
  text += " at index ";
  text += std::to_string(index);
  text += ", name ";
  text += name != nullptr ? name : "?";
  text += ", expected ";
  text += wanted;
  return CoreError::storage(std::move(text));
}

// Typed reads do not convert: a column of another type, NULL included, fails instead of reading as
// zero or empty. They assume the statement is on a row.
std::expected<std::int64_t, CoreError> Statement::column_int(int index) const {
  if (sqlite3_column_type(stmt_, index) != SQLITE_INTEGER) {
    return std::unexpected(column_type_error(index, "Integer"));
  }
  return sqlite3_column_int64(stmt_, index);
}

std::expected<std::string, CoreError> Statement::column_text(int index) const {
  if (sqlite3_column_type(stmt_, index) != SQLITE_TEXT) {
    return std::unexpected(column_type_error(index, "Text"));
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  int size = sqlite3_column_bytes(stmt_, index);
  // The size is asked for after the text pointer, so it is the length of that same text, and
  // embedded NUL bytes are kept.
  return std::string(text != nullptr ? text : "", static_cast<std::size_t>(size));
}

std::expected<std::optional<std::string>, CoreError> Statement::column_optional_text(int index) const {
  if (sqlite3_column_type(stmt_, index) == SQLITE_NULL) return std::optional<std::string>{};
  auto text = column_text(index);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

std::expected<Bytes, CoreError> Statement::column_blob(int index) const {
  if (sqlite3_column_type(stmt_, index) != SQLITE_BLOB) {
    return std::unexpected(column_type_error(index, "Blob"));
  }
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, index));
  int size = sqlite3_column_bytes(stmt_, index);
  // SQLite returns a null pointer for a zero-length blob, which is read here as empty bytes.
  if (data == nullptr || size <= 0) return Bytes{};
  return Bytes(data, data + size);
}

std::expected<std::optional<Bytes>, CoreError> Statement::column_optional_blob(int index) const {
  if (sqlite3_column_type(stmt_, index) == SQLITE_NULL) return std::optional<Bytes>{};
  auto blob = column_blob(index);
  if (!blob) return std::unexpected(blob.error());
  return std::optional<Bytes>(std::move(*blob));
}

// ---- Connection ----

Connection::~Connection() { close_handle(); }

// Opens the handle without a key; apply_key sets one afterwards.
std::expected<std::unique_ptr<Connection>, CoreError> Connection::open(OpenSettings settings) {
  std::unique_ptr<Connection> connection(new Connection(std::move(settings)));
  if (auto opened = connection->open_handle(); !opened) return std::unexpected(opened.error());
  return connection;
}

std::expected<void, CoreError> Connection::open_handle() {
  // NOMUTEX means the handle does no locking of its own, so one connection must not be used from
  // two threads at once; URI lets the path carry query parameters.
  constexpr int kFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(settings_.path.c_str(), &db, kFlags, joined_wal_vfs());
  if (rc != SQLITE_OK) {
    // sqlite3_open_v2 may hand back a handle even on failure; its message is copied before the
    // close frees it.
    std::string text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return std::unexpected(CoreError::storage(std::move(text)));
  }
  // Extended codes reach error, which masks them to the primary code wherever it compares codes.
  sqlite3_extended_result_codes(db, 1);
  // Waits up to the configured milliseconds for a lock held by another connection before a call
  // fails as busy.
  rc = sqlite3_busy_timeout(db, settings_.busy_timeout_ms);
  if (rc != SQLITE_OK) {
    std::string text = sqlite3_errmsg(db);
    sqlite3_close_v2(db);
    return std::unexpected(CoreError::storage(std::move(text)));
  }
  db_ = db;
  return {};
}

void Connection::close_handle() {
  // Bumped first, so every Statement made earlier becomes dead and never touches the pointers
  // finalized below.
  ++generation_;
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
  cache_.clear();
  if (db_ != nullptr) {
    // Statements still held elsewhere keep the handle alive until they are finalized.
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

// keyed_ lets reset_after_failed_rollback reopen and rekey the handle later, and lets
// look_for_damage run page checks.
std::expected<void, CoreError> Connection::apply_key(DatabaseKey key) {
  key_ = std::move(key);
  keyed_ = true;
  return key_handle();
}

std::expected<void, CoreError> Connection::key_handle() {
  use_fetched_page_crypto();
  std::string sql = key_pragma(key_.bytes());
  // Set before anything reads the file, so that the WAL index is never put in shared memory.
  if (settings_.exclusive) sql += " PRAGMA locking_mode = EXCLUSIVE;";
  int injected = gate();
  int rc = injected != 0 ? injected : sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
  wipe(sql);
  if (rc != SQLITE_OK) {
    // SQLite's own message could quote the statement, and with it the key: give a fixed text.
    return std::unexpected(CoreError::storage("the database key could not be applied"));
  }
  return {};
}

// With a StepFault set, every guarded call is counted; the call whose count equals fail_at gets
// fault->code, and with persistent so does each one after. fail_at 3 fails the third call only, or
// the third and all later ones when persistent; fail_at 0 never fails. injected_ keeps the code so
// error can tell an injected failure from a real one.
int Connection::gate() {
  injected_ = 0;
  StepFault* fault = settings_.fault;
  if (fault == nullptr) return 0;
  ++fault->calls;
  if (fault->fail_at != 0 &&
      (fault->calls == fault->fail_at || (fault->persistent && fault->calls > fault->fail_at))) {
    injected_ = fault->code;
    // on_fault runs when the fault fires, before the caller sees the code.
    if (fault->on_fault) fault->on_fault();
    return injected_;
  }
  return 0;
}

// Records the code and builds the error: recorded damage wins over everything, an injected code is
// reported by its generic text without a damage check, and a closed handle gives only the code's
// text.
CoreError Connection::error(int code) {
  last_code_ = code;
  if (damaged()) return CoreError::damaged_database(damage_);
  if (injected_ != 0 && code == injected_) return CoreError::storage(sqlite3_errstr(code));
  if (db_ == nullptr) return CoreError::storage(sqlite3_errstr(code));
  look_for_damage(code);
  if (damaged()) return CoreError::damaged_database(damage_);
  // The connection's message describes the last failed call; fall back to the code's text when it
  // belongs to another code (a bind failure leaves no message of its own).
  if ((sqlite3_extended_errcode(db_) & 0xff) == (code & 0xff)) return CoreError::storage(sqlite3_errmsg(db_));
  return CoreError::storage(sqlite3_errstr(code));
}

// For 3 failing pages of 120 with a cut-short end, the text reads "3 of 120 pages fail their
// check, and the file ends inside a page".
std::string PageCheck::describe() const {
  if (failed == 0) return partial_page ? "the file ends inside a page" : "every page passes its check";
  std::string text = std::to_string(failed) + " of " + std::to_string(pages) + " pages fail their check";
  if (partial_page) text += ", and the file ends inside a page";
  return text;
}

// Counts pages from the file size and the cipher page size, then counts the rows of the cipher
// integrity check that name a failing page or a cut-short end. Any other row means the check could
// not run, and its text becomes the error.
std::expected<PageCheck, CoreError> Connection::check_pages() {
  if (db_ == nullptr) return std::unexpected(CoreError::storage("the database connection is closed"));
  // Straight on the handle: a failure here must not be looked into again (see `error`).
  auto pragma = [this](const char* sql, auto&& on_row) -> std::expected<void, CoreError> {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr);
    if (rc == SQLITE_OK) {
      while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        if (!on_row(std::string_view(text != nullptr ? text : ""))) {
          rc = SQLITE_ERROR;
          break;
        }
      }
      if (rc == SQLITE_DONE) rc = SQLITE_OK;
    }
    std::string message = rc == SQLITE_OK ? std::string() : sqlite3_errmsg(db_);
    sqlite3_finalize(stmt);
    if (rc != SQLITE_OK) return std::unexpected(CoreError::storage(message));
    return {};
  };
  std::uint64_t page_size = 0;
  auto sized = pragma("PRAGMA cipher_page_size", [&](std::string_view text) {
    // strtoull reads 0 from text that is not a number, which the next check rejects as an unknown
    // size.
    page_size = std::strtoull(std::string(text).c_str(), nullptr, 10);
    return true;
  });
  if (!sized) return std::unexpected(sized.error());
  if (page_size == 0) return std::unexpected(CoreError::storage("the page size of the database is unknown"));
  const char* file = sqlite3_db_filename(db_, "main");
  std::error_code size_error;
  const std::uintmax_t size = std::filesystem::file_size(utf8_path(file != nullptr ? file : ""), size_error);
  if (size_error) return std::unexpected(CoreError::storage(size_error.message()));

  PageCheck check;
  // Whole pages only: a 10000-byte file with 4096-byte pages counts 2, and the rest is the partial
  // page the check reports.
  check.pages = size / page_size;
  std::string unexpected_row;
  // One row per problem: a page that fails (or cannot be read), or a last page cut short.
  auto checked = pragma("PRAGMA cipher_integrity_check", [&](std::string_view text) {
    if (text.find("for page") != std::string_view::npos || text.starts_with("error reading")) {
      ++check.failed;
    } else if (text.find("invalid size") != std::string_view::npos) {
      check.partial_page = true;
    } else {
      unexpected_row = text;  // the check could not run at all
      return false;
    }
    return true;
  });
  // The unexpected row is reported ahead of the generic failure it caused, since it carries the
  // check's own text.
  if (!unexpected_row.empty()) return std::unexpected(CoreError::storage(unexpected_row));
  if (!checked) return std::unexpected(checked.error());
  return check;
}

std::expected<std::size_t, CoreError> Connection::page_size() {
  if (db_ == nullptr) return std::unexpected(CoreError::storage("the database connection is closed"));
  sqlite3_stmt* stmt = nullptr;
  std::size_t size = 0;
  int rc = sqlite3_prepare_v2(db_, "PRAGMA cipher_page_size", -1, &stmt, nullptr);
  if (rc == SQLITE_OK && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    size = static_cast<std::size_t>(sqlite3_column_int64(stmt, 0));
    rc = SQLITE_OK;
  }
  std::string message = rc == SQLITE_OK ? std::string() : sqlite3_errmsg(db_);
  sqlite3_finalize(stmt);
  if (rc != SQLITE_OK) return std::unexpected(CoreError::storage(message));
  if (size == 0) return std::unexpected(CoreError::storage("the page size of the database is unknown"));
  return size;
}

std::string Connection::file_path() const {
  const char* file = db_ != nullptr ? sqlite3_db_filename(db_, "main") : nullptr;
  // Falls back to the configured path when the handle is closed or SQLite reports no file name, as
  // for an in-memory database.
  return file != nullptr && *file != '\0' ? std::string(file) : settings_.path;
}

std::expected<std::optional<PageAuthenticator>, CoreError> Connection::page_authenticator() {
  auto size = page_size();
  if (!size) return std::unexpected(size.error());
  // Builds from the file, the key held since apply_key and the current page size;
  // authenticator_for may return none.
  return authenticator_for(file_path(), key_.bytes(), *size);
}

void Connection::record_damage(std::string description) {
  // Keeps the first description only, so later failures never replace it.
  if (damage_.empty()) damage_ = std::move(description);
}

void Connection::look_for_damage(int code) {
  // A page that does not authenticate fails the statement that reads it with one of these codes; so
  // do ordinary errors, for which the check finds nothing. It runs only on such failures.
  const int primary = code & 0xff;
  // Runs only on a keyed connection, only for the three primary codes named, and never while a
  // check is already running, which the flag guards against.
  if (!keyed_ || looking_for_damage_ || (primary != SQLITE_ERROR && primary != SQLITE_CORRUPT && primary != SQLITE_NOTADB)) {
    return;
  }
  looking_for_damage_ = true;
  auto check = check_pages();
  looking_for_damage_ = false;
  // Damage is recorded only when damaged_under_right_key holds; otherwise the failure stays an
  // ordinary error and the next one looks again.
  if (check && check->damaged_under_right_key()) damage_ = check->describe();
}

bool Connection::refused_when_damaged(sqlite3_stmt* stmt) const {
  if (!damaged()) return false;
  // Once damage is recorded, any statement that writes is refused; of the read-only ones, only
  // those ending a transaction or releasing a savepoint are.
  if (!sqlite3_stmt_readonly(stmt)) return true;
  // COMMIT and RELEASE count as read-only, yet they would keep what the transaction wrote.
  const char* sql = sqlite3_sql(stmt);
  std::string_view text = sql != nullptr ? sql : "";
  return text.starts_with("COMMIT") || text.starts_with("END") || text.starts_with("RELEASE");
}

std::expected<void, CoreError> Connection::exec(std::string_view sql) {
  if (db_ == nullptr) {
    // A handle closed by a failed rollback is reopened and rekeyed first.
    if (auto reopened = reset_after_failed_rollback(); !reopened) return reopened;
  }
  // Batches are schema changes and settings: none runs on a damaged file.
  if (damaged()) return std::unexpected(CoreError::damaged_database(damage_));
  if (int injected = gate(); injected != 0) return std::unexpected(error(injected));
  // Copied so the batch ends in a NUL for sqlite3_exec, which runs every statement in the text.
  std::string text(sql);
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

// Goes through the cache, so a text run often is prepared only once.
std::expected<void, CoreError> Connection::run(std::string_view sql) {
  auto statement = cached(sql);
  if (!statement) return std::unexpected(statement.error());
  return statement->run();
}

std::expected<Statement, CoreError> Connection::prepare(std::string_view sql) {
  if (db_ == nullptr) {
    if (auto reopened = reset_after_failed_rollback(); !reopened) return std::unexpected(reopened.error());
  }
  if (int injected = gate(); injected != 0) return std::unexpected(error(injected));
  sqlite3_stmt* stmt = nullptr;
  // Passing the length lets a view without a terminating NUL be prepared; only the first statement
  // in the text is compiled.
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    CoreError e = error(rc);
    sqlite3_finalize(stmt);
    return std::unexpected(std::move(e));
  }
  // Text of only whitespace or comments prepares with SQLITE_OK to a null statement.
  if (stmt == nullptr) return std::unexpected(CoreError::storage("the statement is empty"));
  return Statement(this, stmt, false);
}

std::expected<Statement, CoreError> Connection::cached(std::string_view sql) {
  if (db_ == nullptr) {
    if (auto reopened = reset_after_failed_rollback(); !reopened) return std::unexpected(reopened.error());
  }
  // Keyed by the exact SQL text; a hit hands out the same sqlite3_stmt again, so Statements made
  // from one text share one prepared statement.
  if (auto it = cache_.find(sql); it != cache_.end()) return Statement(this, it->second, true);
  auto prepared = prepare(sql);
  if (!prepared) return std::unexpected(prepared.error());
  // Takes the pointer out of the owned Statement so its destructor does not finalize it; the cache
  // owns it from here until close_handle.
  sqlite3_stmt* stmt = std::exchange(prepared->stmt_, nullptr);
  cache_.emplace(std::string(sql), stmt);
  return Statement(this, stmt, true);
}

// SQLite leaves autocommit mode while a transaction is open, so zero means inside one.
bool Connection::in_transaction() const { return db_ != nullptr && sqlite3_get_autocommit(db_) == 0; }

void Connection::add_rollback_listener(std::function<void()> listener) {
  rollback_listeners_.push_back(std::move(listener));
}

// Tries ROLLBACK unless a fault is injected, then checks whether the transaction really ended. The
// listeners run on every call, whether or not there was a handle and whether or not the rollback
// worked.
void Connection::rollback() {
  if (db_ != nullptr) {
    int injected = gate();
    if (injected == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    if (in_transaction()) {
      // Still inside the transaction: every later BEGIN would fail. Closing the handle discards the
      // transaction; open and key it again (or on the next call, if that fails now).
      close_handle();
      (void)reset_after_failed_rollback();
    }
  }
  for (auto& listener : rollback_listeners_) listener();
}

// Opens a closed handle again, which needs a key from apply_key, then rekeys it and sets
// synchronous; any failure closes the handle again, so the next call retries from the start.
std::expected<void, CoreError> Connection::reset_after_failed_rollback() {
  if (db_ == nullptr) {
    if (!keyed_) return std::unexpected(CoreError::storage("the database connection is closed"));
    if (auto opened = open_handle(); !opened) return opened;
  }
  if (auto keyed = key_handle(); !keyed) {
    close_handle();
    return keyed;
  }
  // Per-connection settings that are not kept in the file.
  if (int injected = gate(); injected != 0) {
    close_handle();
    return std::unexpected(CoreError::storage(sqlite3_errstr(injected)));
  }
  if (sqlite3_exec(db_, "PRAGMA synchronous = NORMAL;", nullptr, nullptr, nullptr) != SQLITE_OK) {
    // Built before close_handle, since it reads the handle's code and message.
    CoreError e = error(sqlite3_extended_errcode(db_));
    close_handle();
    return std::unexpected(std::move(e));
  }
  return {};
}

// Asks the VFS to flush the journal file the main database has open, at the NORMAL sync level.
std::expected<void, CoreError> Connection::sync_log() {
  if (db_ == nullptr) return std::unexpected(CoreError::storage("the database connection is closed"));
  if (int injected = gate(); injected != 0) return std::unexpected(error(injected));
  sqlite3_file* log = nullptr;
  int rc = sqlite3_file_control(db_, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  // No log open: nothing was written through one since the file was opened.
  if (log == nullptr || log->pMethods == nullptr) return {};
  rc = log->pMethods->xSync(log, SQLITE_SYNC_NORMAL);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

// ---- Transaction ----

std::expected<Transaction, CoreError> Transaction::begin(Connection& connection, TransactionKind kind) {
  // IMMEDIATE takes the write lock at once, so a busy database fails here rather than at the first
  // write; DEFERRED takes locks only when the first read or write needs them.
  auto begun = connection.run(kind == TransactionKind::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
  if (!begun) return std::unexpected(begun.error());
  return Transaction(&connection);
}

Transaction::Transaction(Transaction&& other) noexcept : connection_(std::exchange(other.connection_, nullptr)) {}

// A transaction dropped without a commit rolls back.
Transaction::~Transaction() { rollback(); }

void Transaction::rollback() {
  if (connection_ == nullptr) return;
  // The pointer is cleared first, so a rollback runs at most once, even when the destructor
  // follows an explicit call.
  std::exchange(connection_, nullptr)->rollback();
}

std::expected<void, CoreError> Transaction::commit() {
  if (connection_ == nullptr) return std::unexpected(CoreError::storage("the transaction has ended"));
  auto committed = connection_->run("COMMIT");
  if (!committed) {
    // A failed COMMIT rolls back, so the transaction is ended either way when this returns.
    rollback();
    return committed;
  }
  connection_ = nullptr;
  return {};
}

// ---- Savepoint ----

std::expected<Savepoint, CoreError> Savepoint::begin(Connection& connection) {
  // Read before the SAVEPOINT, which opens a transaction when none is open; an outermost savepoint
  // is then the whole transaction.
  bool outermost = !connection.in_transaction();
  // Every savepoint uses the same name; SQLite resolves a name to the most recent savepoint that
  // has it, so nested ones act on the innermost.
  auto begun = connection.run("SAVEPOINT vesket_savepoint");
  if (!begun) return std::unexpected(begun.error());
  return Savepoint(&connection, outermost);
}

Savepoint::Savepoint(Savepoint&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)), outermost_(other.outermost_) {}

Savepoint::~Savepoint() { undo(); }

void Savepoint::undo() {
  Connection* connection = std::exchange(connection_, nullptr);
  if (connection == nullptr) return;
  if (outermost_) {
    // The savepoint is the whole transaction: undoing it is a rollback like any other.
    connection->rollback();
    return;
  }
  // ROLLBACK TO leaves the savepoint open, so it is released afterwards to take it off the stack.
  auto undone = connection->run("ROLLBACK TO vesket_savepoint");
  if (undone) undone = connection->run("RELEASE vesket_savepoint");
  // A savepoint that cannot be undone leaves the caller's transaction in an unknown state: end it.
  if (!undone) connection->rollback();
}

std::expected<void, CoreError> Savepoint::release() {
  if (connection_ == nullptr) return std::unexpected(CoreError::storage("the savepoint has ended"));
  auto released = connection_->run("RELEASE vesket_savepoint");
  if (!released) {
    // A failed release undoes the savepoint instead, so it never stays open after this returns.
    undo();
    return released;
  }
  connection_ = nullptr;
  return {};
}

}  // namespace vesket::core::db

// ---- The MLS storage seam ----

namespace vesket::core::db {

namespace {

// Every core failure reaches the library as a storage error carrying the core error's text.
mls::Error to_mls(const CoreError& error) { return mls::Error{mls::Errc::StorageError, error.text()}; }

}  // namespace

// Zero for a dead statement, so query reads no columns from it.
int Statement::column_count() const { return live() ? sqlite3_column_count(stmt_) : 0; }

// Maps a column to the library's value types without failing; a REAL is truncated toward zero into
// an integer, so 2.9 reads as 2. Text keeps its full byte length.
mls::storage::SqlValue Statement::column_value(int index) const {
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER: return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index));
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
      return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
    }
    case SQLITE_BLOB: {
      const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, index));
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index));
      return data == nullptr ? Bytes{} : Bytes(data, data + size);
    }
    case SQLITE_FLOAT: return static_cast<std::int64_t>(sqlite3_column_double(stmt_, index));
    default: return mls::storage::SqlNull{};
  }
}

// Dispatches on the value's type; anything unmatched, SqlNull included, binds NULL.
std::expected<void, CoreError> Statement::bind_value(int index, const mls::storage::SqlValue& value) {
  if (const auto* number = std::get_if<std::int64_t>(&value)) return bind(index, *number);
  if (const auto* text = std::get_if<std::string>(&value)) return bind(index, std::string_view(*text));
  if (const auto* blob = std::get_if<Bytes>(&value)) return bind_blob(index, BytesView(*blob));
  if (const auto* borrowed = std::get_if<mls::storage::SqlBorrowedBlob>(&value)) {
    // Read in place while the statement runs: the library keeps the buffer (a self-wiping one for
    // secrets) until the call returns, and the statement is reset before that.
    if (!live()) return std::unexpected(CoreError::storage("the database connection was reset"));
    const void* data = borrowed->bytes.empty() ? static_cast<const void*>(kEmpty) : borrowed->bytes.data();
    // SQLITE_STATIC binds without a copy, so the buffer must stay valid until the statement is
    // reset or rebound.
    return bound(sqlite3_bind_blob64(stmt_, index, data, borrowed->bytes.size(), SQLITE_STATIC));
  }
  return bind_null(index);
}

mls::Result<void> Connection::execute(std::string_view sql) {
  // The library's savepoint control is one statement, run for every message; schema batches are not.
  auto done = sql.find(';') == std::string_view::npos ? run(sql) : exec(sql);
  if (!done) return std::unexpected(to_mls(done.error()));
  return {};
}

// Binds the parameters in order to positions 1 onward, then collects every row with all its
// columns; a step failure drops the rows read so far. When this returns, the Statement resets the
// cached statement and clears its bindings, borrowed buffers included.
mls::Result<std::vector<mls::storage::SqlRow>> Connection::query(std::string_view sql,
                                                                 std::span<const mls::storage::SqlValue> params) {
  // The library's statements are a fixed set of texts: each is prepared once per connection.
  auto statement = cached(sql);
  if (!statement) return std::unexpected(to_mls(statement.error()));
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (auto bound = statement->bind_value(static_cast<int>(i + 1), params[i]); !bound) {
      return std::unexpected(to_mls(bound.error()));
    }
  }
  std::vector<mls::storage::SqlRow> rows;
  for (;;) {
    auto row = statement->step();
    if (!row) return std::unexpected(to_mls(row.error()));
    if (!*row) break;
    mls::storage::SqlRow values;
    const int columns = statement->column_count();
    values.reserve(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) values.push_back(statement->column_value(c));
    rows.push_back(std::move(values));
  }
  return rows;
}

}  // namespace vesket::core::db
