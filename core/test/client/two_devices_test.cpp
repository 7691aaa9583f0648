// Two and more devices in one process, each with its own real device database.

#include <gtest/gtest.h>

#include "core/chat.h"
#include "core/client.h"
#include "db/connection.h"
#include "support/devices.h"

namespace vesket::core {
namespace {

using test::bytes_of;
using test::failure;
using test::identity;
using test::ok;
using test::open_device;
using test::text_of;
using test::TempDir;

const Bytes kChat = bytes_of("c1");
constexpr std::string_view kLabel = "vesket delivery token v1";

std::int64_t key_packages_stored(Client& client) {
  return test::query_int(client.db(), "SELECT count(*) FROM mls_key_packages");
}

// A group "c1" of `creator` and the given devices, joined by each, at epoch 1.
void make_group(Client& creator, std::vector<Client*> joiners) {
  ok(creator.create_group(kChat));
  std::vector<Bytes> packages;
  for (Client* joiner : joiners) packages.push_back(ok(joiner->key_package()));
  auto messages = ok(creator.commit_change(kChat, packages, {}, {}));
  ok(creator.merge_pending_commit(kChat));
  for (Client* joiner : joiners) ok(joiner->join_from_welcome(*messages.welcome, std::nullopt));
}

TEST(TwoDevices, JoinMessagesBothWaysAndRemoval) {
  TempDir dir;
  Client a = open_device(dir, "u1", "d1", 1);
  Client b = open_device(dir, "u2", "d2", 2);
  ok(a.create_group(kChat));
  EXPECT_EQ(failure(a.create_group(kChat)), "invalid input: a group with this id already exists");

  const Bytes change = bytes_of(R"({"add":["u2"]})");
  auto commit = ok(a.commit_change(kChat, std::vector<Bytes>{ok(b.key_package())}, {}, change));
  ASSERT_TRUE(commit.welcome);
  const Bytes pending_secret = ok(a.export_pending_secret(kChat, kLabel, bytes_of("c1"), 32));
  auto accepted = ok(commit_accepted(a, "c1", 1, 1000));
  EXPECT_EQ(accepted.kind, EntryKind::Commit);
  EXPECT_EQ(text_of(accepted.body),
            R"({"epoch":1,"added":[{"userId":"u2","deviceId":"d2"}],"removed":[],"change":"{\"add\":[\"u2\"]}"})");
  EXPECT_EQ(ok(a.export_secret(kChat, kLabel, bytes_of("c1"), 32)), pending_secret);

  ok(join_chat(b, "c1", *commit.welcome, 1, std::nullopt));
  EXPECT_EQ(ok(handled_through(b, "c1")), 1u);
  EXPECT_EQ(ok(b.members(kChat)), ok(a.members(kChat)));
  EXPECT_EQ(test::displays(ok(b.members(kChat))), (std::vector<std::string>{"u1/d1", "u2/d2"}));
  EXPECT_EQ(key_packages_stored(b), 0);

  // A to B, and the copy A reads back of its own message.
  const Bytes hello = ok(a.encrypt(kChat, bytes_of("hello")));
  auto got = ok(receive_message(b, "c1", 2, 2000, hello, true));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->kind, EntryKind::Message);
  EXPECT_EQ(got->sender_user_id, "u1");
  EXPECT_EQ(got->sender_device_id, "d1");
  EXPECT_EQ(got->sender_signature_key, Bytes(a.signer().public_key().begin(), a.signer().public_key().end()));
  EXPECT_EQ(text_of(got->body), "hello");
  EXPECT_TRUE(got->sealed);
  EXPECT_FALSE(ok(receive_message(b, "c1", 2, 2000, hello, false)));
  auto own = ok(receive_message(a, "c1", 2, 2000, hello, false));
  EXPECT_EQ(own->kind, EntryKind::Undecryptable);
  EXPECT_EQ(text_of(own->body), kUnrecordedOwnMessage);

