// The joiner's tree validation and leaf validation in a group: one broken rule per row, each
// refused with its own text. The group behind the rows: leaves 0..2 joined through a commit
// with a path by leaf 0, leaf 3 added afterwards without a path (unmerged at the root).

#include "tree/validation.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "mls/codec/codec.h"
#include "messages/extensions.h"
#include "tree/leaf_node.h"
#include "tree/tree_fixture.h"

namespace mls::tree {
namespace {

using messages::GroupContext;
using messages::Node;

// Each test starts from the group below, and wire_ holds its tree in wire form so that a row can
// edit any node and decode the result again.
class TreeValidation : public ::testing::Test {
 protected:
  void SetUp() override {
    // Leaf 0 commits, adding the members seeded 2 and 3 at leaves 1 and 2. Its path fills nodes 1
    // and 3 and leaves node 5 blank.
    group_.commit(LeafIndex{0}, {2, 3});
    // Leaf 3 joins without a path, so it is listed as unmerged only at root 3, because node 5 is
    // blank.
    group_.add_without_path({4});
    wire_ = group_.tree().to_wire();
  }

  [[nodiscard]] GroupContext context_for(const RatchetTree& tree) const {
    GroupContext c = group_.provisional();
    // The context carries the tree's own root hash, so the hash check passes and later rules are
    // reached.
    c.tree_hash = *tree.root_tree_hash();
    return c;
  }

  LeafNode& leaf(messages::RatchetTree& wire, std::uint32_t l) {
    // Leaf l sits at node 2*l, and std::get throws if that node is not a leaf.
    return std::get<LeafNode>(wire.nodes[2 * l]->content);
  }
  ParentNode& parent(messages::RatchetTree& wire, std::uint32_t n) {
    return std::get<ParentNode>(wire.nodes[n]->content);
  }
  // Re-signs leaf 3 (a key_package leaf: no group context in its signature) with `signer`.
  void resign_leaf3(messages::RatchetTree& wire, const crypto::SigningKey& signer) {
    ASSERT_TRUE(sign_leaf_node(leaf(wire, 3), signer, {}, LeafIndex{3}));
  }

