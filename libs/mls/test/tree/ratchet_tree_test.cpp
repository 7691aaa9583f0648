// The public ratchet tree: filtered direct paths (RFC 9420 §4.1.2 example), where adds land,
// what removes blank and truncate, the wire form's shape checks, and cached hashes that follow
// every change.

#include "mls/tree/ratchet_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "mls/codec/codec.h"
#include "tree/tree_fixture.h"

namespace mls::tree {
namespace {

using messages::Node;

// Tree operations look only at presence and unmerged leaves, so any leaf content will do.
LeafNode dummy_leaf(std::uint8_t n) {
  LeafNode leaf;
  leaf.encryption_key = Bytes(32, n);
  leaf.signature_key = Bytes(32, static_cast<std::uint8_t>(n + 100));
  leaf.credential = messages::Credential{messages::BasicCredential{Bytes{n}}};
  return leaf;
}

Node parent_with_key(std::uint8_t n) { return Node{ParentNode{Bytes(32, n), {}, {}}}; }

std::vector<std::uint32_t> values(const std::vector<NodeIndex>& nodes) {
  std::vector<std::uint32_t> out;
  for (const auto n : nodes) out.push_back(n.value);
  return out;
}

// RFC 9420 §4.1.2, the tree with members A, B, E, F, G and blank parents U, V, Z.
TEST(RatchetTree, FilteredDirectPathsOfTheRfcExample) {
  messages::RatchetTree wire;
  const std::vector<std::uint32_t> filled = {0, 1, 2, 7, 8, 9, 10, 11, 12};  // A T B W E X F Y G
  for (std::uint32_t i = 0; i < 13; ++i) {
    const auto n = static_cast<std::uint8_t>(i);
    if (std::find(filled.begin(), filled.end(), i) == filled.end()) {
      wire.nodes.emplace_back();
    } else if (i % 2 == 0) {
      wire.nodes.emplace_back(Node{dummy_leaf(n)});
    } else {
      wire.nodes.emplace_back(parent_with_key(n));
    }
  }
  auto tree = RatchetTree::from_wire(wire);
  ASSERT_TRUE(tree) << tree.error().message();
  EXPECT_EQ(tree->leaf_count().value, 8U);
  EXPECT_EQ(values(tree->filtered_direct_path(LeafIndex{0})), (std::vector<std::uint32_t>{1, 7}));   // A: T, W
  EXPECT_EQ(values(tree->filtered_direct_path(LeafIndex{1})), (std::vector<std::uint32_t>{1, 7}));   // B: T, W
  EXPECT_EQ(values(tree->filtered_direct_path(LeafIndex{4})), (std::vector<std::uint32_t>{9, 11, 7}));  // E
  EXPECT_EQ(values(tree->filtered_direct_path(LeafIndex{5})), (std::vector<std::uint32_t>{9, 11, 7}));  // F
  EXPECT_EQ(values(tree->filtered_direct_path(LeafIndex{6})), (std::vector<std::uint32_t>{11, 7}));  // G: Y, W
  const auto steps = tree->filtered_path_steps(LeafIndex{6});
  EXPECT_EQ(steps[0].copath_child.value, 9U);
  EXPECT_EQ(steps[1].copath_child.value, 3U);
  // The wire form drops the trailing blanks again.
  EXPECT_EQ(tree->to_wire(), wire);
}

TEST(RatchetTree, AddsTakeTheLeftmostBlankLeafOrGrowTheTree) {
  RatchetTree tree;
  for (std::uint8_t i = 0; i < 5; ++i) EXPECT_EQ(tree.add_leaf(dummy_leaf(i))->value, i);
  EXPECT_EQ(tree.leaf_count().value, 8U);
  ASSERT_TRUE(tree.remove_leaf(LeafIndex{1}));
  ASSERT_TRUE(tree.remove_leaf(LeafIndex{3}));
  EXPECT_EQ(tree.add_leaf(dummy_leaf(10))->value, 1U);
  EXPECT_EQ(tree.add_leaf(dummy_leaf(11))->value, 3U);
  EXPECT_EQ(tree.add_leaf(dummy_leaf(12))->value, 5U);
  EXPECT_EQ(tree.leaf_count().value, 8U);

  // A new leaf becomes unmerged at the non-blank parents above it, and only there.
  RatchetTree small;
  for (std::uint8_t i = 0; i < 3; ++i) ASSERT_TRUE(small.add_leaf(dummy_leaf(i)));
  const std::vector<Bytes> keys = {Bytes(32, 70), Bytes(32, 71)};
  ASSERT_TRUE(small.merge_path(LeafIndex{0}, dummy_leaf(20), keys, {Bytes(32, 1), {Bytes(32, 2), {}}}));
  ASSERT_TRUE(small.add_leaf(dummy_leaf(3)));
  EXPECT_EQ(small.parent_node(NodeIndex{3})->unmerged_leaves, (std::vector<std::uint32_t>{3}));
  EXPECT_TRUE(small.parent_node(NodeIndex{1})->unmerged_leaves.empty());
  EXPECT_TRUE(small.is_blank(NodeIndex{5}));
  EXPECT_EQ(values(small.resolution(NodeIndex{3})), (std::vector<std::uint32_t>{3, 6}));
  const LeafIndex added[] = {LeafIndex{3}};
  EXPECT_EQ(values(small.resolution(NodeIndex{3}, added)), (std::vector<std::uint32_t>{3}));
  EXPECT_EQ(values(small.resolution(NodeIndex{5}, added)), (std::vector<std::uint32_t>{4}));
}

TEST(RatchetTree, RemovesBlankThePathAndTruncate) {
  RatchetTree tree;
  for (std::uint8_t i = 0; i < 5; ++i) ASSERT_TRUE(tree.add_leaf(dummy_leaf(i)));
  const std::vector<Bytes> keys = {Bytes(32, 70), Bytes(32, 71), Bytes(32, 72)};
  ASSERT_TRUE(tree.merge_path(LeafIndex{2}, dummy_leaf(22), keys, {Bytes(32, 1), {Bytes(32, 2), Bytes(32, 3), {}}}));
  ASSERT_FALSE(tree.is_blank(NodeIndex{5}));
  ASSERT_FALSE(tree.is_blank(NodeIndex{3}));

  // Removing leaf 3 blanks its whole direct path; the tree keeps 8 leaves while leaf 4 lives.
  ASSERT_TRUE(tree.remove_leaf(LeafIndex{3}));
  EXPECT_TRUE(tree.is_blank(NodeIndex{5}));
  EXPECT_TRUE(tree.is_blank(NodeIndex{3}));
  EXPECT_TRUE(tree.is_blank(NodeIndex{7}));
  EXPECT_EQ(tree.leaf_count().value, 8U);
  // Then the right half is empty: four leaves remain.
  ASSERT_TRUE(tree.remove_leaf(LeafIndex{4}));
  EXPECT_EQ(tree.leaf_count().value, 4U);
  EXPECT_EQ(tree.to_wire().nodes.size(), 5U);  // leaves 0..2 and the nodes between
  ASSERT_TRUE(tree.remove_leaf(LeafIndex{2}));
  EXPECT_EQ(tree.leaf_count().value, 2U);
  ASSERT_TRUE(tree.remove_leaf(LeafIndex{1}));
  EXPECT_EQ(tree.leaf_count().value, 1U);

  EXPECT_EQ(tree.remove_leaf(LeafIndex{1}), Result<void>(fail(Errc::ProtocolError, "leaf 1 is blank")));
  EXPECT_EQ(tree.remove_leaf(LeafIndex{9}), Result<void>(fail(Errc::ProtocolError, "leaf 9 is blank")));
  EXPECT_EQ(tree.update_leaf(LeafIndex{4}, dummy_leaf(4)), Result<void>(fail(Errc::ProtocolError, "leaf 4 is blank")));
}

TEST(RatchetTree, WireFormShapeChecks) {
  const Node leaf{dummy_leaf(1)};
  const Node parent = parent_with_key(2);
  struct Row {
    const char* name;
    std::vector<std::optional<Node>> nodes;
    std::string want;
  };
  const Row rows[] = {
      {"empty", {}, "the ratchet tree is empty"},
      {"even", {leaf, parent}, "the ratchet tree has an even number of nodes"},
      {"blank-last", {leaf, std::nullopt, std::nullopt}, "the last node of the ratchet tree is blank"},
      {"parent-at-leaf", {leaf, parent, parent}, "node 2 of the ratchet tree has the wrong type"},
      {"leaf-at-parent", {leaf, leaf, leaf}, "node 1 of the ratchet tree has the wrong type"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto tree = RatchetTree::from_wire({row.nodes});
    ASSERT_FALSE(tree);
    EXPECT_EQ(tree.error(), (Error{Errc::ProtocolError, row.want}));
  }
  // Three leaves decode into a tree of four; encode gives the same bytes back.
  auto tree = RatchetTree::from_wire({{leaf, std::nullopt, Node{dummy_leaf(2)}, std::nullopt, Node{dummy_leaf(3)}}});
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->leaf_count().value, 4U);
  EXPECT_EQ(tree->width(), 7U);
  auto bytes = tree->encode();
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*RatchetTree::decode(*bytes), *tree);
}

// Compares every cached tree hash and parent hash with a copy decoded afresh.
void expect_caches_fresh(const RatchetTree& tree, const std::string& step) {
  SCOPED_TRACE(step);
  auto fresh = RatchetTree::decode(*tree.encode());
  ASSERT_TRUE(fresh);
  for (std::uint32_t i = 0; i < tree.width(); ++i) {
    const NodeIndex n{i};
    EXPECT_EQ(tree.tree_hash(n), fresh->tree_hash(n)) << "tree hash of node " << i;
    if (tree.parent_node(n) == nullptr) continue;
    for (const auto child : {*left(n), *right(n)}) {
      EXPECT_EQ(tree.parent_hash(n, child), fresh->parent_hash(n, child)) << "parent hash of node " << i;
    }
  }
}

TEST(RatchetTree, CachedHashesFollowEveryChange) {
  test::TreeGroup group(1);
  group.commit(LeafIndex{0}, {2, 3, 4, 5});
  group.commit(LeafIndex{3});
  RatchetTree tree = group.tree();
  expect_caches_fresh(tree, "start");  // fills every cache

  auto joiner = test::make_member(9, group.rng());
  ASSERT_TRUE(tree.add_leaf(joiner.bundle.key_package.leaf_node));
  expect_caches_fresh(tree, "add");
  ASSERT_TRUE(tree.update_leaf(LeafIndex{1}, joiner.bundle.key_package.leaf_node));
  expect_caches_fresh(tree, "update");
  ASSERT_TRUE(tree.remove_leaf(LeafIndex{2}));
  expect_caches_fresh(tree, "remove");
  ASSERT_TRUE(tree.remove_leaf(LeafIndex{4}));
  ASSERT_TRUE(tree.remove_leaf(LeafIndex{5}));
  expect_caches_fresh(tree, "truncate");
  auto created = create_update_path(tree, LeafIndex{3}, group.member(3).signer, group.provisional(), {}, group.rng());
  ASSERT_TRUE(created) << created.error().message();
  expect_caches_fresh(tree, "path");
  EXPECT_TRUE(tree.verify_parent_hashes());
}

}  // namespace
}  // namespace mls::tree
