/*
 * Keeps MLS signature keys, key packages and group state in SQLite tables, and upgrades those
 * tables through numbered migrations. migrate records applied versions in mls_migrations and runs
 * each newer entry of kMigrations inside atomically, which nests SQLite savepoints by
 * savepoint_depth_. Version 2 also converts each version-1 JSON group into the binary per-group
 * tables: state, pending, tree chunks, epoch keys and per-leaf ratchets. Signature keys and key
 * packages stay as hex-in-JSON rows keyed by kProviderVersion. Secret-bearing values are moved
 * into crypto::Secret, bound by view, or overwritten by WipeOnExit and WipeJsonOnExit before their
 * memory is released.
 */
#include "mls/storage/group_store.h"

#include <array>
#include <nlohmann/json.hpp>

#include "crypto/try.h"
#include "mls/codec/codec.h"
#include "crypto/labeled.h"
#include "crypto/suite.h"
#include "group/group_rows.h"
#include "storage/secret_json.h"

namespace mls::storage {
namespace {

// One migration: its version and the statements that bring the schema from version - 1 to it.
// Versions are never edited once released; a change of layout is a new row.
struct Migration {
  std::int64_t version;
  std::string_view sql;
};

// Entries must stay in ascending version order: migrate skips every version at or below the
// recorded one, and latest_version reads the last entry. Version 1 uses IF NOT EXISTS because the
// tables may already exist. Version 2 uses plain CREATE TABLE, which errors if a table exists, and
// that error rolls back its savepoint.
constexpr std::array kMigrations{
    Migration{1,
              // The signature-key table keeps the layout the device database has used since its first
              // version (the application created it before this provider existed).
              "CREATE TABLE IF NOT EXISTS mls_signature_keys (\n"
              "  public_key BLOB NOT NULL,\n"
              "  key_pair BLOB NOT NULL,\n"
              "  provider_version INTEGER NOT NULL,\n"
              "  PRIMARY KEY (public_key, provider_version)\n"
              ");\n"
              "CREATE TABLE IF NOT EXISTS mls_key_packages (\n"
              "  key_package_ref BLOB NOT NULL,\n"
              "  key_package BLOB NOT NULL,\n"
              "  provider_version INTEGER NOT NULL,\n"
              "  PRIMARY KEY (key_package_ref, provider_version)\n"
              ");\n"
              "CREATE TABLE IF NOT EXISTS mls_groups (\n"
              "  group_id BLOB NOT NULL,\n"
              "  state BLOB NOT NULL,\n"
              "  provider_version INTEGER NOT NULL,\n"
              "  PRIMARY KEY (group_id, provider_version)\n"
              ");\n"
              "CREATE TABLE IF NOT EXISTS mls_epoch_secrets (\n"
              "  group_id BLOB NOT NULL,\n"
              "  epoch INTEGER NOT NULL,\n"
              "  secrets BLOB NOT NULL,\n"
              "  provider_version INTEGER NOT NULL,\n"
              "  PRIMARY KEY (group_id, epoch, provider_version)\n"
              ");\n"},
    // Groups as binary rows by change; the JSON rows of version 1 are converted by migrate().
    Migration{2,
              "CREATE TABLE mls_group_state (\n"
              "  group_id BLOB PRIMARY KEY,\n"
              "  state BLOB NOT NULL\n"
              ");\n"
              "CREATE TABLE mls_group_pending (\n"
              "  group_id BLOB PRIMARY KEY,\n"
              "  pending BLOB NOT NULL\n"
              ");\n"
              "CREATE TABLE mls_group_tree (\n"
              "  group_id BLOB NOT NULL,\n"
              "  chunk INTEGER NOT NULL,\n"
              "  nodes BLOB NOT NULL,\n"
              "  PRIMARY KEY (group_id, chunk)\n"
              ");\n"
              "CREATE TABLE mls_group_epochs (\n"
              "  group_id BLOB NOT NULL,\n"
              "  epoch INTEGER NOT NULL,\n"
              "  keys BLOB NOT NULL,\n"
              "  PRIMARY KEY (group_id, epoch)\n"
              ");\n"
              // Small rows, one per sender that sent in an epoch: kept in the key's own b-tree.
              "CREATE TABLE mls_group_ratchets (\n"
              "  group_id BLOB NOT NULL,\n"
              "  epoch INTEGER NOT NULL,\n"
              "  leaf INTEGER NOT NULL,\n"
              "  ratchets BLOB NOT NULL,\n"
              "  PRIMARY KEY (group_id, epoch, leaf)\n"
              ") WITHOUT ROWID;\n"},
};

// The version whose migration converts the JSON group rows.
constexpr std::int64_t kBinaryGroups = 2;

// Copies the bytes into an owned value. It is used for values that hold no secrets, or that a
// WipeOnExit overwrites after the query.
SqlValue blob(BytesView bytes) { return Bytes(bytes.begin(), bytes.end()); }
// A row value that holds secrets: bound in place from its self-wiping buffer.
SqlValue borrowed(BytesView bytes) { return SqlBorrowedBlob{bytes}; }
// The unsigned chunk and leaf numbers passed here always fit in int64_t.
SqlValue integer(std::int64_t v) { return v; }

// Overwrites the byte and text values of statement parameters or result rows that held secrets.
void wipe_values(std::span<SqlValue> values) {
  // Only the byte and text alternatives can carry secret content; integers and nulls are left as
  // they are.
  for (auto& v : values) {
    if (auto* b = std::get_if<Bytes>(&v)) crypto::wipe(*b);
    if (auto* t = std::get_if<std::string>(&v)) crypto::wipe(*t);
  }
}
void wipe_rows(std::vector<SqlRow>& rows) {
  for (auto& row : rows) wipe_values(row);
}

// Wipes statement parameters or result rows that held secrets when it goes out of scope.
class WipeOnExit {
 public:
  // Built from parameters, rows_ stays null. Built from rows, params_ is an empty span, so
  // wipe_values does nothing for it.
  explicit WipeOnExit(std::span<SqlValue> params) : params_(params) {}
  explicit WipeOnExit(std::vector<SqlRow>& rows) : rows_(&rows) {}
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;
  // Runs on every exit path, including early returns from MLS_TRY, so values not yet moved out are
  // still overwritten.
  ~WipeOnExit() {
    wipe_values(params_);
    if (rows_ != nullptr) wipe_rows(*rows_);
  }

