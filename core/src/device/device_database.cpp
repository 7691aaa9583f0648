#include "device/device_database.h"

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>

#include "db/schema.h"
#include "utf8_path.h"
#include "mls/crypto/ed25519.h"

namespace vesket::core {

CoreError key_check_error(int result_code, CoreError storage_error) {
  // A first page that fails while other pages authenticate under the key is damage, which the
  // connection has already found out.
  if (storage_error.kind() == CoreErrorKind::DamagedDatabase) return storage_error;
  // Only "file is not a database" means that the key does not decrypt the first page. Busy, locked,
  // I/O and memory failures say nothing about the key: they stay storage errors, which a later attempt
  // can cure.
  if ((result_code & 0xff) == SQLITE_NOTADB) return CoreError::wrong_database_key();
  return storage_error;
}

std::expected<void, CoreError> check_key(db::Connection& connection) {
  auto statement = connection.prepare("SELECT count(*) FROM sqlite_master");
  std::expected<void, CoreError> read =
      statement ? statement->step_row() : std::expected<void, CoreError>(std::unexpected(statement.error()));
  if (read) return {};
  return std::unexpected(key_check_error(connection.last_error_code(), read.error()));
}

std::expected<SignatureKeyPair::Key, CoreError> create_identity(db::Connection& connection,
                                                                const DeviceIdentity& identity,
                                                                const RandomSource& random) {
  auto key_pair = generate_signature_key_pair(random);
  if (!key_pair) return std::unexpected(key_pair.error());
  auto transaction = db::Transaction::begin(connection, db::TransactionKind::Deferred);
  if (!transaction) return std::unexpected(transaction.error());
  {
    auto signing_key = mls::crypto::SigningKey::from_seed(BytesView(key_pair->private_key()));
    if (!signing_key) return std::unexpected(CoreError::storage(signing_key.error().message()));
    mls::storage::GroupStore store(connection);
    if (auto stored = store.store_signature_key(*signing_key); !stored) return std::unexpected(from_mls(stored.error()));
  }
  {
    auto insert = connection.prepare(
        "INSERT INTO vesket_device (singleton, user_id, device_id, signature_public_key)\n"
        "VALUES (1, ?1, ?2, ?3)");
    if (!insert) return std::unexpected(insert.error());
    std::expected<void, CoreError> done = insert->bind(1, std::string_view(identity.user_id()));
    if (done) done = insert->bind(2, std::string_view(identity.device_id()));
    if (done) done = insert->bind_blob(3, BytesView(key_pair->public_key()));
    if (done) done = insert->run();
    if (!done) return std::unexpected(done.error());
  }
  if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
  return key_pair->public_key();
}

std::expected<Client, CoreError> load_signer(const DeviceIdentity& identity,
                                             std::shared_ptr<db::Connection> connection,
                                             std::span<const std::uint8_t> public_key, const ClientOptions& options) {
  std::optional<mls::crypto::SigningKey> signer;
  {
    mls::storage::GroupStore store(*connection);
    auto loaded = store.signature_key(public_key);
    // No row, a failing read or a value that does not decode: the cause is not carried.
    if (!loaded || !loaded->has_value()) {
      return std::unexpected(CoreError::storage("the device's signing key is missing"));
    }
    signer = std::move(**loaded);
  }
  return Client::make(identity, std::move(*signer), std::move(connection), options);
}

std::expected<Client, CoreError> migrate_and_load_identity(std::shared_ptr<db::Connection> connection,
                                                           const DeviceIdentity& identity,
                                                           const OpenOptions& options) {
  db::Connection& db = *connection;
  if (auto set = db.exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"); !set) {
    return std::unexpected(set.error());
  }
  {
    mls::storage::GroupStore store(db);
    if (auto migrated = store.migrate(); !migrated) return std::unexpected(CoreError::storage(migrated.error().message()));
  }
  if (auto created = db::create_own_tables(db); !created) return std::unexpected(created.error());

  Bytes public_key;
  {
    auto select = db.prepare("SELECT user_id, device_id, signature_public_key FROM vesket_device");
    if (!select) return std::unexpected(select.error());
    auto row = select->step();
    if (!row) return std::unexpected(row.error());
    if (*row) {
      auto user_id = select->column_text(0);
      if (!user_id) return std::unexpected(user_id.error());
      auto device_id = select->column_text(1);
      if (!device_id) return std::unexpected(device_id.error());
      auto key = select->column_blob(2);
      if (!key) return std::unexpected(key.error());
      auto stored = DeviceIdentity::make(std::move(*user_id), std::move(*device_id));
      if (!stored) return std::unexpected(stored.error());
      if (*stored != identity) {
        return std::unexpected(CoreError::identity_mismatch(identity.display()));
      }
      public_key = std::move(*key);
    }
  }
  if (public_key.empty()) {
    const RandomSource random = options.random ? options.random : system_random();
    auto created = create_identity(db, identity, random);
    if (!created) return std::unexpected(created.error());
    public_key.assign(created->begin(), created->end());
  }
  return load_signer(identity, std::move(connection), public_key, options.client);
}

std::expected<void, CoreError> check_files(db::Connection& connection) {
  auto pages = connection.page_authenticator();
  if (!pages) return std::unexpected(pages.error());
  if (!pages->has_value()) return {};  // a new database: SQLite's first read settles it
  const std::string path = connection.file_path();
  // Pages are written whole: a file that ends inside one was cut short.
  std::error_code size_error;
  const std::uintmax_t size = std::filesystem::file_size(utf8_path(path), size_error);
  if (size_error) return std::unexpected(CoreError::storage(size_error.message()));
  const bool cut = size % (*pages)->page_size() != 0;
  auto log = db::check_log(path + "-wal", **pages);
  if (!log) return std::unexpected(log.error());
  auto first = db::page_authentic(path, **pages, 1);
  if (!first) return std::unexpected(first.error());
  if (*first) {
    // The key is right. The log must hold every transaction that was committed to it: SQLite would
    // replay it only up to the first damaged frame and open an older device without a word.
    if (log->damaged()) return std::unexpected(CoreError::damaged_database(log->describe()));
    if (cut) return std::unexpected(CoreError::damaged_database("the file ends inside a page"));
    // The file's first pages (its schema, the identity and the MLS library's tables come first) are
    // checked now, a fixed amount whatever the file's size; the rest is left to DatabaseAudit.
    db::PageAudit first_pages(path, std::move(**pages), 2);
    std::vector<std::uint32_t> failed;
    if (auto read = first_pages.step(kPagesCheckedAtOpen - 1, failed); !read) return std::unexpected(read.error());
    if (failed.empty()) return {};
    auto check = connection.check_pages();
    if (!check) return std::unexpected(check.error());
    return std::unexpected(CoreError::damaged_database(check->describe()));
  }
  // Page 1 does not authenticate: a wrong key, or damage. Any other page or any frame of the log that
  // authenticates says the key is right.
  auto check = connection.check_pages();
  if (!check) return std::unexpected(check.error());
  if (check->damaged_under_right_key()) return std::unexpected(CoreError::damaged_database(check->describe()));
  if (log->replayed > log->unauthentic && !log->header_damaged) {
    return std::unexpected(CoreError::damaged_database(check->describe()));
  }
  return std::unexpected(CoreError::wrong_database_key());
}

namespace {

// Opening proper, once the key's length is checked and the file is not an empty one left by others.
std::expected<Client, CoreError> open_keyed(const std::string& path, const DeviceIdentity& identity,
                                            std::span<const std::uint8_t> key, const OpenOptions& options) {
  auto opened = db::Connection::open(db::OpenSettings{.path = path, .busy_timeout_ms = 5000, .fault = options.fault, .exclusive = true});
  if (!opened) return std::unexpected(opened.error());
  std::shared_ptr<db::Connection> connection = std::move(*opened);
  if (auto keyed = connection->apply_key(db::DatabaseKey(key)); !keyed) return std::unexpected(keyed.error());
  if (auto checked = check_files(*connection); !checked) return std::unexpected(checked.error());
  if (auto checked = check_key(*connection); !checked) return std::unexpected(checked.error());

  // On any failure the last reference to the connection goes here, which closes it.
  return migrate_and_load_identity(std::move(connection), identity, options);
}

}  // namespace

std::expected<Client, CoreError> open_database(const std::string& path, const DeviceIdentity& identity,
                                               std::span<const std::uint8_t> key, const OpenOptions& options) {
  if (key.size() != kDatabaseKeySize) {
    return std::unexpected(
        CoreError::invalid("the database key must be " + std::to_string(kDatabaseKeySize) + " bytes"));
  }
  // A file that is there but holds nothing is not a new device: something emptied it. Opened as it
  // is, it would become a new identity under the same device id.
  std::error_code size_error;
  const std::filesystem::path file = utf8_path(path);
  const std::uintmax_t size = std::filesystem::file_size(file, size_error);
  if (!size_error && size == 0) return std::unexpected(CoreError::damaged_database("the database file is empty"));
  const bool creating = size_error == std::errc::no_such_file_or_directory;

  auto client = open_keyed(path, identity, key, options);
  // A first open that failed before it wrote anything leaves the empty file it created: it goes, so
  // that the next attempt is a first open again rather than a refusal of an empty file.
  if (!client && creating) {
    std::error_code ignored;
    if (std::filesystem::file_size(file, ignored) == 0 && !ignored) std::filesystem::remove(file, ignored);
  }
  return client;
}

// ---- DatabaseAudit ----

struct DatabaseAudit::State {
  db::PageAudit audit;
  std::vector<std::uint32_t> suspects;
  std::uint64_t confirmed = 0;
};

DatabaseAudit::DatabaseAudit(std::unique_ptr<State> state) : state_(std::move(state)) {}
DatabaseAudit::DatabaseAudit(DatabaseAudit&&) noexcept = default;
DatabaseAudit& DatabaseAudit::operator=(DatabaseAudit&&) noexcept = default;
DatabaseAudit::~DatabaseAudit() = default;

std::expected<std::optional<DatabaseAudit>, CoreError> DatabaseAudit::begin(Client& client) {
  db::Connection& connection = client.db();
  auto pages = connection.page_authenticator();
  if (!pages) return std::unexpected(pages.error());
  if (!pages->has_value()) return std::optional<DatabaseAudit>();
  auto state = std::make_unique<State>(
      State{db::PageAudit(connection.file_path(), std::move(**pages), kPagesCheckedAtOpen + 1), {}, 0});
  return std::optional<DatabaseAudit>(DatabaseAudit(std::move(state)));
}

std::expected<bool, CoreError> DatabaseAudit::step(std::uint32_t pages) {
  return state_->audit.step(pages, state_->suspects);
}

bool DatabaseAudit::has_suspects() const { return !state_->suspects.empty(); }

std::optional<CoreError> DatabaseAudit::confirm(Client& client) {
  if (!state_->suspects.empty()) {
    auto still = state_->audit.recheck(state_->suspects);
    state_->suspects.clear();
    if (still) state_->confirmed += still->size();
  }
  if (state_->confirmed > 0) {
    client.db().record_damage(std::to_string(state_->confirmed) + " of " +
                              std::to_string(state_->audit.pages_in_file()) + " pages fail their check");
  }
  return client.database_damage();
}

std::optional<CoreError> DatabaseAudit::run_all(Client& client) {
  auto audit = begin(client);
  if (!audit || !audit->has_value()) return client.database_damage();
  for (;;) {
    auto more = (*audit)->step(256);
    if (!more || !*more) break;
  }
  return (*audit)->confirm(client);
}

}  // namespace vesket::core
