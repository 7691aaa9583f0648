// Group lifecycle end to end: create, add with welcome, join, messages both ways, commits with
// and without paths, pending commits, exporters, removal, storage reload.

#include <gtest/gtest.h>

#include "group/group_fixture.h"
#include "mls/codec/codec.h"
#include "mls/messages/mls_message.h"

namespace mls::test {
namespace {

using group::GroupState;
using group::MessageKind;
using tree::LeafIndex;

// The group id shared by every test in this file.
const Bytes kGroup = text_bytes("chat-1");

// A and B in one group at epoch 1, both merged.
struct Pair {
  std::unique_ptr<Client> a = std::make_unique<Client>("alice", 1);
  std::unique_ptr<Client> b = std::make_unique<Client>("bob", 2);
  // A merges its own commit directly instead of processing it back, then B joins from the welcome.
  // Both members end at epoch 1.
  Pair() {
    a->create(kGroup);
    auto out = a->commit({.adds = {b->key_package()}});
    must(a->group->merge_pending_commit(a->store));
    b->join(*out.welcome);
  }
};

// Equal epoch authenticators and equal exports under the same label, context and length show that
// both members derived the same key schedule.
void expect_agree(const Client& x, const Client& y) {
  EXPECT_EQ(x.group->epoch(), y.group->epoch());
  EXPECT_EQ(hex(x.group->epoch_authenticator()), hex(y.group->epoch_authenticator()));
  auto ex = must(x.group->export_secret("label", text_bytes("ctx"), 32));
  auto ey = must(y.group->export_secret("label", text_bytes("ctx"), 32));
  EXPECT_EQ(hex(ex.view()), hex(ey.view()));
}

TEST(Group, CreateAddJoinAndTalkBothWays) {
  Pair p;
  expect_agree(*p.a, *p.b);
  EXPECT_EQ(p.a->group->epoch(), 1U);
  ASSERT_EQ(p.b->group->members().size(), 2U);
  EXPECT_EQ(p.b->group->members()[0].signature_key, p.a->signer->public_key());
  EXPECT_EQ(p.b->group->own_leaf(), LeafIndex{1});

  auto m1 = p.a->encrypt("hello bob");
  auto got = p.b->process(m1);
  EXPECT_EQ(got.kind, MessageKind::application);
  EXPECT_EQ(got.application_data, text_bytes("hello bob"));
  EXPECT_EQ(got.sender_signature_key, p.a->signer->public_key());
  auto m2 = p.b->encrypt("hi alice");
  EXPECT_EQ(p.a->process(m2).application_data, text_bytes("hi alice"));

  // Wire shape: a PrivateMessage whose ciphertext grows one for one with the plaintext (no padding).
  auto short_msg = must(messages::decode_mls_message(p.a->encrypt("x")));
  auto long_msg = must(messages::decode_mls_message(p.a->encrypt("xy")));
  // For example, "x" and "xy" give ciphertexts exactly one byte apart.
  EXPECT_EQ(std::get<messages::PrivateMessage>(long_msg.content).ciphertext.size(),
            std::get<messages::PrivateMessage>(short_msg.content).ciphertext.size() + 1);
}

TEST(Group, CommitsWithAndWithoutPathAgreeAndCarryAuthenticatedData) {
  Pair p;
  // Both rounds run on one Pair, with B committing each time. Each round adds a new client with
  // its own name and seed.
  for (auto policy : {group::PathPolicy::always, group::PathPolicy::when_required}) {
    auto c = policy == group::PathPolicy::always ? std::make_unique<Client>("carol", 7) : std::make_unique<Client>("carl", 8);
    auto out = p.b->commit({.adds = {c->key_package()}, .authenticated_data = text_bytes("change"), .path = policy});
    auto commit = must(messages::decode_mls_message(out.commit));
    const auto& priv = std::get<messages::PrivateMessage>(commit.content);
    EXPECT_EQ(priv.authenticated_data, text_bytes("change"));  // signed, in the clear

    auto staged = p.a->process(out.commit);
    ASSERT_EQ(staged.kind, MessageKind::commit);
    EXPECT_EQ(staged.commit->authenticated_data(), text_bytes("change"));
    // A path is present only under the always policy. Under when_required, a commit that only adds
    // members carries none.
    EXPECT_EQ(staged.commit->path_leaf() != nullptr, policy == group::PathPolicy::always);
    ASSERT_EQ(staged.commit->added().size(), 1U);
    EXPECT_EQ(staged.commit->added()[0].signature_key, c->signer->public_key());

    // B's own commit comes back: recognised by its bytes and merged.
    auto own = p.b->process(out.commit);
    EXPECT_EQ(own.kind, MessageKind::own_commit);
    EXPECT_FALSE(p.b->group->has_pending_commit());
    c->join(*out.welcome);
    expect_agree(*p.a, *p.b);
    expect_agree(*p.a, *c);
    // A message from the new member opens at A, confirming that the join is usable.
    EXPECT_EQ(p.a->process(c->encrypt("from c")).application_data, text_bytes("from c"));
  }
}

TEST(Group, SelfUpdateRemoveAndInactiveState) {
  Pair p;
  auto up = p.a->commit({});  // no proposals: a forced self-update with a path
  // Loading from storage shows the pending state was persisted before any merge.
  auto decoded = must(group::Group::load(p.a->store, kGroup));
  EXPECT_EQ(decoded->state(), GroupState::pending_commit);
  EXPECT_EQ(p.b->process(up.commit).commit->path_leaf() != nullptr, true);
  must(p.a->group->merge_pending_commit(p.a->store));
  expect_agree(*p.a, *p.b);

  // No welcome is produced, because this commit adds nobody.
  auto rm = p.a->commit({.removes = {LeafIndex{1}}});
  EXPECT_FALSE(rm.welcome.has_value());
  auto removed = p.b->process(rm.commit);
  EXPECT_TRUE(removed.commit->removes_self());
  // Removal leaves B inactive, and the inactive state survives a reload from storage.
  EXPECT_EQ(p.b->group->state(), GroupState::inactive);
  p.b->reload();
  EXPECT_EQ(p.b->group->state(), GroupState::inactive);
  must(p.a->group->merge_pending_commit(p.a->store));
  auto later = p.a->encrypt("after");
  // An inactive group refuses staging, encryption and export with WrongGroupState, but it can
  // still be queried.
  EXPECT_EQ(p.b->group->stage(later).error().code, Errc::WrongGroupState);
  EXPECT_EQ(p.b->group->encrypt(text_bytes("x"), {}, *p.b->signer, p.b->rng, p.b->store).error().code,
            Errc::WrongGroupState);
  EXPECT_EQ(p.b->group->export_secret("l", {}, 32).error().code, Errc::WrongGroupState);
  EXPECT_EQ(p.b->group->members().size(), 1U);  // still answers
}

TEST(Group, PendingCommitExporterMergeAndClear) {
  Pair p;
  // With nothing pending, the pending exporter and merge both fail with the same detail, while
  // clearing succeeds.
  EXPECT_EQ(p.a->group->export_pending_secret("l", {}, 32).error().detail, "there is no pending commit");
  EXPECT_EQ(p.a->group->merge_pending_commit(p.a->store).error().detail, "there is no pending commit");
  must(p.a->group->clear_pending_commit(p.a->store));  // nothing pending: no change, no error

  p.a->commit({});
  // The pending epoch's exporter is usable before merging. Clearing discards it and leaves A
  // operational at epoch 1.
  auto pending = must(p.a->group->export_pending_secret("l", text_bytes("c"), 32));
  must(p.a->group->clear_pending_commit(p.a->store));
  EXPECT_EQ(p.a->group->state(), GroupState::operational);
  EXPECT_EQ(p.a->group->epoch(), 1U);

  auto out = p.a->commit({});
  pending = must(p.a->group->export_pending_secret("l", text_bytes("c"), 32));
  p.a->reload();  // the pending commit survives a restart
  must(p.a->group->merge_pending_commit(p.a->store));
  // The secret exported while the commit was pending matches the merged epoch's secret, even with
  // a reload in between.
  EXPECT_EQ(hex(must(p.a->group->export_secret("l", text_bytes("c"), 32)).view()), hex(pending.view()));
  p.b->process(out.commit);
  expect_agree(*p.a, *p.b);
}

TEST(Group, ReplacedPendingCommitIsNotMistakenForOurs) {
  Pair p;
  auto first = p.a->commit({});
  auto second = p.a->commit({});  // replaces the first
  // The first commit coming back is ours but no longer pending: recognised, nothing merged.
  EXPECT_EQ(p.a->process(first.commit).kind, MessageKind::own_message);
  EXPECT_TRUE(p.a->group->has_pending_commit());
  // Only the bytes of the commit still pending are treated as our own commit and merged.
  EXPECT_EQ(p.a->process(second.commit).kind, MessageKind::own_commit);
  p.b->process(second.commit);
  expect_agree(*p.a, *p.b);
}

TEST(Group, OtherMembersCommitWinsOverOurPendingOne) {
  Pair p;
  p.a->commit({});
  auto theirs = p.b->commit({});
  // B's commit reaches A before A's pending commit is merged, so A takes B's epoch and drops its
  // own pending commit.
  p.a->process(theirs.commit);
  EXPECT_FALSE(p.a->group->has_pending_commit());
  p.b->process(theirs.commit);
  expect_agree(*p.a, *p.b);
}

TEST(Group, ProposalsByReferenceAndTheApplicationDataRule) {
  Pair p;
  auto c = std::make_unique<Client>("carol", 3);
  auto prop = must(p.b->group->propose(group::ProposeAdd{c->key_package(), kNow}, *p.b->signer, p.b->rng, p.b->store));
  auto upd = must(p.b->group->propose(group::ProposeUpdate{}, *p.b->signer, p.b->rng, p.b->store));
  EXPECT_EQ(p.a->process(prop).kind, MessageKind::proposal);
  EXPECT_EQ(p.a->process(upd).kind, MessageKind::proposal);
  // B sees its own proposal come back as own_message, not as a proposal.
  EXPECT_EQ(p.b->process(prop).kind, MessageKind::own_message);

  // Uncovered proposals block application data, with a code of its own (RFC 9420 §12.4).
  auto refused = p.a->group->encrypt(text_bytes("x"), {}, *p.a->signer, p.a->rng, p.a->store);
  ASSERT_FALSE(refused);
  // A holds B's two proposals, not yet covered by any commit, so encrypt fails with
  // ProposalsPending.
  EXPECT_EQ(refused.error().code, Errc::ProposalsPending);

  p.a->reload();  // the proposal store survives a restart
  EXPECT_EQ(p.a->group->pending_proposals(), 2U);
  // A commit with no explicit proposals still takes in both stored proposals, by reference.
  auto out = p.a->commit({});
  auto staged = p.b->process(out.commit);
  EXPECT_EQ(staged.commit->proposals().size(), 2U);
  EXPECT_TRUE(staged.commit->proposals()[0].by_reference);
  must(p.a->group->merge_pending_commit(p.a->store));
  c->join(*out.welcome);
  expect_agree(*p.a, *p.b);
  expect_agree(*p.a, *c);
  EXPECT_EQ(p.a->group->pending_proposals(), 0U);  // cleared with the epoch
  EXPECT_EQ(c->process(p.b->encrypt("b updated")).application_data, text_bytes("b updated"));
}

TEST(Group, StorageFailureLeavesStateUntouched) {
  Pair p;
  auto message = p.a->encrypt("one");
  auto staged = must(p.b->group->stage(message));
  // A nonzero fail_at makes a later storage write fail, and 0 turns failure back off; both tests
  // rely on this.
  p.b->sql.fail_at(1);
  EXPECT_EQ(p.b->group->merge(staged, p.b->store).error().code, Errc::StorageError);
  p.b->sql.fail_at(0);
  // Neither memory nor storage moved: the same message still opens once.
  must(p.b->group->merge(staged, p.b->store));
  // The successful merge consumed the message's key, so staging the same bytes again fails.
  EXPECT_FALSE(p.b->group->stage(message));  // consumed now

  // A commit whose write fails every time leaves the group at its epoch, in memory and stored.
  auto out = p.a->commit({});
  auto commit_stage = must(p.b->group->stage(out.commit));
  // Failure is injected at points 1 to 4 in turn. Every failed merge must leave epoch 1 both in
  // memory and in storage. The loop ends at the first n where the merge succeeds.
  for (std::uint64_t n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    p.b->sql.fail_at(n);
    auto merged = p.b->group->merge(commit_stage, p.b->store);
    p.b->sql.fail_at(0);
    if (merged) break;
    EXPECT_EQ(p.b->group->epoch(), 1U);
    auto reloaded = must(group::Group::load(p.b->store, kGroup));
    EXPECT_EQ(reloaded->epoch(), 1U);
  }
}

}  // namespace
}  // namespace mls::test
