#pragma once
// Index arithmetic over the array representation of a ratchet tree (RFC 9420 §4.2, Appendix C).
//
// Leaves sit at even node indices (leaf i is node 2i), parents at odd ones. Trees are
// left-balanced: with n leaves the array holds node_width(n) = 2(n-1)+1 nodes. Everything here
// is pure arithmetic; nothing touches tree contents or cryptography.

#include <compare>
#include <cstdint>
#include <optional>
#include <vector>

namespace mls::tree {

struct NodeIndex;

// Position of a member among the leaves (RFC 9420 `LeafIndex`, uint32 on the wire).
struct LeafIndex {
  std::uint32_t value = 0;

  [[nodiscard]] constexpr NodeIndex node() const;
  friend constexpr auto operator<=>(LeafIndex, LeafIndex) = default;
};

// Position of a node in the flat array.
struct NodeIndex {
  std::uint32_t value = 0;

  [[nodiscard]] constexpr bool is_leaf() const { return (value & 1U) == 0; }
  // The leaf at this node; only meaningful when is_leaf().
  [[nodiscard]] constexpr LeafIndex leaf() const { return LeafIndex{value >> 1U}; }
  friend constexpr auto operator<=>(NodeIndex, NodeIndex) = default;
};

constexpr NodeIndex LeafIndex::node() const { return NodeIndex{value * 2U}; }

// Number of leaves of a tree; trees always hold at least one leaf once they exist.
struct LeafCount {
  std::uint32_t value = 0;
  friend constexpr auto operator<=>(LeafCount, LeafCount) = default;
};

// Largest number of leaves for which node indices still fit in 32 bits.
inline constexpr std::uint32_t kMaxLeaves = 1U << 31U;

// Level of a node: 0 for leaves, k for a node whose index ends in k one-bits then a zero.
[[nodiscard]] std::uint32_t level(NodeIndex x);

// Number of array slots for n leaves: 0 for n = 0, else 2(n-1)+1.
[[nodiscard]] std::uint32_t node_width(LeafCount n);

// Root of a tree with n >= 1 leaves.
[[nodiscard]] NodeIndex root(LeafCount n);

// Children of a parent node; nullopt for a leaf.
[[nodiscard]] std::optional<NodeIndex> left(NodeIndex x);
[[nodiscard]] std::optional<NodeIndex> right(NodeIndex x);

// Parent and sibling of x in a tree of n leaves; nullopt for the root and for nodes outside the
// tree.
[[nodiscard]] std::optional<NodeIndex> parent(NodeIndex x, LeafCount n);
[[nodiscard]] std::optional<NodeIndex> sibling(NodeIndex x, LeafCount n);

// Whether x lies inside a tree of n leaves.
[[nodiscard]] bool in_tree(NodeIndex x, LeafCount n);

// Ancestors of x from its parent up to and including the root; empty for the root and for nodes
// outside the tree.
[[nodiscard]] std::vector<NodeIndex> direct_path(NodeIndex x, LeafCount n);

// Siblings of x and of each node of its direct path except the root, ordered leaf to root.
[[nodiscard]] std::vector<NodeIndex> copath(NodeIndex x, LeafCount n);

// Lowest node whose subtree holds both x and y (x itself when y lies under x, and so on).
[[nodiscard]] NodeIndex common_ancestor(NodeIndex x, NodeIndex y);

}  // namespace mls::tree
