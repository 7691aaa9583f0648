// Group rows written by change: what a message or a commit writes, seen through the statements that
// reach SQLite, and that what was written reads back as the same group.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "group/group_fixture.h"

namespace mls::test {
namespace {

// The writing statements a connection runs while it is watched.
class Writes {
 public:
  explicit Writes(SqliteConnection& sql) : db_(sql.handle()) {
    sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &Writes::on_statement, this);
  }
  Writes(const Writes&) = delete;
  Writes& operator=(const Writes&) = delete;
  ~Writes() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }

  void clear() { statements_.clear(); }
  // The tables written, one entry per statement, in order.
  [[nodiscard]] std::vector<std::string> tables() const {
    std::vector<std::string> out;
    for (const auto& s : statements_) {
      for (const char* table : {"mls_group_state", "mls_group_pending", "mls_group_tree", "mls_group_epochs",
                                "mls_group_ratchets"}) {
        if (s.find(std::string(" ") + table + " ") != std::string::npos) {
          out.emplace_back(table);
          break;
        }
      }
    }
    return out;
  }
  [[nodiscard]] std::size_t count(const std::string& table) const {
    std::size_t n = 0;
    for (const auto& t : tables()) n += t == table ? 1 : 0;
    return n;
  }

 private:
  static int on_statement(unsigned, void* self, void*, void* text) {
    std::string sql(static_cast<const char*>(text));
    if (sql.starts_with("INSERT") || sql.starts_with("UPDATE") || sql.starts_with("DELETE")) {
      static_cast<Writes*>(self)->statements_.push_back(std::move(sql));
    }
    return 0;
  }
  sqlite3* db_;
  std::vector<std::string> statements_;
};

// Alice's group with `others` more members, everyone at the same epoch.
std::vector<std::unique_ptr<Client>> group_of(std::size_t others, const Bytes& id, std::uint64_t seed) {
  std::vector<std::unique_ptr<Client>> members;
  members.push_back(std::make_unique<Client>("alice", seed));
  members[0]->create(id);
  group::CommitParams params;
  for (std::size_t i = 0; i < others; ++i) {
    members.push_back(std::make_unique<Client>("member" + std::to_string(i), seed + 1 + i));
    params.adds.push_back(members.back()->key_package());
  }
  auto out = members[0]->commit(params);
  must(members[0]->group->merge_pending_commit(members[0]->store));
  for (std::size_t i = 1; i < members.size(); ++i) members[i]->join(*out.welcome);
  return members;
}

TEST(GroupRows, AMessageOfAKnownSenderWritesOnlyThatSendersRatchets) {
  auto members = group_of(2, text_bytes("rows"), 40);
  Client& alice = *members[0];
  Client& bob = *members[1];
  Writes sent(alice.sql);
  Writes received(bob.sql);

  // The first message of a sender in an epoch derives its ratchets from the epoch's node secrets.
  bob.process(alice.encrypt("one"));
  EXPECT_EQ(received.tables(), (std::vector<std::string>{"mls_group_epochs", "mls_group_ratchets"}));

  sent.clear();
  received.clear();
  const Bytes two = alice.encrypt("two");
  EXPECT_EQ(sent.tables(), std::vector<std::string>{"mls_group_ratchets"});
  bob.process(two);
  EXPECT_EQ(received.tables(), std::vector<std::string>{"mls_group_ratchets"});

  // What was written is the whole truth: reloaded, bob opens the next message and refuses the old one.
  const Bytes three = alice.encrypt("three");
  bob.reload();
  EXPECT_EQ(bob.process(three).application_data, text_bytes("three"));
  EXPECT_FALSE(bob.group->stage(two).has_value());
  alice.reload();
  EXPECT_EQ(bob.process(alice.encrypt("four")).application_data, text_bytes("four"));
}

TEST(GroupRows, ACommitRewritesOnlyTheTreeChunksItChanges) {
  // 40 members: a tree of 64 leaves, 127 nodes in 4 chunks. Alice's path (leaf 0) runs through
  // nodes 0, 1, 3, 7, 15, 31 and 63: chunks 0 and 1.
  auto members = group_of(39, text_bytes("chunks"), 50);
  Client& alice = *members[0];
  Client& bob = *members[1];
  ASSERT_EQ(alice.group->tree().width(), 127U);
  Writes received(bob.sql);
  auto update = alice.commit({});
  bob.process(update.commit);
  EXPECT_EQ(received.count("mls_group_tree"), 2U);
  EXPECT_EQ(received.count("mls_group_state"), 1U);

  // Reloaded, both sides hold the same tree and go on talking.
  must(alice.group->merge_pending_commit(alice.store));
  alice.reload();
  bob.reload();
  EXPECT_EQ(alice.group->tree(), bob.group->tree());
  EXPECT_EQ(alice.group->epoch(), bob.group->epoch());
  EXPECT_EQ(bob.process(alice.encrypt("after")).application_data, text_bytes("after"));

  // A narrower tree drops the chunks it no longer has: removing all but alice and bob.
  group::CommitParams params;
  for (std::uint32_t leaf = 2; leaf < 40; ++leaf) params.removes.push_back(tree::LeafIndex{leaf});
  auto removal = alice.commit(params);
  bob.process(removal.commit);
  bob.reload();
  EXPECT_EQ(bob.group->tree().width(), 3U);
  auto chunks = must(bob.sql.query("SELECT count(*) FROM mls_group_tree", {}));
  EXPECT_EQ(chunks[0][0], storage::SqlValue{std::int64_t{1}});
}

TEST(GroupRows, APendingCommitAndPastEpochsReadBack) {
  auto members = group_of(1, text_bytes("pending"), 60);
  Client& alice = *members[0];
  Client& bob = *members[1];
  const Bytes late = alice.encrypt("late");  // of epoch 1, opened after epoch 2 began
  auto update = bob.commit({.authenticated_data = text_bytes("change")});
  bob.reload();
  ASSERT_TRUE(bob.group->has_pending_commit());
  EXPECT_EQ(bob.group->pending_commit()->authenticated_data(), text_bytes("change"));
  must(bob.group->merge_pending_commit(bob.store));
  bob.reload();
  EXPECT_FALSE(bob.group->has_pending_commit());
  EXPECT_EQ(bob.group->epoch(), 2U);
  EXPECT_EQ(bob.process(late).application_data, text_bytes("late"));
  alice.process(update.commit);
  alice.reload();
  EXPECT_EQ(alice.process(bob.encrypt("epoch 2")).application_data, text_bytes("epoch 2"));
}

}  // namespace
}  // namespace mls::test
