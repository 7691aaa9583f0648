// Joining: key package use and deletion, the stored-state refusals, rejoin over a removed state,
// and refusals of damaged welcomes.

#include <gtest/gtest.h>

#include "group/group_fixture.h"
#include <functional>

#include "mls/codec/codec.h"
#include "crypto/labeled.h"
#include "mls/messages/mls_message.h"

namespace mls::test {
namespace {

using group::JoinMode;
using tree::LeafIndex;

// The group id shared by every test in this file.
const Bytes kGroup = text_bytes("join-group");

TEST(GroupJoin, KeyPackageIsDeletedWithTheJoinAndAStoredGroupRefusesAFirstJoin) {
  Client a("alice", 21), b("bob", 22);
  a.create(kGroup);
  auto kp = b.key_package();
  auto out = a.commit({.adds = {kp}});
  // The reference is kept so the key package can be looked up in B's store before and after the
  // join.
  const Bytes ref = must(keys::key_package_ref(kp));

  // A storage failure in the join's write leaves the key package and no group.
  auto staged = must(group::Group::stage_welcome(*out.welcome, {}, JoinMode::first_join, b.store));
  // With this write failing, the join leaves both the key package and the missing group as they
  // were.
  b.sql.fail_at(3);
  EXPECT_FALSE(group::Group::join(staged, b.store));
  b.sql.fail_at(0);
  EXPECT_TRUE(must(b.store.key_package(ref)).has_value());
  EXPECT_FALSE(must(b.store.has_group(kGroup)));

  b.join(*out.welcome);
  EXPECT_FALSE(must(b.store.key_package(ref)).has_value());
  // The same welcome again: the key package is gone.
  EXPECT_FALSE(group::Group::stage_welcome(*out.welcome, {}, JoinMode::first_join, b.store));

  // A second welcome to a group B already holds: refused with the library's text.
  auto again = a.commit({.adds = {b.key_package()}});
  // The key package here is new, so the refusal comes only from B already storing this group.
  auto refused = group::Group::stage_welcome(*again.welcome, {}, JoinMode::first_join, b.store);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, Errc::GroupExists);
  EXPECT_EQ(refused.error().message(), "A group with this [`GroupId`] already exists.");
}

TEST(GroupJoin, RejoinReplacesOnlyARemovedState) {
  Client a("alice", 23), b("bob", 24);
  a.create(kGroup);
  auto add = a.commit({.adds = {b.key_package()}});
  a.process(add.commit);
  b.join(*add.welcome);

  // Still active: a rejoin stages but does not replace.
  auto kp = b.key_package();
  auto rm = a.commit({.removes = {b.group->own_leaf()}});
  a.process(rm.commit);
  auto back = a.commit({.adds = {kp}});
  a.process(back.commit);

  // B has not yet processed its removal, so staging succeeds but reports the stored state as
  // operational, and join then refuses with GroupExists.
  auto staged_active = must(group::Group::stage_welcome(*back.welcome, {}, JoinMode::rejoin_replacing_removed, b.store));
  EXPECT_EQ(staged_active.stored_state, group::GroupState::operational);
  EXPECT_EQ(group::Group::join(staged_active, b.store).error().code, Errc::GroupExists);

  b.process(rm.commit);  // now B knows it was removed
  EXPECT_EQ(b.group->state(), group::GroupState::inactive);
  // Even over an inactive state, only the rejoin mode may replace the stored group.
  EXPECT_EQ(group::Group::stage_welcome(*back.welcome, {}, JoinMode::first_join, b.store).error().code,
            Errc::GroupExists);
  b.join(*back.welcome, JoinMode::rejoin_replacing_removed);
  EXPECT_EQ(b.group->state(), group::GroupState::operational);
  EXPECT_EQ(b.group->epoch(), a.group->epoch());
  EXPECT_EQ(a.process(b.encrypt("back again")).application_data, text_bytes("back again"));
  b.reload();
  EXPECT_EQ(hex(b.group->epoch_authenticator()), hex(a.group->epoch_authenticator()));
}

TEST(GroupJoin, LastResortKeyPackageIsKept) {
  Client a("alice", 25), b("bob", 26);
  a.create(kGroup);
  auto bundle = must(keys::create_key_package(text_bytes("bob"), *b.signer, keys::default_lifetime(kNow), b.rng));
  bundle.key_package.extensions.push_back(
      messages::Extension{static_cast<messages::ExtensionType>(storage::kLastResortExtension), {}});
  // Re-sign the package with its new extension.
  auto tbs = must(messages::key_package_tbs(bundle.key_package));
  // The signature must cover the added extension, or the package would no longer verify.
  bundle.key_package.signature = must(crypto::sign_with_label(*b.signer, "KeyPackageTBS", tbs));
  const Bytes ref = must(b.store.store_key_package(bundle));
  auto out = a.commit({.adds = {bundle.key_package}});
  b.join(*out.welcome);
  // Because of the last-resort extension, joining does not delete this key package.
  EXPECT_TRUE(must(b.store.key_package(ref)).has_value());
}

TEST(GroupJoin, DamagedWelcomesAreRefused) {
  Client a("alice", 27), b("bob", 28);
  a.create(kGroup);
  auto out = a.commit({.adds = {b.key_package()}});
  auto welcome_msg = must(messages::decode_mls_message(*out.welcome));
  const auto& welcome = std::get<messages::Welcome>(welcome_msg.content);

  struct Row {
    const char* name;
    std::function<void(messages::Welcome&)> change;
  };
  const Row rows[] = {
      {"group info byte", [](messages::Welcome& w) { w.encrypted_group_info[5] ^= 1; }},
      {"group secrets byte",
       [](messages::Welcome& w) {
         // The encrypted group secrets are rebuilt from their KEM output and a copy of the
         // ciphertext with one byte flipped.
         auto& secrets = w.secrets[0].encrypted_group_secrets;
         Bytes ciphertext(secrets.ciphertext().begin(), secrets.ciphertext().end());
         ciphertext[0] ^= 1;
         secrets = messages::HPKECiphertext(secrets.kem_output(), ciphertext);
       }},
      {"unknown key package", [](messages::Welcome& w) { w.secrets[0].new_member[0] ^= 1; }},
      {"other suite", [](messages::Welcome& w) { w.cipher_suite = messages::CipherSuite::MLS_128_DHKEMP256_AES128GCM_SHA256_P256; }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    messages::Welcome changed = welcome;
    row.change(changed);
    auto bytes = must(codec::encode(messages::MLSMessage{changed}));
    // Each damaged copy must be refused at staging, before anything is joined or consumed.
    EXPECT_FALSE(group::Group::stage_welcome(bytes, {}, JoinMode::first_join, b.store));
  }
  // A key package is not a welcome.
  auto kp_bytes = must(codec::encode(messages::MLSMessage{b.key_package()}));
  EXPECT_EQ(group::Group::stage_welcome(kp_bytes, {}, JoinMode::first_join, b.store).error().detail,
            "not a welcome message");
  // Nothing was consumed: the real welcome still joins.
  b.join(*out.welcome);
}

}  // namespace
}  // namespace mls::test
