/*
 * Index arithmetic for a left-balanced binary tree stored as an array, with leaves at even indices
 * and a node's level equal to its count of trailing one-bits. Parent, sibling and path functions
 * bounds-check against a leaf count.
 */
#include "mls/tree/tree_math.h"

#include <bit>

namespace mls::tree {

std::uint32_t level(NodeIndex x) {
  // Count of trailing one-bits.
  return static_cast<std::uint32_t>(std::countr_one(x.value));
}

std::uint32_t node_width(LeafCount n) {
  return n.value == 0 ? 0U : 2U * (n.value - 1U) + 1U;
}

// For example, 3 leaves give width 5, bit_floor(5) = 4, so the root is node 3.
NodeIndex root(LeafCount n) {
  const std::uint32_t w = node_width(n);
  if (w == 0) {
    return NodeIndex{0};
  }
  // (1 << floor(log2(w))) - 1
  return NodeIndex{std::bit_floor(w) - 1U};
}

std::optional<NodeIndex> left(NodeIndex x) {
  const std::uint32_t k = level(x);
  if (k == 0) {
    return std::nullopt;
  }
  return NodeIndex{x.value ^ (1U << (k - 1U))};
}

std::optional<NodeIndex> right(NodeIndex x) {
  const std::uint32_t k = level(x);
  if (k == 0) {
    return std::nullopt;
  }
  return NodeIndex{x.value ^ (3U << (k - 1U))};
}

bool in_tree(NodeIndex x, LeafCount n) { return x.value < node_width(n); }

std::optional<NodeIndex> parent(NodeIndex x, LeafCount n) {
  if (!in_tree(x, n) || x == root(n)) {
    return std::nullopt;
  }
  const std::uint32_t k = level(x);
  const std::uint32_t b = (x.value >> (k + 1U)) & 1U;
  // For example, node 5 (level 1, bit 2 set) gives (5|2)^4 = 3, and node 1 gives 1|2 = 3.
  return NodeIndex{(x.value | (1U << k)) ^ (b << (k + 1U))};
}

std::optional<NodeIndex> sibling(NodeIndex x, LeafCount n) {
  const auto p = parent(x, n);
  if (!p) {
    return std::nullopt;
  }
  return x < *p ? right(*p) : left(*p);
}

std::vector<NodeIndex> direct_path(NodeIndex x, LeafCount n) {
  std::vector<NodeIndex> path;
  for (auto p = parent(x, n); p; p = parent(*p, n)) {
    path.push_back(*p);
  }
  return path;
}

std::vector<NodeIndex> copath(NodeIndex x, LeafCount n) {
  std::vector<NodeIndex> out;
  if (!in_tree(x, n)) {
    return out;
  }
  for (auto node = x; node != root(n);) {
    out.push_back(*sibling(node, n));
    node = *parent(node, n);
  }
  return out;
}

NodeIndex common_ancestor(NodeIndex x, NodeIndex y) {
  // 64-bit arithmetic: a level can reach 32 for index 0xffffffff and a shift by 32 is undefined
  // on 32-bit values.
  const std::uint64_t xv = x.value;
  const std::uint64_t yv = y.value;
  const std::uint64_t lx = level(x) + 1U;
  const std::uint64_t ly = level(y) + 1U;
  if (lx <= ly && (xv >> ly) == (yv >> ly)) {
    return y;
  }
  if (ly <= lx && (xv >> lx) == (yv >> lx)) {
    return x;
  }
  // Shifts both indices right until they agree, then rebuilds the ancestor. For example, 0 and 4
  // agree after 3 shifts: 0 + 4 − 1 = 3.
  std::uint64_t xn = xv;
  std::uint64_t yn = yv;
  std::uint64_t k = 0;
  while (xn != yn) {
    xn >>= 1U;
    yn >>= 1U;
    ++k;
  }
  return NodeIndex{static_cast<std::uint32_t>((xn << k) + (std::uint64_t{1} << (k - 1U)) - 1U)};
}

}  // namespace mls::tree
