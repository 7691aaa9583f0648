// The group store: migrations, the signature-key table the application already uses, absent
// versus failed reads, atomic writes inside the caller's transaction, and group rows written by
// change.

#include <gtest/gtest.h>

#include "group/group_fixture.h"
#include "storage/sqlite_connection.h"

namespace mls::test {
namespace {

std::int64_t count(SqliteConnection& sql, const char* query) {
  auto rows = must(sql.query(query, {}));
  return std::get<std::int64_t>(rows.at(0).at(0));
}

TEST(GroupStore, MigrationsAreRecordedAndRunOnce) {
  SqliteConnection sql;
  storage::GroupStore store(sql);
  must(store.migrate());
  must(store.migrate());
  EXPECT_EQ(count(sql, "SELECT count(*) FROM mls_migrations"), storage::GroupStore::latest_version());
  EXPECT_EQ(count(sql, "SELECT max(version) FROM mls_migrations"), storage::GroupStore::latest_version());
  for (const char* table : {"mls_signature_keys", "mls_key_packages", "mls_group_state", "mls_group_pending",
                            "mls_group_tree", "mls_group_epochs", "mls_group_ratchets"}) {
    SCOPED_TRACE(table);
    auto rows = must(sql.query("SELECT count(*) FROM sqlite_master WHERE name = ?1", std::vector<storage::SqlValue>{std::string(table)}));
    EXPECT_EQ(std::get<std::int64_t>(rows[0][0]), 1);
  }
  // Version 1's JSON group tables are gone once their rows are converted.
  EXPECT_EQ(count(sql, "SELECT count(*) FROM sqlite_master WHERE name IN ('mls_groups', 'mls_epoch_secrets')"), 0);
  // A database from a newer library is refused, not downgraded.
  must(sql.execute("INSERT INTO mls_migrations (version) VALUES (99)"));
  EXPECT_EQ(store.migrate().error().code, Errc::StorageError);
}

TEST(GroupStore, SignatureKeyTableKeepsTheApplicationsLayout) {
  SqliteConnection sql;
  // The table as the application created it before this provider, with a row of its own.
  must(sql.execute(
      "CREATE TABLE mls_signature_keys (public_key BLOB NOT NULL, key_pair BLOB NOT NULL,"
      " provider_version INTEGER NOT NULL, PRIMARY KEY (public_key, provider_version))"));
  SeededRandom rng(5);
  auto key = must(crypto::SigningKey::generate(rng));
  const std::string json = "{\"private\":\"" + to_hex(key.seed().view()) + "\",\"public\":\"" +
                           to_hex(key.public_key()) + "\",\"scheme\":2055}";
  must(sql.query("INSERT INTO mls_signature_keys VALUES (?1, ?2, 1)",
                 std::vector<storage::SqlValue>{key.public_key(), Bytes(json.begin(), json.end())}));
  storage::GroupStore store(sql);
  must(store.migrate());
  auto loaded = must(store.signature_key(key.public_key()));
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->public_key(), key.public_key());
  // And what the store writes reads back in the same shape.
  must(store.store_signature_key(key));
  auto rows = must(sql.query("SELECT key_pair FROM mls_signature_keys", {}));
  ASSERT_EQ(rows.size(), 1U);
  const auto& blob = std::get<Bytes>(rows[0][0]);
  EXPECT_EQ(std::string(blob.begin(), blob.end()), json);
}

TEST(GroupStore, AbsentIsNulloptFailureIsAnError) {
  SqliteConnection sql;
  storage::GroupStore store(sql);
  must(store.migrate());
  EXPECT_FALSE(must(store.signature_key(Bytes(32, 1))).has_value());
  EXPECT_FALSE(must(store.key_package(Bytes(32, 2))).has_value());
  EXPECT_FALSE(must(store.read_group(text_bytes("none"))).has_value());
  EXPECT_FALSE(must(group::Group::load(store, text_bytes("none"))).has_value());
  sql.fail_at(1);
  EXPECT_EQ(group::Group::load(store, text_bytes("none")).error().code, Errc::StorageError);
  sql.fail_at(0);
  // A damaged row is an error, not an absent group.
  must(sql.execute("INSERT INTO mls_group_state VALUES (x'01', x'01ff')"));
  EXPECT_EQ(group::Group::load(store, Bytes{1}).error().code, Errc::StorageError);
}

TEST(GroupStore, WritingRatchetsReplacesTheirRowOrAddsOne) {
  SqliteConnection sql;
  storage::GroupStore store(sql);
  must(store.migrate());
  const Bytes group = text_bytes("g");
  must(store.write_ratchets(group, 3, 1, crypto::Secret(text_bytes("first"))));
  must(store.write_ratchets(group, 3, 2, crypto::Secret(text_bytes("other leaf"))));
  must(store.write_ratchets(group, 4, 1, crypto::Secret(text_bytes("other epoch"))));
  must(store.write_ratchets(group, 3, 1, crypto::Secret(text_bytes("second"))));
  must(store.write_ratchets(text_bytes("h"), 3, 1, crypto::Secret(text_bytes("another group"))));
  const auto rows = [&] {
    return must(sql.query("SELECT epoch, leaf, ratchets FROM mls_group_ratchets WHERE group_id = ?1 ORDER BY epoch, leaf",
                          std::vector<storage::SqlValue>{group}));
  };
  const std::vector<storage::SqlRow> expected{{std::int64_t{3}, std::int64_t{1}, text_bytes("second")},
                                              {std::int64_t{3}, std::int64_t{2}, text_bytes("other leaf")},
                                              {std::int64_t{4}, std::int64_t{1}, text_bytes("other epoch")}};
  EXPECT_EQ(rows(), expected);
  // A write that fails leaves the row as it was.
  sql.fail_at(1);
  EXPECT_EQ(store.write_ratchets(group, 3, 1, crypto::Secret(text_bytes("third"))).error().code, Errc::StorageError);
  sql.fail_at(0);
  EXPECT_EQ(rows(), expected);
}

TEST(GroupStore, WritesJoinTheCallersTransaction) {
  Client a("alice", 31);
  a.create(text_bytes("tx"));
  must(a.sql.execute("BEGIN IMMEDIATE"));
  a.commit({});
  must(a.group->merge_pending_commit(a.store));
  must(a.sql.execute("ROLLBACK"));
  // The caller rolled back: the stored group is still at epoch 0, with no pending commit.
  auto reloaded = must(group::Group::load(a.store, text_bytes("tx")));
  EXPECT_EQ(reloaded->epoch(), 0U);
  EXPECT_FALSE(reloaded->has_pending_commit());
}

TEST(GroupStore, EveryFailingStepOfACommitLeavesTheOldState) {
  // Fail the Nth storage call of a commit for N = 1, 2, ... until it succeeds; after each
  // failure the stored and in-memory group are unchanged.
  Client a("alice", 32);
  a.create(text_bytes("faults"));
  for (std::uint64_t n = 1;; ++n) {
    SCOPED_TRACE(n);
    a.sql.fail_at(n);
    auto out = a.group->commit({.now = kNow}, *a.signer, a.rng, a.store);
    a.sql.fail_at(0);
    if (out) break;
    EXPECT_FALSE(a.group->has_pending_commit());
    auto stored = must(group::Group::load(a.store, text_bytes("faults")));
    EXPECT_FALSE(stored->has_pending_commit());
    ASSERT_LT(n, 50U);
  }
  a.reload();
  EXPECT_TRUE(a.group->has_pending_commit());
}

}  // namespace
}  // namespace mls::test
