#pragma once
// The public ratchet tree of a group (RFC 9420 §4, §7): leaves holding LeafNodes, parents
// holding ParentNodes, either possibly blank, in the array layout of tree_math.h.
//
// The tree always spans a power of two of leaves (RFC 9420 §7.7); the ratchet_tree extension
// drops the trailing blanks (to_wire) and from_wire puts them back.
//
// Tree hashes (§7.8) and parent hashes (§7.9) are cached per node. A change to a node drops the
// cached values of that node and of its ancestors only, so a commit that touches one path costs
// one path of rehashing, not the whole tree. The caches live in `mutable` members: a tree may be
// read from one thread at a time only (copies are independent).
//
// Copies are cheap: the nodes are shared between copies and never changed in place (a change puts
// a new node in its slot), and the caches are plain arrays. Every commit, built or received, is
// worked out on a copy of the tree; with a thousand members a deep copy cost more than the rest of
// processing the commit.
//
// Only public keys live here; the private half of TreeKEM is `TreeKemPrivate` (treekem.h).

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "mls/bytes.h"
#include "mls/error.h"
#include "mls/messages/ratchet_tree.h"
#include "mls/tree/tree_math.h"

namespace mls::tree {

using messages::LeafNode;
using messages::ParentNode;

// A node of a filtered direct path (RFC 9420 §4.1.2) with its child on the copath.
struct PathStep {
  NodeIndex node;
  NodeIndex copath_child;
};

// The parent-hash fields of one UpdatePath (RFC 9420 §7.9): the value the committer's new leaf
// signs, and the `parent_hash` field of each node of its filtered direct path, in path order
// (the last one, with no non-blank node above it, is empty).
struct PathParentHashes {
  Bytes leaf;
  std::vector<Bytes> nodes;
};

class RatchetTree {
 public:
  // A tree without leaves.
  RatchetTree() = default;
  // The one-member tree of a new group.
  explicit RatchetTree(LeafNode creator);

  // From the ratchet_tree extension (RFC 9420 §12.4.3.3): refuses an empty vector, an even
  // number of entries, a blank last entry, a parent at a leaf position or a leaf at a parent
  // position, and trees of more than kMaxLeaves leaves; pads with blanks to full width.
  // The contents are not validated here: see validate_tree (validation.h).
  [[nodiscard]] static Result<RatchetTree> from_wire(const messages::RatchetTree& wire);
  [[nodiscard]] static Result<RatchetTree> from_wire(messages::RatchetTree&& wire);
  [[nodiscard]] static Result<RatchetTree> decode(BytesView encoded);
  // To the ratchet_tree extension: the array without its trailing blanks.
  [[nodiscard]] messages::RatchetTree to_wire() const;
  [[nodiscard]] Result<Bytes> encode() const;

  [[nodiscard]] LeafCount leaf_count() const { return LeafCount{static_cast<std::uint32_t>((nodes_.size() + 1) / 2)}; }
  [[nodiscard]] std::uint32_t width() const { return static_cast<std::uint32_t>(nodes_.size()); }
  [[nodiscard]] bool empty() const { return nodes_.empty(); }

  // Whether a node is blank; nodes outside the tree count as blank.
  [[nodiscard]] bool is_blank(NodeIndex n) const;
  // The leaf node at a leaf, nullptr when blank or outside the tree.
  [[nodiscard]] const LeafNode* leaf_node(LeafIndex l) const;
  // The parent node at a parent position, nullptr when blank, a leaf position or outside.
  [[nodiscard]] const ParentNode* parent_node(NodeIndex n) const;
  // The HPKE public key of a non-blank node, nullptr when blank.
  [[nodiscard]] const Bytes* encryption_key(NodeIndex n) const;
  // The stored node, nullptr when blank or outside.
  [[nodiscard]] const messages::Node* node(NodeIndex n) const;

  // The first node (in array order) whose encryption key is `key`, nullopt when none.
  [[nodiscard]] std::optional<NodeIndex> find_encryption_key(BytesView key) const;
  // Whether the subtree under `n` holds any non-blank node (its resolution is not empty).
  [[nodiscard]] bool has_nonblank_below(NodeIndex n) const;
  // The number of nodes in the resolution of `n`, leaving out the listed leaves.
  [[nodiscard]] std::size_t resolution_size(NodeIndex n, std::span<const LeafIndex> excluded = {}) const;

  // What the checks of a new leaf against every member read of each leaf (RFC 9420 §7.3: credential
  // types supported, signature keys unique), kept in a plain array beside the nodes, so that a scan
  // of ten thousand members reads one array instead of ten thousand leaf nodes.
  struct LeafFacts {
    bool present = false;
    // The leaf's credential type and every credential type its capabilities list are below 64, so
    // that `supported` holds them all; otherwise the leaf node itself must be asked.
    bool compact = false;
    std::uint16_t credential_type = 0;
    std::uint64_t supported = 0;         // bit t set: the capabilities list credential type t
    std::uint64_t signature_prefix = 0;  // the first eight bytes of the signature key
  };
  [[nodiscard]] std::span<const LeafFacts> leaf_facts() const { return leaf_facts_; }
  // The first eight bytes of a key, as LeafFacts and the key search compare them (0 when shorter).
  [[nodiscard]] static std::uint64_t key_prefix(BytesView key);

  // The non-blank leaves, in leaf order.
  [[nodiscard]] std::vector<LeafIndex> members() const;
  // The first leaf whose node equals `leaf` (a joiner finding its own leaf).
  [[nodiscard]] std::optional<LeafIndex> find_leaf(const LeafNode& leaf) const;
  // The leftmost blank leaf, nullopt when every leaf is taken.
  [[nodiscard]] std::optional<LeafIndex> leftmost_blank_leaf() const;

