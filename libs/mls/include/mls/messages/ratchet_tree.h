#pragma once
// The ratchet tree as it travels in the ratchet_tree extension (RFC 9420 §7.8, §12.4.3.3).

#include <array>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "mls/messages/common.h"
#include "mls/messages/key_package.h"

namespace mls::messages {

// struct {
//     HPKEPublicKey encryption_key;
//     opaque parent_hash<V>;
//     uint32 unmerged_leaves<V>;
// } ParentNode;                                                      RFC 9420 §7.1
struct ParentNode {
  HPKEPublicKey encryption_key;
  Bytes parent_hash;
  std::vector<std::uint32_t> unmerged_leaves;
  static constexpr auto wire =
      codec::fields(&ParentNode::encryption_key, &ParentNode::parent_hash, &ParentNode::unmerged_leaves);
};

// enum {
//     reserved(0),
//     leaf(1),
//     parent(2),
//     (255)
// } NodeType;                                                        RFC 9420 §12.4.3.3
enum class NodeType : std::uint8_t { reserved = 0, leaf = 1, parent = 2 };

using NodeContent = std::variant<LeafNode, ParentNode>;
constexpr std::array<NodeType, 2> wire_tags(const NodeContent*) { return {NodeType::leaf, NodeType::parent}; }

// struct {
//     NodeType node_type;
//     select (Node.node_type) {
//         case leaf:   LeafNode leaf_node;
//         case parent: ParentNode parent_node;
//     };
// } Node;                                                            RFC 9420 §12.4.3.3
struct Node {
  NodeContent content;
  static constexpr auto wire = codec::fields(&Node::content);

  [[nodiscard]] NodeType node_type() const { return content.index() == 0 ? NodeType::leaf : NodeType::parent; }
};

// optional<Node> ratchet_tree<V>;                                    RFC 9420 §12.4.3.3
//
// Nodes in array order (leaves at even indices); blank nodes are absent. The codec reads the
// vector as it stands; the shape checks of §12.4.3.3 (odd length, last node not blank) belong to
// whoever builds a tree from it.
struct RatchetTree {
  std::vector<std::optional<Node>> nodes;
  static constexpr auto wire = codec::fields(&RatchetTree::nodes);
};

}  // namespace mls::messages
