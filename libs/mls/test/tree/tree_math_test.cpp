/*
 * Checks the tree index arithmetic. For each leaf count, the official vectors give the node width,
 * the root, and each node's left, right, parent and sibling, which are compared entry by entry.
 * Hand-picked cases then cover the direct paths, copaths and common ancestors of an eight-leaf
 * tree, and the extremes of the index space.
 */
#include "mls/tree/tree_math.h"

#include <gtest/gtest.h>

#include <string>

#include "crypto/vector_util.h"

namespace mls::tree {
namespace {

// Official vectors: n_nodes, root, and left/right/parent/sibling of every node.
TEST(TreeMathVectors, AllEntries) {
  const auto file = test::load_vector_file("mls/tree-math.json");
  // run shows the file held entries; an empty array would otherwise pass without checking
  // anything.
  std::size_t run = 0;
  for (std::size_t i = 0; i < file.size(); ++i) {
    const auto& v = file[i];
    const LeafCount n{v.at("n_leaves").get<std::uint32_t>()};
    SCOPED_TRACE("entry " + std::to_string(i) + " n_leaves " + std::to_string(n.value));
    // Asserted first because the node loop below runs up to node_width(n).
    ASSERT_EQ(node_width(n), v.at("n_nodes").get<std::uint32_t>()) << "field n_nodes";
    ASSERT_EQ(root(n).value, v.at("root").get<std::uint32_t>()) << "field root";
    // A fatal assertion inside this lambda returns only from the lambda, so a mismatch is reported
    // and the loop moves on. A JSON null means the relation does not exist, such as the left child
    // of a leaf or the parent of the root.
    auto check = [&](const char* field, std::uint32_t x, std::optional<NodeIndex> got) {
      const auto& want = v.at(field).at(x);
      if (want.is_null()) {
        ASSERT_FALSE(got.has_value()) << "field " << field << "[" << x << "]";
      } else {
        ASSERT_TRUE(got.has_value()) << "field " << field << "[" << x << "]";
        ASSERT_EQ(got->value, want.get<std::uint32_t>()) << "field " << field << "[" << x << "]";
      }
    };
    for (std::uint32_t x = 0; x < node_width(n); ++x) {
      const NodeIndex node{x};
      check("left", x, left(node));
      check("right", x, right(node));
      // parent and sibling take the leaf count because the root depends on it; left and right
      // depend only on the index.
      check("parent", x, parent(node, n));
      check("sibling", x, sibling(node, n));
    }
    ++run;
  }
  EXPECT_GT(run, 0U);
}

// Paths and common ancestors against the eight-leaf figure of RFC 9420 Appendix C.
TEST(TreeMath, PathsInEightLeafTree) {
  const LeafCount n{8};
  auto values = [](const std::vector<NodeIndex>& v) {
    std::vector<std::uint32_t> out;
    for (auto x : v) out.push_back(x.value);
    return out;
  };
  // Leaf 2 is node 4. It climbs through 5, 3 and 7, and its copath is the sibling at each step: 6,
  // 1 and 11.
  EXPECT_EQ(values(direct_path(NodeIndex{4}, n)), (std::vector<std::uint32_t>{5, 3, 7}));
  EXPECT_EQ(values(copath(NodeIndex{4}, n)), (std::vector<std::uint32_t>{6, 1, 11}));
  EXPECT_TRUE(direct_path(root(n), n).empty());
  EXPECT_TRUE(copath(root(n), n).empty());
  // An eight-leaf tree has nodes 0 to 14, so node 15 lies outside it.
  EXPECT_TRUE(direct_path(NodeIndex{15}, n).empty()) << "a node outside the tree has no path";

  struct Row {
    std::uint32_t x, y, want;
  };
  // The rows include a node paired with itself (8) and a node that is an ancestor of the other (1
  // over 2, 3 over 5), and each row is checked both ways round.
  for (const Row& r : {Row{0, 2, 1}, Row{0, 6, 3}, Row{4, 14, 7}, Row{8, 8, 8}, Row{1, 2, 1},
                       Row{3, 5, 3}, Row{12, 10, 11}, Row{9, 13, 11}}) {
    EXPECT_EQ(common_ancestor(NodeIndex{r.x}, NodeIndex{r.y}).value, r.want)
        << r.x << " and " << r.y;
    EXPECT_EQ(common_ancestor(NodeIndex{r.y}, NodeIndex{r.x}).value, r.want)
        << r.y << " and " << r.x;
  }
}

TEST(TreeMath, EdgesOfTheIndexSpace) {
  EXPECT_EQ(node_width(LeafCount{0}), 0U);
  EXPECT_EQ(root(LeafCount{1}).value, 0U);
  EXPECT_FALSE(parent(NodeIndex{0}, LeafCount{1}).has_value());
  EXPECT_FALSE(sibling(NodeIndex{0}, LeafCount{1}).has_value());
  // The largest tree: 2^31 leaves, 2^32 - 1 nodes, root at 2^31 - 1.
  const LeafCount big{kMaxLeaves};
  EXPECT_EQ(node_width(big), 0xfffffffeU + 1U);
  EXPECT_EQ(root(big).value, 0x7fffffffU);
  // The last leaf, node 2^32 - 2, has one ancestor per level above the leaves, which gives 31.
  EXPECT_EQ(direct_path(NodeIndex{0xfffffffeU}, big).size(), 31U);
  EXPECT_EQ(common_ancestor(NodeIndex{0}, NodeIndex{0xfffffffeU}).value, 0x7fffffffU);
  // Leaf i is node 2i, and the conversion runs both ways.
  EXPECT_EQ(LeafIndex{5}.node().value, 10U);
  EXPECT_EQ(NodeIndex{10}.leaf().value, 5U);
}

}  // namespace
}  // namespace mls::tree