  // Resolution of a node (RFC 9420 §4.1.1), leaving out the listed leaves (the members added
  // by the commit that encrypts to it, RFC 9420 §7.6).
  [[nodiscard]] std::vector<NodeIndex> resolution(NodeIndex n, std::span<const LeafIndex> excluded = {}) const;
  // The filtered direct path of a leaf (RFC 9420 §4.1.2): the direct path without the nodes
  // whose copath child has an empty resolution.
  [[nodiscard]] std::vector<NodeIndex> filtered_direct_path(LeafIndex l) const;
  // The same nodes, each with its copath child.
  [[nodiscard]] std::vector<PathStep> filtered_path_steps(LeafIndex l) const;

  // Add (RFC 9420 §12.1.1): the leftmost blank leaf, or a new one after doubling the tree; the
  // leaf goes into unmerged_leaves of every non-blank parent above it. Answers the leaf used.
  [[nodiscard]] Result<LeafIndex> add_leaf(LeafNode leaf);
  // Remove (RFC 9420 §12.1.3): blanks the leaf and its direct path, then halves the tree while
  // its right half holds no member. Refuses a blank leaf.
  [[nodiscard]] Result<void> remove_leaf(LeafIndex l);
  // Update (RFC 9420 §12.1.2): replaces the leaf and blanks its direct path. Refuses a blank
  // leaf.
  [[nodiscard]] Result<void> update_leaf(LeafIndex l, LeafNode leaf);
  // Merges the public part of an UpdatePath (RFC 9420 §7.5): blanks the leaf's direct path, sets
  // each filtered-direct-path node to the given key with the given parent-hash field and no
  // unmerged leaves, and sets the leaf. `keys` and `hashes.nodes` follow filtered_path_steps.
  [[nodiscard]] Result<void> merge_path(LeafIndex l, LeafNode leaf, std::span<const Bytes> keys,
                                        const PathParentHashes& hashes);

  // The nodes merge_path(l, ...) overwrites (the leaf and its direct path), saved so that a
  // step failing after the merge can put them back.
  struct PathBackup {
    std::vector<std::pair<NodeIndex, std::shared_ptr<const messages::Node>>> nodes;
  };
  [[nodiscard]] PathBackup backup_path(LeafIndex l) const;
  void restore_path(PathBackup backup);

  // Tree hash of a node's subtree (RFC 9420 §7.8), and of the root.
  [[nodiscard]] Result<Bytes> tree_hash(NodeIndex n) const;
  [[nodiscard]] Result<Bytes> root_tree_hash() const;

  // Parent hash of the parent node `p` with copath child `copath_child` (RFC 9420 §7.9): its
  // ParentHashInput with the original sibling tree hash, the copath child's subtree hashed as if
  // the leaves in p's unmerged_leaves were blank and gone from every unmerged_leaves list.
  [[nodiscard]] Result<Bytes> parent_hash(NodeIndex p, NodeIndex copath_child) const;

  // The parent hashes an UpdatePath from `l` with these new node keys carries (computed root to
  // leaf, RFC 9420 §7.9). Leaves the tree untouched: the copath subtrees do not change and the
  // path nodes lose their unmerged leaves, so their current tree hashes are the original ones.
  [[nodiscard]] Result<PathParentHashes> path_parent_hashes(LeafIndex l, std::span<const Bytes> keys) const;

  // Every non-blank parent node is parent-hash valid (RFC 9420 §7.9.2, checked top down:
  // exactly one descendant chains to it).
  [[nodiscard]] Result<void> verify_parent_hashes() const;

  // Equal when the nodes are equal (caches aside).
  friend bool operator==(const RatchetTree& a, const RatchetTree& b);

  // Whether leaf `l` holds the very same node object in both trees (a copy that has not changed it):
  // then the leaves are equal without comparing their contents.
  [[nodiscard]] static bool same_leaf_object(const RatchetTree& a, const RatchetTree& b, LeafIndex l);

 private:
  using NodePtr = std::shared_ptr<const messages::Node>;
  // A cached hash (the suite's hashes are 32 bytes).
  struct CachedHash {
    bool valid = false;
    std::array<std::uint8_t, 32> value{};
  };

  static Result<RatchetTree> from_nodes(std::vector<NodePtr> nodes);
  [[nodiscard]] Result<Bytes> cached(CachedHash& slot, Result<Bytes> computed) const;
  void set_node(NodeIndex n, std::optional<messages::Node> value);
  void set_node(NodeIndex n, NodePtr value);
  // Refreshes key_prefixes_ and leaf_facts_ for node n.
  void note(NodeIndex n);
  void invalidate(NodeIndex n);
  void resize(std::uint32_t width);
  void truncate();
  void resolution_into(NodeIndex n, std::span<const LeafIndex> excluded, std::vector<NodeIndex>& out) const;
  [[nodiscard]] Result<Bytes> hash_excluding(NodeIndex n, std::span<const std::uint32_t> excluded) const;
  [[nodiscard]] Result<void> verify_parent_hash_at(NodeIndex p) const;

  std::vector<NodePtr> nodes_;
  mutable std::vector<CachedHash> tree_hashes_;
  // Per node: the parent hash with the left child, then with the right child as copath child.
  mutable std::vector<std::array<CachedHash, 2>> parent_hashes_;
  // Per node: key_prefix of its encryption key (0 when blank). Per leaf: its LeafFacts.
  std::vector<std::uint64_t> key_prefixes_;
  std::vector<LeafFacts> leaf_facts_;
};

// Whether leaf `l` lies in the subtree under node `n`.
[[nodiscard]] bool in_subtree(NodeIndex n, LeafIndex l);

}  // namespace mls::tree