  test::TreeGroup group_{1};
  messages::RatchetTree wire_;
};

struct Row {
  const char* name;
  // Each row edits a copy of the wire tree, the context, or both.
  std::function<void(messages::RatchetTree&, GroupContext&)> change;
  Error want;
};

TEST_F(TreeValidation, EachRuleRefusesItsCase) {
  // The unchanged tree passes, so each row's error comes from its own edit.
  ASSERT_TRUE(validate_tree(group_.tree(), context_for(group_.tree())));
  ASSERT_EQ(parent(wire_, 3).unmerged_leaves, (std::vector<std::uint32_t>{3}));
  const auto& m3 = group_.member(3);
  const auto& m1 = group_.member(1);
  // Where an edit breaks more than one rule, the expected error shows which one is reported.
  // Flipping leaf 1's signature surfaces as the parent-hash failure at node 1. Changing the group
  // id fails leaf 0's commit-sourced signature, which is made over the group id.
  const Row rows[] = {
      {"tree-hash", [](auto&, auto& c) { c.tree_hash = Bytes(32, 7); },
       {Errc::ProtocolError, "the ratchet tree does not match the group's tree hash"}},
      {"parent-key-flipped", [&](auto& w, auto&) { parent(w, 1).encryption_key[0] ^= 1; },
       {Errc::ProtocolError, "parent node 1 is not parent-hash valid"}},
      {"parent-hash-field-flipped", [&](auto& w, auto&) { parent(w, 1).parent_hash[0] ^= 1; },
       {Errc::ProtocolError, "parent node 1 is not parent-hash valid"}},
      {"unmerged-dropped", [&](auto& w, auto&) { parent(w, 3).unmerged_leaves.clear(); },
       {Errc::ProtocolError, "parent node 3 is not parent-hash valid"}},
      {"unmerged-not-below", [&](auto& w, auto&) { parent(w, 1).unmerged_leaves = {3}; },
       {Errc::ProtocolError, "unmerged leaf 3 of parent node 1 is not a member below it"}},
      {"unmerged-out-of-order", [&](auto& w, auto&) { parent(w, 3).unmerged_leaves = {3, 2}; },
       {Errc::ProtocolError, "unmerged leaves of parent node 3 are not in increasing order"}},
      {"unmerged-missing-between",
       [&](auto& w, auto&) {
         // Node 5 lies between leaf 3 (node 6) and node 3. Made non-blank with no unmerged leaves,
         // it no longer lists leaf 3, which node 3 still records as unmerged.
         w.nodes[5] = Node{ParentNode{Bytes(32, 0xee), {}, {}}};
       },
       {Errc::ProtocolError, "unmerged leaf 3 of parent node 3 is missing from node 5"}},
      {"leaf-signature", [&](auto& w, auto&) { leaf(w, 3).signature[0] ^= 1; },
       {Errc::InvalidSignature, "leaf 3: leaf node signature is not valid"}},
      {"hashed-leaf-changed", [&](auto& w, auto&) { leaf(w, 1).signature[0] ^= 1; },
       {Errc::ProtocolError, "parent node 1 is not parent-hash valid"}},
      {"commit-leaf-other-group", [&](auto&, auto& c) { c.group_id.push_back('x'); },
       {Errc::InvalidSignature, "leaf 0: leaf node signature is not valid"}},
      {"suite-unlisted",
       [&](auto& w, auto&) {
         // Only the P256 suite is listed, not the group's suite, which the error reports as 1.
         leaf(w, 3).capabilities.cipher_suites = {messages::CipherSuite::MLS_128_DHKEMP256_AES128GCM_SHA256_P256};
         // Re-signing keeps the signature valid, so the capability rule is the one that trips.
         resign_leaf3(w, m3.signer);
       },
       {Errc::ProtocolError, "leaf 3: leaf node capabilities do not list cipher suite 1"}},
      {"required-extension",
       [&](auto&, auto& c) {
         messages::RequiredCapabilities required;
         // Extension type 10 is made required through the context, and leaf 0 is the one reported
         // as lacking it.
         required.extension_types = {static_cast<messages::ExtensionType>(0x000a)};
         c.extensions.push_back({messages::ExtensionType::required_capabilities, *codec::encode(required)});
       },
       {Errc::ProtocolError, "leaf 0: leaf node does not support the required extension 10"}},
      {"credential-type-unsupported",
       [&](auto& w, auto&) {
         leaf(w, 3).credential = messages::Credential{messages::X509Credential{}};
         // Leaf 3 lists X.509 itself, so the error falls on leaf 0, which does not support the
         // credential type now used in the group.
         leaf(w, 3).capabilities.credentials = {messages::CredentialType::basic, messages::CredentialType::x509};
         resign_leaf3(w, m3.signer);
       },
       {Errc::ProtocolError, "leaf 0: leaf node does not support credential type 2 used in the group"}},
      {"encryption-key-twice",
       [&](auto& w, auto&) {
         // Leaf 3 (node 6) reuses leaf 1's key, and the duplicate is reported at node 6, the
         // higher of the two nodes.
         leaf(w, 3).encryption_key = leaf(w, 1).encryption_key;
         resign_leaf3(w, m3.signer);
       },
       {Errc::ProtocolError, "the encryption key of node 6 appears twice in the tree"}},
      {"signature-key-twice",
       [&](auto& w, auto&) {
         leaf(w, 3).signature_key = m1.signer.public_key();
         // The leaf is signed with member 1's key, so the signature verifies and only the
         // duplicate signature key remains wrong.
         resign_leaf3(w, m1.signer);
       },
       {Errc::ProtocolError, "the signature key of leaf 3 appears twice in the tree"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    messages::RatchetTree wire = wire_;
    GroupContext context = group_.provisional();
    row.change(wire, context);
    // Every edit keeps the tree's shape valid, so decoding succeeds and any failure must come from
    // validate_tree.
    auto tree = RatchetTree::from_wire(wire);
    ASSERT_TRUE(tree);
    // The context follows the changed tree unless the row sets the tree hash itself.
    if (context.tree_hash.empty()) context.tree_hash = *tree->root_tree_hash();
    EXPECT_EQ(validate_tree(*tree, context), Result<void>(std::unexpected(row.want)));
  }
}

TEST_F(TreeValidation, LeafEnteringTheGroup) {
  const GroupContext context = context_for(group_.tree());
  auto newcomer = test::make_member(9, group_.rng());
  const LeafNode& fresh = newcomer.bundle.key_package.leaf_node;
  // Leaves 0 to 3 are taken, so leaf 4 is where the next add would land.
  const LeafIndex slot{4};
  // The unchanged key-package leaf passes; each case below changes one field and re-signs.
  EXPECT_TRUE(validate_leaf_node_in_group(fresh, messages::LeafNodeSource::key_package, context, group_.tree(), slot));

  struct Case {
    const char* name;
    std::function<void(LeafNode&)> change;
    const crypto::SigningKey* signer;
    std::string want;
  };
  const auto& m2 = group_.member(2);
  // Member 2's signature key is signed with member 2's own key, so only the reuse is wrong.
  const Case cases[] = {
      {"signature-key-of-member-2", [&](LeafNode& l) { l.signature_key = m2.signer.public_key(); }, &m2.signer,
       "leaf node signature key is already used by member 2"},
      {"encryption-key-of-a-parent",
       [&](LeafNode& l) { l.encryption_key = group_.tree().parent_node(NodeIndex{3})->encryption_key; },
       &newcomer.signer, "leaf node encryption key is already in the tree at node 3"},
      {"x509-not-supported-by-members",
       [&](LeafNode& l) {
         // The newcomer lists X.509 but member 0 does not, so the credential cannot enter the
         // group.
         l.credential = messages::Credential{messages::X509Credential{}};
         l.capabilities.credentials = {messages::CredentialType::basic, messages::CredentialType::x509};
       },
       &newcomer.signer, "leaf node credential type 2 is not supported by member 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LeafNode leaf = fresh;
    c.change(leaf);
    // Each leaf is signed with the case's key, an empty group id and the slot, as a key-package
    // leaf is, so the signature itself stays valid.
    ASSERT_TRUE(sign_leaf_node(leaf, *c.signer, {}, slot));
    EXPECT_EQ(validate_leaf_node_in_group(leaf, messages::LeafNodeSource::key_package, context, group_.tree(), slot),
              Result<void>(fail(Errc::ProtocolError, c.want)));
  }
  // A member replacing its own leaf may keep its signature key.
  auto update = make_update_leaf(*group_.tree().leaf_node(LeafIndex{2}), m2.signer, context.group_id, LeafIndex{2},
                                 group_.rng());
  ASSERT_TRUE(update);
  // Under the update source, the leaf may keep leaf 2's signature key. Checked at leaf 1, the same
  // leaf fails its signature check.
  EXPECT_TRUE(validate_leaf_node_in_group(update->leaf_node, messages::LeafNodeSource::update, context, group_.tree(),
                                          LeafIndex{2}));
  // The update leaf is bound to its leaf index.
  EXPECT_EQ(validate_leaf_node_in_group(update->leaf_node, messages::LeafNodeSource::update, context, group_.tree(),
                                        LeafIndex{1}),
            Result<void>(fail(Errc::InvalidSignature, "leaf node signature is not valid")));
}

}  // namespace
}  // namespace mls::tree
