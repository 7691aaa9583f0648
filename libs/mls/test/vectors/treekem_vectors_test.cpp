// RFC 9420 test vectors "treekem": private states built from the published path secrets match
// the tree; every published UpdatePath is processed by every other member (decrypted path secret,
// commit secret, tree hash after); and an UpdatePath of ours from each sender is processed by
// every other member to the same commit secret.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "crypto/vector_util.h"
#include "mls/codec/codec.h"
#include "mls/crypto/ed25519.h"
#include "mls/tree/ratchet_tree.h"
#include "tree/treekem.h"

namespace mls::tree {
namespace {

using test::hex_field;
using test::to_hex;

TEST(TreeKemVectors, Suite1Entries) {
  const auto entries = test::suite1_entries(test::load_vector_file("mls/treekem.json"));
  ASSERT_FALSE(entries.empty());
  // Randomness is used only to create our own update paths below.
  crypto::OsRandom rng;
  std::size_t run = 0;
  // Counts path processings by receiving members, whereas run counts entries. The final check
  // requires more processings than entries.
  std::size_t processed = 0;
  for (const auto& [index, v] : entries) {
    SCOPED_TRACE("entry " + std::to_string(index));
    auto tree = RatchetTree::decode(hex_field(v, "ratchet_tree"));
    ASSERT_TRUE(tree) << "field ratchet_tree: " << tree.error().message();

    // Only the published fields are set. The same context is given to every processing and to path
    // creation.
    messages::GroupContext context;
    context.cipher_suite = messages::CipherSuite::MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519;
    context.group_id = hex_field(v, "group_id");
    context.epoch = test::uint_field(v, "epoch");
    context.confirmed_transcript_hash = hex_field(v, "confirmed_transcript_hash");

    std::map<std::uint32_t, TreeKemPrivate> privates;
    std::map<std::uint32_t, crypto::SigningKey> signers;
    for (const auto& lp : v.at("leaves_private")) {
      const auto leaf = static_cast<std::uint32_t>(test::uint_field(lp, "index"));
      SCOPED_TRACE("leaves_private " + std::to_string(leaf));
      // Each member's private state starts from its leaf's encryption key, and the published path
      // secrets are then placed at their nodes.
      TreeKemPrivate priv(LeafIndex{leaf}, crypto::Secret(hex_field(lp, "encryption_priv")));
      for (const auto& ps : lp.at("path_secrets")) {
        const NodeIndex node{static_cast<std::uint32_t>(test::uint_field(ps, "node"))};
        ASSERT_TRUE(priv.set_path_secret(node, hex_field(ps, "path_secret")));
      }
      // Before any path is applied, the private keys must match the public keys in the published
      // tree.
      auto consistent = priv.consistent(*tree);
      ASSERT_TRUE(consistent) << "field leaves_private: " << consistent.error().message();
      privates.emplace(leaf, std::move(priv));
      // The signing key is built from the published seed and is used only to sign our own path
      // from this sender.
      auto signer = crypto::SigningKey::from_seed(hex_field(lp, "signature_priv"));
      ASSERT_TRUE(signer);
      signers.emplace(leaf, *signer);
    }

    for (const auto& up : v.at("update_paths")) {
      const LeafIndex sender{static_cast<std::uint32_t>(test::uint_field(up, "sender"))};
      SCOPED_TRACE("update path of sender " + std::to_string(sender.value));
      auto path = codec::decode<messages::UpdatePath>(hex_field(up, "update_path"));
      ASSERT_TRUE(path) << "field update_path";
      const auto& secrets = up.at("path_secrets");
      const std::string commit_secret = up.at("commit_secret").get<std::string>();
      const std::string tree_hash_after = up.at("tree_hash_after").get<std::string>();

      // Every member with private state except the sender processes the path.
      for (const auto& [leaf, priv] : privates) {
        if (leaf == sender.value) continue;
        SCOPED_TRACE("processed by leaf " + std::to_string(leaf));
        // These copies give each receiver the unmodified tree and state. Otherwise the second
        // receiver would process the path against a tree already merged by the first.
        RatchetTree merged = *tree;
        TreeKemPrivate mine = priv;
        auto applied = apply_update_path(merged, mine, sender, *path, context, {});
        ASSERT_TRUE(applied) << applied.error().message();
        EXPECT_EQ(to_hex(applied->commit_secret.view()), commit_secret) << "field commit_secret";
        EXPECT_EQ(to_hex(*merged.root_tree_hash()), tree_hash_after) << "field tree_hash_after";
        // The provisional context must carry the same tree hash as the merged tree.
        EXPECT_EQ(to_hex(applied->provisional_context.tree_hash), tree_hash_after) << "provisional tree hash";
        // The decrypted path secret is the published one: its key pair sits at the lowest
        // common ancestor.
        auto expected = node_key_pair(test::from_hex(secrets.at(leaf).get<std::string>()));
        ASSERT_TRUE(expected);
        // For example, leaves 0 and 1 sit at nodes 0 and 2, and their common ancestor is node 1.
        const Secret* held = mine.private_key(common_ancestor(LeafIndex{leaf}.node(), sender.node()));
        ASSERT_NE(held, nullptr) << "field path_secrets";
        EXPECT_TRUE(*held == expected->private_key) << "field path_secrets";
        // After the merge, every private key the receiver holds must still match the updated tree.
        EXPECT_TRUE(mine.consistent(merged)) << "private state after the path";
        ++processed;
      }

      // Our path starts from the same unmodified tree and is signed with the sender's published
      // key, so it is a valid commit from that leaf.
      RatchetTree ours = *tree;
      auto created = create_update_path(ours, sender, signers.at(sender.value), context, {}, rng);
      ASSERT_TRUE(created) << "create: " << created.error().message();
      EXPECT_TRUE(created->private_keys.consistent(ours)) << "committer's private state";
      // The new parent hashes must chain correctly from the sender's leaf to the root.
      EXPECT_TRUE(ours.verify_parent_hashes()) << "parent hashes after our path";
      for (const auto& [leaf, priv] : privates) {
        if (leaf == sender.value) continue;
        SCOPED_TRACE("our path processed by leaf " + std::to_string(leaf));
        RatchetTree merged = *tree;
        TreeKemPrivate mine = priv;
        auto applied = apply_update_path(merged, mine, sender, created->update_path, context, {});
        ASSERT_TRUE(applied) << applied.error().message();
        // Secrets are compared with == rather than as hex. The new secret is random, so the
        // committer's own value is the only reference.
        EXPECT_TRUE(applied->commit_secret == created->commit_secret) << "new commit secret";
        // Each receiver's merged tree must equal the committer's tree exactly, not just match its
        // root hash.
        EXPECT_EQ(merged, ours) << "tree after our path";
      }
    }
    ++run;
  }
  EXPECT_GT(run, 0U);
  // Fails if no entry had any receiver other than its senders.
  EXPECT_GT(processed, run);
}

}  // namespace
}  // namespace mls::tree