  // B to A.
  auto reply = ok(receive_message(a, "c1", 3, 3000, ok(b.encrypt(kChat, bytes_of("hi"))), false));
  EXPECT_EQ(reply->sender_device_id, "d2");
  EXPECT_EQ(text_of(reply->body), "hi");
  EXPECT_TRUE(ok(record_sent(b, "c1", 3, 3000, bytes_of("hi"))));

  // A removes B: B's entry says so, its group is inactive and refuses what follows.
  auto removal = ok(a.commit_change(kChat, {}, std::vector{identity("u2", "d2")}, bytes_of("bye")));
  EXPECT_FALSE(removal.welcome);
  auto removed_entry = ok(commit_accepted(a, "c1", 4, 4000));
  EXPECT_EQ(text_of(removed_entry.body),
            R"({"epoch":2,"added":[],"removed":[{"userId":"u2","deviceId":"d2"}],"change":"bye"})");
  auto gone = ok(receive_message(b, "c1", 4, 4000, removal.commit, false));
  EXPECT_EQ(gone->kind, EntryKind::Removed);
  EXPECT_EQ(gone->sender_user_id, "u1");
  EXPECT_FALSE(ok(b.is_active(kChat)));
  auto after = ok(receive_message(b, "c1", 5, 5000, ok(a.encrypt(kChat, bytes_of("x"))), false));
  EXPECT_EQ(after->kind, EntryKind::Undecryptable);
  EXPECT_TRUE(text_of(after->body).starts_with("mls: ")) << text_of(after->body);
  EXPECT_EQ(ok(handled_through(b, "c1")), 5u);
  EXPECT_EQ(test::displays(ok(b.members(kChat))), std::vector<std::string>{"u1/d1"});  // inactive, still answers
}

// Sequence numbers that arrive out of order: the cursor waits at a gap and moves over the messages that
// came early once it is filled; a number handled already stores nothing.
TEST(Receive, TheCursorWaitsAtAGapAndMovesOverEarlyArrivals) {
  TempDir dir;
  Client a = open_device(dir, "u1", "d1", 1);
  Client b = open_device(dir, "u2", "d2", 2);
  make_group(a, {&b});
  std::vector<Bytes> sent;
  for (const char* text : {"m1", "m2", "m3", "m4", "m5"}) sent.push_back(ok(a.encrypt(kChat, bytes_of(text))));

  const struct {
    std::uint64_t seq;
    std::uint64_t cursor;  // after the message
  } arrivals[] = {{1, 1}, {3, 1}, {5, 1}, {2, 3}, {4, 5}};
  for (const auto& arrival : arrivals) {
    SCOPED_TRACE(arrival.seq);
    auto entry = ok(receive_message(b, "c1", arrival.seq, 0, sent[arrival.seq - 1], false));
    ASSERT_TRUE(entry);
    EXPECT_EQ(text_of(entry->body), "m" + std::to_string(arrival.seq));
    EXPECT_EQ(ok(handled_through(b, "c1")), arrival.cursor);
    // Again, above the cursor or below it: handled already.
    EXPECT_FALSE(ok(receive_message(b, "c1", arrival.seq, 0, sent[arrival.seq - 1], false)));
  }
  EXPECT_FALSE(b.db().in_transaction());
  EXPECT_EQ(ok(history_page(b, "c1", std::nullopt, 10)).size(), 5u);
}

TEST(Receive, FailuresAreStoredOrAnsweredByKind) {
  TempDir dir;
  Client a = open_device(dir, "u1", "d1", 1);
  Client b = open_device(dir, "u2", "d2", 2);
  make_group(a, {&b});
  ok(a.create_group(bytes_of("c2")));
  const Bytes other_chat = ok(a.encrypt(bytes_of("c2"), bytes_of("elsewhere")));
  const Bytes key_package = ok(a.key_package());

  struct Case {
    const char* name;
    Bytes message;
    std::string body;
  } stored[] = {
      {"empty", {}, "invalid input: EndOfStream"},
      {"key package", key_package, "invalid input: Wrong wire format"},
      {"another chat", other_chat, "invalid input: the message belongs to another chat"},
      {"oversized", Bytes(kMaxMlsMessageSize + 1, 0),
       "invalid input: an MLS message of 4194305 bytes is longer than the 4194304 bytes allowed"},
  };
  std::uint64_t seq = 1;
  for (const auto& c : stored) {
    SCOPED_TRACE(c.name);
    auto entry = ok(receive_message(b, "c1", seq, 0, c.message, false));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->kind, EntryKind::Undecryptable);
    EXPECT_EQ(text_of(entry->body), c.body);
    EXPECT_FALSE(entry->sender_user_id);
    EXPECT_EQ(ok(handled_through(b, "c1")), seq);
    ++seq;
  }
  // A group this device does not hold stores nothing: a later attempt may succeed.
  auto unknown = receive_message(b, "c2", 1, 0, other_chat, false);
  EXPECT_EQ(failure(unknown), "unknown group");
  EXPECT_EQ(ok(handled_through(b, "c2")), 0u);
  EXPECT_FALSE(b.db().in_transaction());
}