 private:
  std::span<SqlValue> params_;
  std::vector<SqlRow>* rows_ = nullptr;
};

// A stored value that holds secrets, moved out of its row into a self-wiping buffer.
Result<crypto::Secret> take_secret(SqlValue& v) {
  // Moving the bytes leaves the row without its own copy of the secret. Integer and null values
  // fail with StorageError.
  if (auto* b = std::get_if<Bytes>(&v)) return crypto::Secret(std::move(*b));
  if (auto* t = std::get_if<std::string>(&v)) return crypto::take_text(*t);
  return fail(Errc::StorageError, "a stored value is not a blob");
}

// JSON parse without exceptions; a value that does not parse is a storage failure.
Result<nlohmann::json> parse_json(std::string_view text, std::string_view what) {
  // With exceptions disabled, nlohmann returns a discarded value on malformed input instead of
  // throwing.
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return fail(Errc::StorageError, "stored " + std::string(what) + " is not JSON");
  return value;
}

Result<Bytes> hex_field(const nlohmann::json& object, const char* name) {
  // The key must be present and hold a string. A number or a null under the same name fails the
  // same way as a missing key.
  if (!object.is_object() || !object.contains(name) || !object[name].is_string()) {
    return fail(Errc::StorageError, std::string("stored value lacks ") + name);
  }
  // Text that is not valid hex makes from_hex return an empty result, which becomes a
  // StorageError.
  auto bytes = from_hex(object[name].get<std::string>());
  if (!bytes) return fail(Errc::StorageError, std::string("stored ") + name + " is not hex");
  return bytes;
}

}  // namespace

// The version of the last kMigrations entry, currently 2.
std::int64_t GroupStore::latest_version() { return kMigrations.back().version; }

Result<void> GroupStore::atomically(const std::function<Result<void>()>& body) {
  // The depth in the name gives nested calls distinct savepoints: an outer call uses mls_store_0
  // and a call made from its body uses mls_store_1.
  const std::string name = "mls_store_" + std::to_string(savepoint_depth_);
  MLS_CHECK(sql_->execute("SAVEPOINT " + name));
  // Raised only after SAVEPOINT succeeds, so a failed SAVEPOINT leaves the depth unchanged. It is
  // restored before the release or rollback below, so the names match.
  ++savepoint_depth_;
  auto result = body();
  --savepoint_depth_;
  if (result) {
    // RELEASE folds this savepoint's work into the enclosing transaction or savepoint. If RELEASE
    // fails, its error becomes the result and the work is rolled back below.
    if (auto released = sql_->execute("RELEASE " + name); released) return {};
    else result = std::unexpected(released.error());
  }
  // Undo the work and end the savepoint; the first failure is the one reported.
  (void)sql_->execute("ROLLBACK TO " + name);
  (void)sql_->execute("RELEASE " + name);
  return result;
}

Result<void> GroupStore::migrate() {
  // Each applied version gets one row, stamped with the current Unix time in seconds.
  MLS_CHECK(sql_->execute(
      "CREATE TABLE IF NOT EXISTS mls_migrations (\n"
      "  version INTEGER PRIMARY KEY,\n"
      "  applied_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now'))\n"
      ")"));
  // coalesce turns an empty table into 0, so a fresh database runs every migration, starting with
  // version 1.
  MLS_TRY(rows, sql_->query("SELECT coalesce(max(version), 0) FROM mls_migrations", {}));
  std::int64_t current = 0;
  if (!rows.empty() && !rows[0].empty()) {
    // A result that is not an integer leaves current at 0.
    if (const auto* v = std::get_if<std::int64_t>(&rows[0][0])) current = *v;
  }
  // A database already at a higher version, for example 3 when the latest known version is 2, is
  // refused rather than used with an unknown layout.
  if (current > latest_version()) {
    return fail(Errc::StorageError, "the MLS tables are at schema version " + std::to_string(current) +
                                        ", newer than this library's " + std::to_string(latest_version()));
  }
  // Each migration commits its DDL, any data conversion and its mls_migrations row together, or
  // none of them. With current at 1, only version 2 runs.
  for (const Migration& m : kMigrations) {
    if (m.version <= current) continue;
    MLS_CHECK(atomically([&]() -> Result<void> {
      MLS_CHECK(sql_->execute(m.sql));
      // Runs after version 2's CREATE TABLE statements, inside the same savepoint, so the binary
      // tables exist when the converted groups are written.
      if (m.version == kBinaryGroups) MLS_CHECK(convert_json_groups());
      const std::array params{integer(m.version)};
      // A one-row INSERT goes through query; its empty result is discarded.
      MLS_TRY(done, sql_->query("INSERT INTO mls_migrations (version) VALUES (?1)", params));
      (void)done;
      return {};
    }));
  }
  return {};
}

Result<void> GroupStore::store_signature_key(const crypto::SigningKey& key) {
  // The stored key pair is hex text under "private", "public" and "scheme". ordered_json keeps
  // that key order in the dumped text.
  nlohmann::ordered_json value = {{"private", to_hex(key.seed().view())},
                                  {"public", to_hex(key.public_key())},
                                  {"scheme", crypto::kSignatureScheme}};
  // Overwrites the hex strings in value when the function returns, whether or not the insert
  // succeeds.
  const detail::WipeJsonOnExit wipe_value(value);
  std::string text = value.dump();
  // The primary key is (public_key, provider_version), so storing the same key again replaces its
  // row.
  std::array params{blob(key.public_key()), blob(crypto::take_text(text)), integer(kProviderVersion)};
  // The key_pair blob copied into params is overwritten once the query returns or fails.
  const WipeOnExit wipe_params(params);
  MLS_TRY(rows, sql_->query("INSERT OR REPLACE INTO mls_signature_keys (public_key, key_pair, provider_version)\n"
                            "VALUES (?1, ?2, ?3)",
                            params));
  (void)rows;
  return {};
}

Result<std::optional<crypto::SigningKey>> GroupStore::signature_key(BytesView public_key) {
  // Only rows written under this library's provider version are found.
  const std::array params{blob(public_key), integer(kProviderVersion)};
  MLS_TRY(rows, sql_->query("SELECT key_pair FROM mls_signature_keys WHERE public_key = ?1 AND provider_version = ?2",
                            params));
  // An unknown public key is not an error: the result is an empty optional.
  if (rows.empty()) return std::optional<crypto::SigningKey>{};
  // The key pair is moved out of the row first; wipe_rows then overwrites anything left in the
  // result set.
  MLS_TRY(text, take_secret(rows[0].at(0)));
  wipe_rows(rows);
  MLS_TRY(value, parse_json(crypto::text_of(text), "signature key"));
  const detail::WipeJsonOnExit wipe_value(value);
  MLS_TRY(seed, hex_field(value, "private"));
  // The seed is held in a Secret from here, so its bytes are overwritten when it is released.
  crypto::Secret secret(std::move(seed));
  auto key = crypto::SigningKey::from_seed(secret);
  if (!key) return fail(Errc::StorageError, "stored signature key does not load: " + key.error().message());
  // The seed must derive the public key it was looked up by. A row whose seed gives another key is
  // rejected instead of handed out under the wrong key.
  if (key->public_key() != Bytes(public_key.begin(), public_key.end())) {
    return fail(Errc::StorageError, "stored signature key does not match its public key");
  }
  return std::optional<crypto::SigningKey>(std::move(*key));
}

Result<Bytes> GroupStore::store_key_package(const keys::KeyPackageBundle& bundle) {
  // The reference is computed from the key package itself. It keys the row and is returned to the
  // caller for later lookup or deletion.
  MLS_TRY(ref, keys::key_package_ref(bundle.key_package));
  MLS_TRY(encoded, codec::encode(bundle.key_package));
  // The encoded package and both private keys are stored as hex in a single JSON value.
  nlohmann::ordered_json value = {{"key_package", to_hex(encoded)},
                                  {"init_private", to_hex(bundle.init_private_key.view())},
                                  {"encryption_private", to_hex(bundle.encryption_private_key.view())}};
  const detail::WipeJsonOnExit wipe_value(value);
  std::string text = value.dump();
  std::array params{blob(ref), blob(crypto::take_text(text)), integer(kProviderVersion)};
  const WipeOnExit wipe_params(params);
  MLS_TRY(rows, sql_->query("INSERT OR REPLACE INTO mls_key_packages (key_package_ref, key_package, provider_version)\n"
                            "VALUES (?1, ?2, ?3)",
                            params));
  (void)rows;
  return ref;
}

Result<std::optional<keys::KeyPackageBundle>> GroupStore::key_package(BytesView ref) {
  const std::array params{blob(ref), integer(kProviderVersion)};
  MLS_TRY(rows, sql_->query("SELECT key_package FROM mls_key_packages WHERE key_package_ref = ?1 AND provider_version = ?2",
                            params));
  if (rows.empty()) return std::optional<keys::KeyPackageBundle>{};
  MLS_TRY(text, take_secret(rows[0].at(0)));
  wipe_rows(rows);
  MLS_TRY(value, parse_json(crypto::text_of(text), "key package"));
  const detail::WipeJsonOnExit wipe_value(value);
  // All three fields must be present before anything is decoded. A row missing any one of them
  // fails with StorageError.
  MLS_TRY(encoded, hex_field(value, "key_package"));
  MLS_TRY(init, hex_field(value, "init_private"));
  MLS_TRY(leaf, hex_field(value, "encryption_private"));
  auto kp = codec::decode<messages::KeyPackage>(encoded);
  if (!kp) return fail(Errc::StorageError, "stored key package does not decode: " + kp.error().message());
  return std::optional<keys::KeyPackageBundle>(
      keys::KeyPackageBundle{std::move(*kp), crypto::Secret(std::move(init)), crypto::Secret(std::move(leaf))});
}

// Not filtered by provider_version, so rows of every provider version with this reference are
// deleted.
Result<void> GroupStore::delete_key_package(BytesView ref) {
  const std::array params{blob(ref)};
  MLS_TRY(rows, sql_->query("DELETE FROM mls_key_packages WHERE key_package_ref = ?1", params));
  (void)rows;
  return {};
}

Result<std::optional<GroupRows>> GroupStore::load_json_group(BytesView group_id) {
  // mls_groups is the version-1 JSON table. convert_json_groups drops it once it is empty, and
  // after that every lookup here returns an empty optional.
  MLS_TRY(tables, sql_->query("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'mls_groups'", {}));
  // The count must be exactly 1; 0 means the table is gone.
  if (tables.empty() || tables[0].empty() || tables[0][0] != SqlValue{std::int64_t{1}}) {
    return std::optional<GroupRows>{};
  }
  // The same two parameters serve both the state query and the epoch query.
  const std::array params{blob(group_id), integer(kProviderVersion)};
  MLS_TRY(state_rows, sql_->query("SELECT state FROM mls_groups WHERE group_id = ?1 AND provider_version = ?2", params));
  if (state_rows.empty()) return std::optional<GroupRows>{};
  GroupRows out;
  MLS_TRY(state, take_secret(state_rows[0].at(0)));
  wipe_rows(state_rows);
  out.state = std::move(state);
  MLS_TRY(epoch_rows, sql_->query("SELECT epoch, secrets FROM mls_epoch_secrets\n"
                                  "WHERE group_id = ?1 AND provider_version = ?2 ORDER BY epoch",
                                  params));
  // Epoch values not moved out, for example after an early return, are still overwritten.
  const WipeOnExit wipe_epoch_rows(epoch_rows);
  for (auto& row : epoch_rows) {
    const auto* epoch = std::get_if<std::int64_t>(&row.at(0));
    if (epoch == nullptr) return fail(Errc::StorageError, "stored epoch is not an integer");
    MLS_TRY(text, take_secret(row.at(1)));
    out.epochs.emplace_back(static_cast<std::uint64_t>(*epoch), std::move(text));
  }
  return std::optional<GroupRows>(std::move(out));
}

Result<void> GroupStore::convert_json_groups() {
  // DISTINCT, because the old key (group_id, provider_version) lets one group id appear in several
  // rows.
  MLS_TRY(ids, sql_->query("SELECT DISTINCT group_id FROM mls_groups", {}));
  for (auto& row : ids) {
    const auto* id = std::get_if<Bytes>(&row.at(0));
    // A row whose id is not a blob is skipped and stays in mls_groups.
    if (id == nullptr) continue;
    // load_json_group reads only rows of kProviderVersion. An id stored under other versions alone
    // yields nothing and is skipped, so its rows stay behind and the old tables are not dropped.
    MLS_TRY(rows, load_json_group(*id));
    if (!rows) continue;
    // A group whose JSON does not read stays in the old tables, which are kept then: it was
    // unusable before and is not lost by the upgrade.
    auto data = group::detail::from_rows(*rows);
    if (!data) continue;
    // The old rows below are deleted only after save_changes succeeds. A failure here fails the
    // whole migration savepoint.
    MLS_CHECK(group::detail::save_changes(nullptr, **data, *this));
    const std::array params{blob(*id)};
    // Not filtered by provider_version: every old row of the converted group goes.
    MLS_TRY(a, sql_->query("DELETE FROM mls_epoch_secrets WHERE group_id = ?1", params));
    MLS_TRY(b, sql_->query("DELETE FROM mls_groups WHERE group_id = ?1", params));
    (void)a;
    (void)b;
  }
  // The old tables are dropped only when no row is left. One unreadable or skipped group keeps
  // both tables, with its rows, in place.
  MLS_TRY(left, sql_->query("SELECT count(*) FROM mls_groups", {}));
  if (!left.empty() && !left[0].empty() && left[0][0] == SqlValue{std::int64_t{0}}) {
    MLS_CHECK(sql_->execute("DROP TABLE mls_epoch_secrets; DROP TABLE mls_groups;"));
  }
  return {};
}

Result<std::optional<StoredGroup>> GroupStore::read_group(BytesView group_id) {
  const std::array id{blob(group_id)};
  // The state row decides whether a group exists. Rows in the other tables without a state row
  // give an empty optional.
  MLS_TRY(state_rows, sql_->query("SELECT state FROM mls_group_state WHERE group_id = ?1", id));
  if (state_rows.empty()) return std::optional<StoredGroup>{};
  StoredGroup out;
  MLS_TRY(state, take_secret(state_rows[0].at(0)));
  out.state = std::move(state);
  MLS_TRY(pending_rows, sql_->query("SELECT pending FROM mls_group_pending WHERE group_id = ?1", id));
  // A pending row is optional; without one, out.pending is left as StoredGroup constructs it.
  if (!pending_rows.empty()) {
    MLS_TRY(pending, take_secret(pending_rows[0].at(0)));
    out.pending = std::move(pending);
  }
  // Tree chunks are taken without a WipeOnExit, unlike epoch keys and ratchets. Ascending chunk
  // order is kept in out.tree.
  MLS_TRY(tree_rows, sql_->query("SELECT chunk, nodes FROM mls_group_tree WHERE group_id = ?1 ORDER BY chunk", id));
  for (auto& row : tree_rows) {
    const auto* chunk = std::get_if<std::int64_t>(&row.at(0));
    auto* nodes = std::get_if<Bytes>(&row.at(1));
    // A negative chunk, such as -1, is rejected before the uint32_t cast.
    if (chunk == nullptr || nodes == nullptr || *chunk < 0) return fail(Errc::StorageError, "a stored tree chunk is damaged");
    out.tree.emplace_back(static_cast<std::uint32_t>(*chunk), std::move(*nodes));
  }
  MLS_TRY(epoch_rows, sql_->query("SELECT epoch, keys FROM mls_group_epochs WHERE group_id = ?1 ORDER BY epoch", id));
  const WipeOnExit wipe_epoch_rows(epoch_rows);
  for (auto& row : epoch_rows) {
    const auto* epoch = std::get_if<std::int64_t>(&row.at(0));
    if (epoch == nullptr) return fail(Errc::StorageError, "stored epoch is not an integer");
    MLS_TRY(keys, take_secret(row.at(1)));
    out.epochs.emplace_back(static_cast<std::uint64_t>(*epoch), std::move(keys));
  }
  MLS_TRY(ratchet_rows, sql_->query("SELECT epoch, leaf, ratchets FROM mls_group_ratchets\n"
                                    "WHERE group_id = ?1 ORDER BY epoch, leaf",
                                    id));
  const WipeOnExit wipe_ratchet_rows(ratchet_rows);
  for (auto& row : ratchet_rows) {
    const auto* epoch = std::get_if<std::int64_t>(&row.at(0));
    const auto* leaf = std::get_if<std::int64_t>(&row.at(1));
    // The leaf must fit in uint32_t: 0 through 4294967295 is accepted, while 4294967296 or -1 is a
    // damaged row.
    if (epoch == nullptr || leaf == nullptr || *leaf < 0 || *leaf > 0xFFFFFFFF) {
      return fail(Errc::StorageError, "a stored ratchet row is damaged");
    }
    MLS_TRY(ratchets, take_secret(row.at(2)));
    out.ratchets.emplace_back(static_cast<std::uint64_t>(*epoch), static_cast<std::uint32_t>(*leaf), std::move(ratchets));
  }
  return std::optional<StoredGroup>(std::move(out));
}

// Presence is judged by the state table alone, as in read_group.
Result<bool> GroupStore::has_group(BytesView group_id) {
  const std::array params{blob(group_id)};
  MLS_TRY(rows, sql_->query("SELECT 1 FROM mls_group_state WHERE group_id = ?1", params));
  return !rows.empty();
}

// Rows are changed in place when they exist (the key's index is left alone); the rest are inserted.
Result<void> GroupStore::write_state(BytesView group_id, const crypto::Secret& state) {
  // Borrowed values bind the caller's buffers directly, so no copy of the secret is made and none
  // needs wiping. The views only have to stay valid until query returns, which this call
  // satisfies.
  const std::array params{borrowed(group_id), borrowed(state.view())};
  MLS_TRY(rows, sql_->query("INSERT INTO mls_group_state (group_id, state) VALUES (?1, ?2)\n"
                            "ON CONFLICT (group_id) DO UPDATE SET state = excluded.state",
                            params));
  (void)rows;
  return {};
}

Result<void> GroupStore::write_pending(BytesView group_id, const crypto::Secret* pending) {
  // A null pending deletes any stored pending row; deleting a row that does not exist is not an
  // error.
  if (pending == nullptr) {
    const std::array params{borrowed(group_id)};
    MLS_TRY(rows, sql_->query("DELETE FROM mls_group_pending WHERE group_id = ?1", params));
    (void)rows;
    return {};
  }
  const std::array params{borrowed(group_id), borrowed(pending->view())};
  MLS_TRY(rows, sql_->query("INSERT INTO mls_group_pending (group_id, pending) VALUES (?1, ?2)\n"
                            "ON CONFLICT (group_id) DO UPDATE SET pending = excluded.pending",
                            params));
  (void)rows;
  return {};
}

Result<void> GroupStore::write_tree_chunk(BytesView group_id, std::uint32_t chunk, BytesView nodes) {
  // The group id and nodes are bound in place; only the chunk number becomes an integer value.
  const std::array params{borrowed(group_id), integer(chunk), borrowed(nodes)};
  MLS_TRY(rows, sql_->query("INSERT INTO mls_group_tree (group_id, chunk, nodes) VALUES (?1, ?2, ?3)\n"
                            "ON CONFLICT (group_id, chunk) DO UPDATE SET nodes = excluded.nodes",
                            params));
  (void)rows;
  return {};
}

// Removes every chunk numbered first or higher. With first = 3, chunks 3, 4 and so on go, and
// chunks 0 to 2 stay.
Result<void> GroupStore::delete_tree_chunks(BytesView group_id, std::uint32_t first) {
  const std::array params{borrowed(group_id), integer(first)};
  MLS_TRY(rows, sql_->query("DELETE FROM mls_group_tree WHERE group_id = ?1 AND chunk >= ?2", params));
  (void)rows;
  return {};
}

Result<void> GroupStore::write_epoch(BytesView group_id, std::uint64_t epoch, const crypto::Secret& keys) {
  const std::array params{borrowed(group_id), integer(static_cast<std::int64_t>(epoch)), borrowed(keys.view())};
  MLS_TRY(rows, sql_->query("INSERT INTO mls_group_epochs (group_id, epoch, keys) VALUES (?1, ?2, ?3)\n"
                            "ON CONFLICT (group_id, epoch) DO UPDATE SET keys = excluded.keys",
                            params));
  (void)rows;
  return {};
}

Result<void> GroupStore::delete_epoch(BytesView group_id, std::uint64_t epoch) {
  const std::array params{borrowed(group_id), integer(static_cast<std::int64_t>(epoch))};
  // The ratchet rows of that epoch are removed before its key row. These two statements run in the
  // caller's transaction, if any, not in a savepoint of their own.
  MLS_TRY(a, sql_->query("DELETE FROM mls_group_ratchets WHERE group_id = ?1 AND epoch = ?2", params));
  MLS_TRY(b, sql_->query("DELETE FROM mls_group_epochs WHERE group_id = ?1 AND epoch = ?2", params));
  (void)a;
  (void)b;
  return {};
}

Result<void> GroupStore::write_ratchets(BytesView group_id, std::uint64_t epoch, std::uint32_t leaf,
                                        const crypto::Secret& ratchets) {
  const std::array params{borrowed(group_id), integer(static_cast<std::int64_t>(epoch)), integer(leaf),
                          borrowed(ratchets.view())};
  MLS_TRY(rows, sql_->query("INSERT INTO mls_group_ratchets (group_id, epoch, leaf, ratchets) VALUES (?1, ?2, ?3, ?4)\n"
                            "ON CONFLICT (group_id, epoch, leaf) DO UPDATE SET ratchets = excluded.ratchets",
                            params));
  (void)rows;
  return {};
}

// Removes one sender's ratchets for one epoch; other leaves and the epoch's keys stay.
Result<void> GroupStore::delete_ratchets(BytesView group_id, std::uint64_t epoch, std::uint32_t leaf) {
  const std::array params{borrowed(group_id), integer(static_cast<std::int64_t>(epoch)), integer(leaf)};
  MLS_TRY(rows, sql_->query("DELETE FROM mls_group_ratchets WHERE group_id = ?1 AND epoch = ?2 AND leaf = ?3", params));
  (void)rows;
  return {};
}

Result<void> GroupStore::delete_group(BytesView group_id) {
  // All five deletes share one savepoint, so a failing statement leaves the group's rows as they
  // were. Dependent rows go first and the state row last.
  return atomically([&]() -> Result<void> {
    const std::array id{blob(group_id)};
    for (const char* statement : {"DELETE FROM mls_group_ratchets WHERE group_id = ?1",
                                  "DELETE FROM mls_group_epochs WHERE group_id = ?1",
                                  "DELETE FROM mls_group_tree WHERE group_id = ?1",
                                  "DELETE FROM mls_group_pending WHERE group_id = ?1",
                                  "DELETE FROM mls_group_state WHERE group_id = ?1"}) {
      MLS_TRY(rows, sql_->query(statement, id));
      (void)rows;
    }
    return {};
  });
}

}  // namespace mls::storage
