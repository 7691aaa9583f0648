#pragma once
// Leaf node validation (RFC 9420 §7.3) and the checks a joiner runs on a received ratchet tree
// (RFC 9420 §12.4.3.1). Every refusal is ProtocolError (InvalidSignature for signatures) with a
// lower-case text saying which rule failed and where.
//
// Lifetimes of leaves are not checked here, on purpose. RFC 9420 §7.3 makes the lifetime check
// of a received leaf only RECOMMENDED, and a member's key_package leaf stays in the tree until
// that member commits with a path; add-only commits carry none, so the creator's leaf of a quiet
// group may have expired long before a newcomer joins, and refusing it would make the group
// unjoinable. Lifetimes are checked where a key package is about to be used: validate_key_package
// (keys/key_package.h) with the caller's clock.

#include "mls/bytes.h"
#include "mls/error.h"
#include "mls/messages/group_context.h"
#include "mls/messages/key_package.h"
#include "mls/tree/ratchet_tree.h"

namespace mls::tree {

// The checks of RFC 9420 §7.3 that need only the leaf itself:
//   - leaf_node_source is `expected`;
//   - the signature verifies with the leaf's signature key (`group_id` and `index` are signed
//     only for the update and commit sources);
//   - the encryption key is an X25519 public key (32 bytes);
//   - the capabilities list protocol version mls10 and `suite`, and the leaf's own credential
//     type;
//   - every non-default extension of the leaf is listed in its capabilities.
[[nodiscard]] Result<void> validate_leaf_node(const messages::LeafNode& leaf, messages::LeafNodeSource expected,
                                              messages::CipherSuite suite, BytesView group_id, LeafIndex index);

// A leaf node that is to enter `tree` at `index` (Add, Update, or the leaf of an UpdatePath), in
// the group described by `context` (RFC 9420 §7.3): validate_leaf_node, and
//   - the group's required_capabilities extension, if any, is supported;
//   - every other member supports the leaf's credential type and the leaf supports theirs;
//   - its encryption key appears in no node of the tree (the leaf being replaced included);
//   - its signature key is in no other member's leaf.
[[nodiscard]] Result<void> validate_leaf_node_in_group(const messages::LeafNode& leaf,
                                                       messages::LeafNodeSource expected,
                                                       const messages::GroupContext& context,
                                                       const RatchetTree& tree, LeafIndex index);

// A ratchet tree received with a Welcome (RFC 9420 §12.4.3.1), in this order:
//   - its root tree hash equals context.tree_hash;
//   - unmerged_leaves: increasing, each a member below the parent, listed again by every
//     non-blank parent between that member and the parent;
//   - every non-blank parent node is parent-hash valid;
//   - every leaf node is valid for the group (validate_leaf_node with its own source, the
//     group's required capabilities, credential types supported by every member);
//   - no encryption key appears twice among all nodes, no signature key twice among the leaves.
[[nodiscard]] Result<void> validate_tree(const RatchetTree& tree, const messages::GroupContext& context);

}  // namespace mls::tree