// A batch answers each message as receive_message would, each inside its own savepoint: a failure undoes
// only its own message. Until the commit nothing lasts: a batch dropped without one leaves the history,
// the cursor and the group's keys as they were, so the same messages are received again.
TEST(ReceiveBatch, EachMessageKeptOrUndoneAloneAndNothingLastsWithoutACommit) {
  TempDir dir;
  Client a = open_device(dir, "u1", "d1", 1);
  Client b = open_device(dir, "u2", "d2", 2);
  make_group(a, {&b});
  ok(a.create_group(bytes_of("c2")));
  const Bytes other_chat = ok(a.encrypt(bytes_of("c2"), bytes_of("elsewhere")));
  std::vector<Bytes> sent;
  for (const char* text : {"one", "two", "three"}) sent.push_back(ok(a.encrypt(kChat, bytes_of(text))));

  {
    ReceiveBatch batch(b);
    EXPECT_EQ(text_of(ok(batch.receive("c1", 1, 0, sent[0], false))->body), "one");
    EXPECT_EQ(failure(batch.receive("c2", 1, 0, other_chat, false)), "unknown group");
    EXPECT_EQ(text_of(ok(batch.receive("c1", 2, 0, sent[1], false))->body), "two");
    EXPECT_FALSE(ok(batch.receive("c1", 1, 0, sent[0], false)));  // handled already, within the batch
    EXPECT_EQ(ok(batch.receive("c1", 3, 0, Bytes{1, 2, 3}, false))->kind, EntryKind::Undecryptable);
    EXPECT_EQ(batch.pending(), 3u);
    EXPECT_EQ(ok(handled_through(b, "c1")), 3u);
    EXPECT_TRUE(b.db().in_transaction());
  }
  EXPECT_FALSE(b.db().in_transaction());
  EXPECT_EQ(ok(handled_through(b, "c1")), 0u);
  EXPECT_TRUE(ok(history_page(b, "c1", std::nullopt, 10)).empty());

  ReceiveBatch batch(b);
  for (std::size_t i = 0; i < sent.size(); ++i) ok(batch.receive("c1", i + 1, 0, sent[i], false));
  ok(batch.commit());
  EXPECT_FALSE(b.db().in_transaction());
  EXPECT_EQ(batch.pending(), 0u);
  auto stored = ok(history_page(b, "c1", std::nullopt, 10));
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(text_of(stored[0].body), "three");
  EXPECT_EQ(ok(handled_through(b, "c1")), 3u);
  // The batch takes more messages after a commit.
  EXPECT_EQ(text_of(ok(batch.receive("c1", 4, 0, ok(a.encrypt(kChat, bytes_of("four"))), false))->body), "four");
  ok(batch.commit());
  EXPECT_EQ(ok(handled_through(b, "c1")), 4u);
}

