#include "mls/storage/group_store.h"

#include <array>
#include <nlohmann/json.hpp>

#include "crypto/try.h"
#include "mls/codec/codec.h"
#include "mls/crypto/labeled.h"
#include "mls/crypto/suite.h"
#include "storage/secret_json.h"

namespace mls::storage {
namespace {

// One migration: its version and the statements that bring the schema from version - 1 to it.
// Versions are never edited once released; a change of layout is a new row.
struct Migration {
  std::int64_t version;
  std::string_view sql;
};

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
};

SqlValue blob(BytesView bytes) { return Bytes(bytes.begin(), bytes.end()); }
SqlValue integer(std::int64_t v) { return v; }

// Overwrites the byte and text values of statement parameters or result rows that held secrets.
void wipe_values(std::span<SqlValue> values) {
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
  explicit WipeOnExit(std::span<SqlValue> params) : params_(params) {}
  explicit WipeOnExit(std::vector<SqlRow>& rows) : rows_(&rows) {}
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;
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
  if (auto* b = std::get_if<Bytes>(&v)) return crypto::Secret(std::move(*b));
  if (auto* t = std::get_if<std::string>(&v)) return crypto::take_text(*t);
  return fail(Errc::StorageError, "a stored value is not a blob");
}

// JSON parse without exceptions; a value that does not parse is a storage failure.
Result<nlohmann::json> parse_json(std::string_view text, std::string_view what) {
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return fail(Errc::StorageError, "stored " + std::string(what) + " is not JSON");
  return value;
}

Result<Bytes> hex_field(const nlohmann::json& object, const char* name) {
  if (!object.is_object() || !object.contains(name) || !object[name].is_string()) {
    return fail(Errc::StorageError, std::string("stored value lacks ") + name);
  }
  auto bytes = from_hex(object[name].get<std::string>());
  if (!bytes) return fail(Errc::StorageError, std::string("stored ") + name + " is not hex");
  return bytes;
}

}  // namespace

std::int64_t GroupStore::latest_version() { return kMigrations.back().version; }

Result<void> GroupStore::atomically(const std::function<Result<void>()>& body) {
  const std::string name = "mls_store_" + std::to_string(savepoint_depth_);
  MLS_CHECK(sql_->execute("SAVEPOINT " + name));
  ++savepoint_depth_;
  auto result = body();
  --savepoint_depth_;
  if (result) {
    if (auto released = sql_->execute("RELEASE " + name); released) return {};
    else result = std::unexpected(released.error());
  }
  // Undo the work and end the savepoint; the first failure is the one reported.
  (void)sql_->execute("ROLLBACK TO " + name);
  (void)sql_->execute("RELEASE " + name);
  return result;
}

Result<void> GroupStore::migrate() {
  MLS_CHECK(sql_->execute(
      "CREATE TABLE IF NOT EXISTS mls_migrations (\n"
      "  version INTEGER PRIMARY KEY,\n"
      "  applied_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now'))\n"
      ")"));
  MLS_TRY(rows, sql_->query("SELECT coalesce(max(version), 0) FROM mls_migrations", {}));
  std::int64_t current = 0;
  if (!rows.empty() && !rows[0].empty()) {
    if (const auto* v = std::get_if<std::int64_t>(&rows[0][0])) current = *v;
  }
  if (current > latest_version()) {
    return fail(Errc::StorageError, "the MLS tables are at schema version " + std::to_string(current) +
                                        ", newer than this library's " + std::to_string(latest_version()));
  }
  for (const Migration& m : kMigrations) {
    if (m.version <= current) continue;
    MLS_CHECK(atomically([&]() -> Result<void> {
      MLS_CHECK(sql_->execute(m.sql));
      const std::array params{integer(m.version)};
      MLS_TRY(done, sql_->query("INSERT INTO mls_migrations (version) VALUES (?1)", params));
      (void)done;
      return {};
    }));
  }
  return {};
}

Result<void> GroupStore::store_signature_key(const crypto::SigningKey& key) {
  nlohmann::ordered_json value = {{"private", to_hex(key.seed().view())},
                                  {"public", to_hex(key.public_key())},
                                  {"scheme", crypto::kSignatureScheme}};
  const detail::WipeJsonOnExit wipe_value(value);
  std::string text = value.dump();
  std::array params{blob(key.public_key()), blob(crypto::take_text(text)), integer(kProviderVersion)};
  const WipeOnExit wipe_params(params);
  MLS_TRY(rows, sql_->query("INSERT OR REPLACE INTO mls_signature_keys (public_key, key_pair, provider_version)\n"
                            "VALUES (?1, ?2, ?3)",
                            params));
  (void)rows;
  return {};
}

