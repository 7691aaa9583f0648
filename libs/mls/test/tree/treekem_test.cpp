// TreeKEM through a group's life: commits with adds (new members left out of the encryptions and
// given their Welcome path secret), add-only commits (unmerged leaves decrypting with their leaf
// key), removes with truncation; and received paths that break one rule each.

#include "tree/treekem.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tree/leaf_node.h"
#include "tree/tree_fixture.h"

namespace mls::tree {
namespace {

using test::TreeGroup;

TEST(TreeKem, MembersAgreeThroughAddsRemovesAndPaths) {
  TreeGroup group(1);
  EXPECT_EQ(group.commit(LeafIndex{0}, {2, 3}), (std::vector<LeafIndex>{{1}, {2}}));
  EXPECT_EQ(group.commit(LeafIndex{1}, {4, 5}), (std::vector<LeafIndex>{{3}, {4}}));
  // Leaf 5 joins without a path: it holds only its leaf key and sits unmerged above it.
  EXPECT_EQ(group.add_without_path({6}), (std::vector<LeafIndex>{{5}}));
  ASSERT_NE(group.tree().parent_node(NodeIndex{7}), nullptr);
  EXPECT_EQ(group.tree().parent_node(NodeIndex{7})->unmerged_leaves, (std::vector<std::uint32_t>{5}));
  // A commit from the left half reaches it through its leaf key.
  group.commit(LeafIndex{2});
  EXPECT_TRUE(group.tree().parent_node(NodeIndex{7})->unmerged_leaves.empty());
  // Removing leaves 1 and 3, a new member takes leaf 1, the leftmost blank.
  EXPECT_EQ(group.commit(LeafIndex{4}, {7}, {LeafIndex{1}, LeafIndex{3}}), (std::vector<LeafIndex>{{1}}));
  EXPECT_EQ(group.tree().leaf_count().value, 8U);
  // Removing the right half shrinks the tree to four leaves.
  group.commit(LeafIndex{0}, {}, {LeafIndex{4}, LeafIndex{5}});
  EXPECT_EQ(group.tree().leaf_count().value, 4U);
  group.commit(LeafIndex{2});
}

TEST(TreeKem, AddedMembersAreLeftOutOfThePathEncryptions) {
  TreeGroup group(1);
  group.commit(LeafIndex{0}, {2});
  const auto added = group.commit(LeafIndex{0}, {3, 4});
  ASSERT_EQ(added, (std::vector<LeafIndex>{{2}, {3}}));
  // Leaf 0's filtered path is node 1 (copath leaf 1) and the root 3, whose copath child holds
  // only the two new members: the root is on the path, with no ciphertext, and the joiners get
  // its secret from the Welcome.
  const auto& path = group.last_path().update_path;
  ASSERT_EQ(path.nodes.size(), 2U);
  EXPECT_EQ(path.nodes[0].encrypted_path_secret.size(), 1U);
  EXPECT_TRUE(path.nodes[1].encrypted_path_secret.empty());
  EXPECT_NE(group.private_keys(2).private_key(NodeIndex{3}), nullptr);
  EXPECT_NE(group.private_keys(3).private_key(NodeIndex{3}), nullptr);
  EXPECT_EQ(group.private_keys(2).private_key(NodeIndex{1}), nullptr);
  // A leaf that shares no node with the path gets no secret.
  EXPECT_FALSE(group.last_path().path_secret_for(LeafIndex{0}));
}

TEST(TreeKem, PrivateStateMustMatchTheTree) {
  TreeGroup group(1);
  group.commit(LeafIndex{0}, {2, 3});
  TreeKemPrivate keys = group.private_keys(1);
  // A key for a node off the member's path.
  TreeKemPrivate off_path = keys;
  off_path.set_private_key(NodeIndex{4}, *group.private_keys(2).private_key(NodeIndex{4}));
  EXPECT_EQ(off_path.consistent(group.tree()),
            Result<void>(fail(Errc::ProtocolError, "a private key is held for node 4, which is not on the path")));
  // A key that is not the node's.
  TreeKemPrivate wrong = keys;
  wrong.set_private_key(NodeIndex{1}, crypto::Secret(Bytes(32, 5)));
  EXPECT_EQ(wrong.consistent(group.tree()),
            Result<void>(fail(Errc::ProtocolError, "the private key of node 1 does not match the tree")));
  // A Welcome path secret that does not belong to the tree.
  TreeKemPrivate joiner(LeafIndex{2}, crypto::Secret(Bytes(32, 1)));
  EXPECT_EQ(joiner.implant(group.tree(), LeafIndex{0}, Bytes(32, 9)),
            Result<void>(fail(Errc::ProtocolError, "the key derived for node 3 does not match the tree's public key")));
  EXPECT_EQ(joiner.keys().size(), 1U) << "nothing kept from a refused secret";
}

struct BadPath {
  const char* name;
  std::function<void(messages::UpdatePath&, messages::GroupContext&, const test::Member&, const RatchetTree&)> change;
  Errc code;
  std::string detail;  // the start of the error's detail
};

void resign_leaf(messages::UpdatePath& path, const test::Member& m, const messages::GroupContext& c) {
  ASSERT_TRUE(sign_leaf_node(path.leaf_node, m.signer, c.group_id, LeafIndex{0}));
}

TEST(TreeKem, RefusedPathsLeaveTreeAndKeysUnchanged) {
  TreeGroup group(1);
  group.commit(LeafIndex{0}, {2, 3, 4});
  // Leaf 0 builds a path for a commit without proposals; leaf 1 receives it.
  RatchetTree committed = group.tree();
  auto created = create_update_path(committed, LeafIndex{0}, group.member(0).signer, group.provisional(), {},
                                    group.rng());
  ASSERT_TRUE(created);

  const BadPath rows[] = {
      {"leaf-signature", [](auto& p, auto&, auto&, auto&) { p.leaf_node.signature[5] ^= 1; },
       Errc::InvalidSignature, "leaf node signature is not valid"},
      {"leaf-source",
       [](auto& p, auto& c, auto& m, auto&) {
         p.leaf_node.leaf_node_source = messages::UpdateSource{};
         resign_leaf(p, m, c);
       },
       Errc::ProtocolError, "leaf node source is update, expected commit"},
      {"leaf-parent-hash",
       [](auto& p, auto& c, auto& m, auto&) {
         std::get<messages::CommitSource>(p.leaf_node.leaf_node_source).parent_hash[0] ^= 1;
         resign_leaf(p, m, c);
       },
       Errc::ProtocolError, "the parent hash in the committer's leaf node is not the one its path gives"},
      {"node-key-swapped", [](auto& p, auto&, auto&, auto&) { std::swap(p.nodes[0].encryption_key, p.nodes[1].encryption_key); },
       Errc::ProtocolError, "the parent hash in the committer's leaf node is not the one its path gives"},
      {"leaf-key-unchanged",
       [](auto& p, auto& c, auto& m, auto& t) {
         p.leaf_node.encryption_key = t.leaf_node(LeafIndex{0})->encryption_key;
         resign_leaf(p, m, c);
       },
       Errc::ProtocolError, "leaf node encryption key is already in the tree at node 0"},
      {"node-key-in-tree",
       [](auto& p, auto&, auto&, auto& t) { p.nodes[0].encryption_key = t.leaf_node(LeafIndex{3})->encryption_key; },
       Errc::ProtocolError, "the public key of update path node 0 is already in use"},
      {"missing-ciphertext", [](auto& p, auto&, auto&, auto&) { p.nodes[1].encrypted_path_secret.pop_back(); },
       Errc::ProtocolError, "the update path has 1 ciphertexts for node 3, its copath resolution has 2 nodes"},
      {"extra-node", [](auto& p, auto&, auto&, auto&) { p.nodes.push_back(p.nodes.back()); }, Errc::ProtocolError,
       "the update path has 3 nodes, the filtered direct path of leaf 0 has 2"},
      {"ciphertext-flipped",
       [](auto& p, auto&, auto&, auto&) {
         auto& sealed = p.nodes[0].encrypted_path_secret[0];
         Bytes ciphertext(sealed.ciphertext().begin(), sealed.ciphertext().end());
         ciphertext[0] ^= 1;
         sealed = messages::HPKECiphertext(sealed.kem_output(), ciphertext);
       },
       Errc::CryptoError, "the path secret cannot be decrypted"},
      {"other-epoch", [](auto&, auto& c, auto&, auto&) { c.epoch += 1; }, Errc::CryptoError,
       "the path secret cannot be decrypted"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    messages::UpdatePath path = created->update_path;
    messages::GroupContext context = group.provisional();
    row.change(path, context, group.member(0), group.tree());
    RatchetTree tree = group.tree();
    TreeKemPrivate keys = group.private_keys(1);
    const auto before = tree.root_tree_hash();
    auto applied = apply_update_path(tree, keys, LeafIndex{0}, path, context, {});
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().code, row.code) << applied.error().message();
    EXPECT_EQ(applied.error().detail.substr(0, row.detail.size()), row.detail) << applied.error().detail;
    EXPECT_EQ(tree, group.tree());
    EXPECT_EQ(tree.root_tree_hash(), before);
    EXPECT_TRUE(keys.consistent(group.tree()));
    EXPECT_EQ(keys.keys().size(), group.private_keys(1).keys().size());
  }
  // The unchanged path still applies.
  RatchetTree tree = group.tree();
  TreeKemPrivate keys = group.private_keys(1);
  auto applied = apply_update_path(tree, keys, LeafIndex{0}, created->update_path, group.provisional(), {});
  ASSERT_TRUE(applied) << applied.error().message();
  EXPECT_TRUE(applied->commit_secret == created->commit_secret);
}

}  // namespace
}  // namespace mls::tree