TEST(Commits, PendingCommitRules) {
  TempDir dir;
  Client a = open_device(dir, "u1", "d1", 1);
  Client b = open_device(dir, "u2", "d2", 2);
  Client c = open_device(dir, "u3", "d7", 3);
  make_group(a, {&b});

  EXPECT_EQ(failure(a.merge_pending_commit(kChat)), "invalid input: there is no pending commit");
  EXPECT_EQ(failure(a.export_pending_secret(kChat, kLabel, {}, 32)), "invalid input: there is no pending commit");
  for (std::uint32_t length : {0u, 65u}) {
    EXPECT_EQ(failure(a.export_secret(kChat, kLabel, {}, length)), "invalid input: exported secrets are 1 to 64 bytes");
  }
  EXPECT_EQ(failure(a.add_members(bytes_of("nope"), {})), "invalid input: no key packages to add");
  EXPECT_EQ(failure(a.remove_members(bytes_of("nope"), {})), "invalid input: no devices to remove");
  EXPECT_EQ(failure(a.is_active(bytes_of("nope"))), "unknown group");
  EXPECT_EQ(failure(a.remove_members(kChat, std::vector{identity("u9", "d1")})), "invalid input: u9/d1 is not in the group");

  // Key packages: the wrong message kind, and the first bad one of a list.
  const Bytes good = ok(c.key_package());
  Bytes bad = good;
  bad.back() ^= 1;
  EXPECT_EQ(failure(a.add_members(kChat, std::vector<Bytes>{ok(a.encrypt(kChat, bytes_of("m")))})),
            "invalid input: expected a key package");
  auto second_bad = a.add_members(kChat, std::vector<Bytes>{good, bad, good});
  EXPECT_EQ(second_bad.error().kind(), CoreErrorKind::Invalid);

  // One commit may not add a device twice, nor one that stays; removing it first is fine.
  const Bytes again = ok(c.key_package());
  EXPECT_EQ(failure(a.commit_change(kChat, std::vector<Bytes>{good, again}, {}, {})),
            "invalid input: a commit that adds u3/d7, which is already in the group");
  EXPECT_EQ(failure(a.commit_change(kChat, std::vector<Bytes>{ok(b.key_package())}, {}, {})),
            "invalid input: a commit that adds u2/d2, which is already in the group");
  EXPECT_EQ(failure(a.commit_change(kChat, std::vector<Bytes>{ok(b.key_package())}, std::vector{identity("u2", "d2")}, {})), "ok");
  ok(a.discard_pending_commit(kChat));

  // A self-update carries its change to the merge; a discarded one leaves nothing to merge.
  auto update = ok(a.commit_change(kChat, {}, {}, bytes_of("C")));
  EXPECT_FALSE(update.welcome);
  auto merged = ok(a.merge_pending_commit(kChat));
  EXPECT_EQ(merged.epoch, 2u);
  EXPECT_EQ(text_of(merged.change), "C");
  EXPECT_EQ(ok(a.epoch(kChat)), 2u);
  EXPECT_EQ(failure(a.merge_pending_commit(kChat)), "invalid input: there is no pending commit");
  ok(a.commit_change(kChat, {}, {}, bytes_of("D")));
  ok(a.discard_pending_commit(kChat));
  EXPECT_FALSE(a.pending_changes().contains(kChat));
  EXPECT_EQ(failure(a.merge_pending_commit(kChat)), "invalid input: there is no pending commit");
  ok(a.discard_pending_commit(kChat));  // nothing pending: no error

  // B follows the self-update; its entry carries the change.
  auto followed = ok(b.process_message(update.commit));
  ASSERT_TRUE(std::holds_alternative<ProcessedCommit>(followed));
  EXPECT_EQ(text_of(std::get<ProcessedCommit>(followed).change), "C");
  EXPECT_EQ(std::get<ProcessedCommit>(followed).sender, identity("u1", "d1"));
}