Result<std::optional<crypto::SigningKey>> GroupStore::signature_key(BytesView public_key) {
  const std::array params{blob(public_key), integer(kProviderVersion)};
  MLS_TRY(rows, sql_->query("SELECT key_pair FROM mls_signature_keys WHERE public_key = ?1 AND provider_version = ?2",
                            params));
  if (rows.empty()) return std::optional<crypto::SigningKey>{};
  MLS_TRY(text, take_secret(rows[0].at(0)));
  wipe_rows(rows);
  MLS_TRY(value, parse_json(crypto::text_of(text), "signature key"));
  const detail::WipeJsonOnExit wipe_value(value);
  MLS_TRY(seed, hex_field(value, "private"));
  crypto::Secret secret(std::move(seed));
  auto key = crypto::SigningKey::from_seed(secret);
  if (!key) return fail(Errc::StorageError, "stored signature key does not load: " + key.error().message());
  if (key->public_key() != Bytes(public_key.begin(), public_key.end())) {
    return fail(Errc::StorageError, "stored signature key does not match its public key");
  }
  return std::optional<crypto::SigningKey>(std::move(*key));
}

Result<Bytes> GroupStore::store_key_package(const keys::KeyPackageBundle& bundle) {
  MLS_TRY(ref, keys::key_package_ref(bundle.key_package));
  MLS_TRY(encoded, codec::encode(bundle.key_package));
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
  MLS_TRY(encoded, hex_field(value, "key_package"));
  MLS_TRY(init, hex_field(value, "init_private"));
  MLS_TRY(leaf, hex_field(value, "encryption_private"));
  auto kp = codec::decode<messages::KeyPackage>(encoded);
  if (!kp) return fail(Errc::StorageError, "stored key package does not decode: " + kp.error().message());
  return std::optional<keys::KeyPackageBundle>(
      keys::KeyPackageBundle{std::move(*kp), crypto::Secret(std::move(init)), crypto::Secret(std::move(leaf))});
}

Result<void> GroupStore::delete_key_package(BytesView ref) {
  const std::array params{blob(ref)};
  MLS_TRY(rows, sql_->query("DELETE FROM mls_key_packages WHERE key_package_ref = ?1", params));
  (void)rows;
  return {};
}

Result<std::optional<GroupRows>> GroupStore::load_group(BytesView group_id) {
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
  const WipeOnExit wipe_epoch_rows(epoch_rows);
  for (auto& row : epoch_rows) {
    const auto* epoch = std::get_if<std::int64_t>(&row.at(0));
    if (epoch == nullptr) return fail(Errc::StorageError, "stored epoch is not an integer");
    MLS_TRY(text, take_secret(row.at(1)));
    out.epochs.emplace_back(static_cast<std::uint64_t>(*epoch), std::move(text));
  }
  return std::optional<GroupRows>(std::move(out));
}

Result<bool> GroupStore::has_group(BytesView group_id) {
  const std::array params{blob(group_id), integer(kProviderVersion)};
  MLS_TRY(rows, sql_->query("SELECT 1 FROM mls_groups WHERE group_id = ?1 AND provider_version = ?2", params));
  return !rows.empty();
}

Result<void> GroupStore::save_group_rows(BytesView group_id, const GroupRows& rows) {
  const std::array id{blob(group_id)};
  MLS_TRY(deleted, sql_->query("DELETE FROM mls_epoch_secrets WHERE group_id = ?1", id));
  (void)deleted;
  std::array state{blob(group_id), blob(rows.state), integer(kProviderVersion)};
  const WipeOnExit wipe_params(state);
  MLS_TRY(written, sql_->query("INSERT OR REPLACE INTO mls_groups (group_id, state, provider_version) VALUES (?1, ?2, ?3)",
                               state));
  (void)written;
  for (const auto& [epoch, secrets] : rows.epochs) {
    MLS_CHECK(save_epoch(group_id, epoch, secrets));
  }
  return {};
}

Result<void> GroupStore::save_group(BytesView group_id, const GroupRows& rows) {
  return atomically([&] { return save_group_rows(group_id, rows); });
}

Result<void> GroupStore::save_epoch(BytesView group_id, std::uint64_t epoch, const crypto::Secret& secrets) {
  std::array params{blob(group_id), integer(static_cast<std::int64_t>(epoch)), blob(secrets), integer(kProviderVersion)};
  const WipeOnExit wipe_params(params);
  // Every application message rewrites its epoch's row: the row is changed in place, which leaves the
  // key index alone (one page fewer to write than replacing it). A row that is not there is inserted.
  MLS_TRY(updated, sql_->query("UPDATE mls_epoch_secrets SET secrets = ?3\n"
                               "WHERE group_id = ?1 AND epoch = ?2 AND provider_version = ?4\n"
                               "RETURNING epoch",
                               params));
  if (!updated.empty()) return {};
  MLS_TRY(rows, sql_->query("INSERT OR REPLACE INTO mls_epoch_secrets (group_id, epoch, secrets, provider_version)\n"
                            "VALUES (?1, ?2, ?3, ?4)",
                            params));
  (void)rows;
  return {};
}

Result<void> GroupStore::delete_group(BytesView group_id) {
  return atomically([&]() -> Result<void> {
    const std::array id{blob(group_id)};
    MLS_TRY(a, sql_->query("DELETE FROM mls_epoch_secrets WHERE group_id = ?1", id));
    MLS_TRY(b, sql_->query("DELETE FROM mls_groups WHERE group_id = ?1", id));
    (void)a;
    (void)b;
    return {};
  });
}

}  // namespace mls::storage
