#pragma once
// The storage provider: the library's tables in the caller's database, reached through a
// SqlConnection the caller owns.
//
// Tables (created by versioned migrations, recorded in mls_migrations):
//   mls_signature_keys   signature key pairs by public key, compact JSON with provider_version = 1
//                        ({"private": hex seed, "public": hex, "scheme": 2055})
//   mls_key_packages     key packages with their init and leaf private keys, by KeyPackageRef
//                        (compact JSON, provider_version = 1)
//   mls_group_state      per group: context, own leaf and private keys, transcript hashes, the
//                        current epoch's other secrets, status, proposal store, the tree's width
//   mls_group_pending    per group with a pending commit of ours: the commit and the state it leads to
//   mls_group_tree       per group and chunk: kGroupTreeChunk consecutive nodes of the ratchet tree
//   mls_group_epochs     per group and kept epoch: its context, sender-data and membership secrets,
//                        the secret tree's unconsumed node secrets, past senders' leaves
//   mls_group_ratchets   per group, kept epoch and sender leaf: that sender's two hash ratchets
// Group rows are binary (group/group_rows.cpp): RFC 9420 structures in their wire encoding,
// secrets as plain bytes. Each row changes only with what it holds, so a message received or sent
// rewrites one sender's ratchets, and a commit rewrites the tree chunks it touched, not the tree.
// Version 1 kept a group in two JSON tables (mls_groups, mls_epoch_secrets); migrating to version
// 2 converts those rows (see migrate()).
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
#include <tuple>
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

// Nodes of the ratchet tree per mls_group_tree row.
inline constexpr std::uint32_t kGroupTreeChunk = 32;

// The JSON rows of one group as version 1 stored them (read only to convert them): texts that hold
// the group's private keys and epoch secrets, so they are kept in self-wiping buffers.
struct GroupRows {
  crypto::Secret state;
  std::vector<std::pair<std::uint64_t, crypto::Secret>> epochs;  // by epoch, increasing
};

// The binary rows of one group. Every row but the tree's holds secrets.
struct StoredGroup {
  crypto::Secret state;
  std::optional<crypto::Secret> pending;
  std::vector<std::pair<std::uint32_t, Bytes>> tree;                                  // by chunk, increasing
  std::vector<std::pair<std::uint64_t, crypto::Secret>> epochs;                       // by epoch, increasing
  std::vector<std::tuple<std::uint64_t, std::uint32_t, crypto::Secret>> ratchets;     // by epoch, then leaf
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

  // Group rows (written and read by mls::group::Group through group/group_rows.cpp).
  [[nodiscard]] Result<std::optional<StoredGroup>> read_group(BytesView group_id);
  [[nodiscard]] Result<bool> has_group(BytesView group_id);
  [[nodiscard]] Result<void> write_state(BytesView group_id, const crypto::Secret& state);
  // Writes the pending row, or deletes it when `pending` is null.
  [[nodiscard]] Result<void> write_pending(BytesView group_id, const crypto::Secret* pending);
  [[nodiscard]] Result<void> write_tree_chunk(BytesView group_id, std::uint32_t chunk, BytesView nodes);
  // Deletes the tree chunks from `first` on (a tree that became narrower).
  [[nodiscard]] Result<void> delete_tree_chunks(BytesView group_id, std::uint32_t first);
  [[nodiscard]] Result<void> write_epoch(BytesView group_id, std::uint64_t epoch, const crypto::Secret& keys);
  // Deletes an epoch's row and its ratchets.
  [[nodiscard]] Result<void> delete_epoch(BytesView group_id, std::uint64_t epoch);
  [[nodiscard]] Result<void> write_ratchets(BytesView group_id, std::uint64_t epoch, std::uint32_t leaf,
                                            const crypto::Secret& ratchets);
  [[nodiscard]] Result<void> delete_ratchets(BytesView group_id, std::uint64_t epoch, std::uint32_t leaf);
  // Deletes every row of the group.
  [[nodiscard]] Result<void> delete_group(BytesView group_id);

  // Version 1's JSON rows of a group (nullopt when there are none, or the tables are gone).
  [[nodiscard]] Result<std::optional<GroupRows>> load_json_group(BytesView group_id);

  // Runs `body` inside a SAVEPOINT: released when it succeeds, rolled back to when it fails.
  [[nodiscard]] Result<void> atomically(const std::function<Result<void>()>& body);

  [[nodiscard]] SqlConnection& sql() { return *sql_; }

 private:
  // Converts version 1's JSON group rows into binary rows and drops their tables.
  [[nodiscard]] Result<void> convert_json_groups();
  SqlConnection* sql_;
  unsigned savepoint_depth_ = 0;
};

}  // namespace mls::storage