TEST(Commits, OwnCommitComingBackIsMergedOnlyWhilePending) {
  TempDir dir;
  Client a = open_device(dir, "u1", "d1", 1);
  Client b = open_device(dir, "u2", "d2", 2);
  make_group(a, {&b});

  // Still pending: it is merged like the acceptance would.
  auto first = ok(a.commit_change(kChat, {}, {}, bytes_of("first")));
  auto back = ok(a.process_message(first.commit));
  ASSERT_TRUE(std::holds_alternative<ProcessedCommit>(back));
  EXPECT_EQ(std::get<ProcessedCommit>(back).epoch, 2u);
  EXPECT_EQ(text_of(std::get<ProcessedCommit>(back).change), "first");
  ok(b.process_message(first.commit));

  // Discarded, yet the server took it: the device cannot follow, and says so.
  auto lost = ok(a.commit_change(kChat, {}, {}, bytes_of("second")));
  ok(a.discard_pending_commit(kChat));
  ok(b.process_message(lost.commit));
  auto entry = ok(receive_message(a, "c1", 3, 0, lost.commit, false));
  EXPECT_EQ(entry->kind, EntryKind::Undecryptable);
  EXPECT_EQ(text_of(entry->body), "mls: a commit of this device came back that it no longer holds as pending");
  EXPECT_EQ(ok(a.epoch(kChat)), 2u);
  auto next = ok(receive_message(a, "c1", 4, 0, ok(b.encrypt(kChat, bytes_of("m"))), false));
  EXPECT_EQ(next->kind, EntryKind::Undecryptable);
}

TEST(Commits, AnotherMembersCommitAddingAPresentDeviceIsRefusedAndNothingMerged) {
  TempDir dir;
  Client a = open_device(dir, "u1", "d1", 1);
  Client b = open_device(dir, "u2", "d2", 2);
  Client c = open_device(dir, "u3", "d3", 3);
  Client b_again = open_device(dir, "u2", "d2", 4, "u2-d2-second.db");
  make_group(a, {&b, &c});
  // C bypasses its own check by asking the library directly.
  test::SeededRandom rng(9);
  auto package = ok(parse_key_package(ok(b_again.key_package()), test::kTestNow));
  auto* group = ok(c.group_mut(kChat));
  auto commit = group->commit({.adds = {package}, .now = test::kTestNow}, c.signing_key(), rng, c.store());
  ASSERT_TRUE(commit);
  EXPECT_EQ(failure(a.process_message(commit->commit)),
            "invalid input: a commit that adds u2/d2, which is already in the group");
  EXPECT_EQ(ok(a.epoch(kChat)), 1u);
  a.groups().clear();
  EXPECT_EQ(ok(a.epoch(kChat)), 1u);  // nor in the database
}

TEST(Messages, LateMessageKeepsItsSignerAndMembershipIsByIdentity) {
  TempDir dir;
  Client a = open_device(dir, "u1", "d1", 1);
  Client b = open_device(dir, "u2", "d2", 2);
  Client c = open_device(dir, "u3", "d3", 3);
  Client d = open_device(dir, "u4", "d4", 4);
  Client b_new = open_device(dir, "u2", "d2", 5, "u2-d2-new.db");
  make_group(a, {&b, &c, &d});

  const Bytes from_b = ok(b.encrypt(kChat, bytes_of("before")));
  const Bytes from_d = ok(d.encrypt(kChat, bytes_of("bye")));
  // B's leaf goes to B's new installation (same identity, new signing key); D leaves.
  auto commit = ok(a.commit_change(kChat, std::vector<Bytes>{ok(b_new.key_package())},
                                   std::vector{identity("u2", "d2"), identity("u4", "d4")}, {}));
  ok(a.merge_pending_commit(kChat));
  ok(c.process_message(commit.commit));

  auto late = ok(c.process_message(from_b));
  ASSERT_TRUE(std::holds_alternative<ProcessedApplication>(late));
  const auto& app = std::get<ProcessedApplication>(late);
  EXPECT_EQ(app.sender, identity("u2", "d2"));
  EXPECT_EQ(app.sender_signature_key, Bytes(b.signer().public_key().begin(), b.signer().public_key().end()));
  EXPECT_EQ(failure(c.process_message(from_d)), "invalid input: an application message from outside the group");
}

}  // namespace
}  // namespace vesket::core
