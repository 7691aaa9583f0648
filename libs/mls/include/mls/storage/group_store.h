#pragma once
// The storage provider: the library's tables in the caller's database, reached through a
// SqlConnection the caller owns.
//
// Tables (created by versioned migrations, recorded in mls_migrations; every value row carries
// provider_version = 1 and holds compact JSON in a BLOB):
//   mls_signature_keys   signature key pairs by public key
//                        ({"private": hex seed, "public": hex, "scheme": 2055})
//   mls_key_packages     key packages with their init and leaf private keys, by KeyPackageRef
//   mls_groups           one row per group: context, tree, own leaf and private keys,
//                        transcript hashes, epoch secrets, status, proposal store, pending commit
//   mls_epoch_secrets    per group and epoch: the message secrets of the current epoch and the
//                        kept past epochs (sender-data secret, secret tree, senders' leaves)
// Message secrets have rows of their own because every message sent or received consumes a
// ratchet key: that rewrites one small row, not the group's tree.
//
// Writes that touch several rows run inside a SAVEPOINT, so that each is atomic on its own and
// joins the caller's transaction when there is one. Getters answer nullopt for "absent" and an
// error only for a failure.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mls/bytes.h"
#include "mls/crypto/ed25519.h"
#include "mls/crypto/secret.h"
#include "mls/error.h"
#include "mls/keys/key_package.h"
#include "mls/storage/sql.h"

namespace mls::storage {

inline constexpr std::int64_t kProviderVersion = 1;

// The extension type of the last-resort marker (from the MLS extensions work, not RFC 9420): a
// key package that carries it serves any number of joins and is never deleted by one.
inline constexpr std::uint16_t kLastResortExtension = 0x000A;

// The stored rows of one group, as the group layer serialised them: JSON texts that hold the group's
// private keys and epoch secrets, so they are kept in self-wiping buffers.
struct GroupRows {
  crypto::Secret state;
  std::vector<std::pair<std::uint64_t, crypto::Secret>> epochs;  // by epoch, increasing
};

class GroupStore {
 public:
  explicit GroupStore(SqlConnection& sql) : sql_(&sql) {}

  // The latest schema version this library knows.
  [[nodiscard]] static std::int64_t latest_version();
  // Applies the migrations that are missing, in version order, each in its own savepoint with
  // its row in mls_migrations. Running it on an up-to-date database changes nothing.
  [[nodiscard]] Result<void> migrate();

  // Signature key pairs, by public key.
  [[nodiscard]] Result<void> store_signature_key(const crypto::SigningKey& key);
  [[nodiscard]] Result<std::optional<crypto::SigningKey>> signature_key(BytesView public_key);

  // Key packages with their private keys, by KeyPackageRef.
  [[nodiscard]] Result<Bytes> store_key_package(const keys::KeyPackageBundle& bundle);
  [[nodiscard]] Result<std::optional<keys::KeyPackageBundle>> key_package(BytesView ref);
  [[nodiscard]] Result<void> delete_key_package(BytesView ref);

  // Group rows (written and read by mls::group::Group).
  [[nodiscard]] Result<std::optional<GroupRows>> load_group(BytesView group_id);
  [[nodiscard]] Result<bool> has_group(BytesView group_id);
  // Replaces every row of the group.
  [[nodiscard]] Result<void> save_group(BytesView group_id, const GroupRows& rows);
  // Replaces one epoch's message secrets.
  [[nodiscard]] Result<void> save_epoch(BytesView group_id, std::uint64_t epoch, const crypto::Secret& secrets);
  [[nodiscard]] Result<void> delete_group(BytesView group_id);

  // Runs `body` inside a SAVEPOINT: released when it succeeds, rolled back to when it fails.
  [[nodiscard]] Result<void> atomically(const std::function<Result<void>()>& body);

  [[nodiscard]] SqlConnection& sql() { return *sql_; }

 private:
  [[nodiscard]] Result<void> save_group_rows(BytesView group_id, const GroupRows& rows);
  SqlConnection* sql_;
  unsigned savepoint_depth_ = 0;
};

}  // namespace mls::storage
