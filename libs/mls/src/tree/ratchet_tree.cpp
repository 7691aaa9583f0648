/*
 * Holds a ratchet tree as an array of shared, immutable nodes, with leaves at even indices and
 * parents at odd ones, padded out to a power-of-two leaf count. Beside the array it keeps per-node
 * caches: tree hashes, two parent hashes per node, 8-byte encryption-key prefixes, and per-leaf
 * facts. Edits to a node go through set_node. set_node swaps in a node pointer, refreshes that
 * node's key prefix and leaf facts through note, and invalidates the hash caches of the node and
 * every ancestor. Parsing funnels into from_nodes, which checks the shape and pads, while
 * serialising strips the trailing blanks again. Path merges can be undone by restoring a backup of
 * the previous shared pointers.
 */
#include "mls/tree/ratchet_tree.h"

#include <algorithm>
#include <bit>
#include <string>

#include "crypto/try.h"
#include "mls/codec/codec.h"
#include "crypto/hash.h"

namespace mls::tree {
namespace {

using messages::Node;

std::string num(std::uint64_t v) { return std::to_string(v); }

// struct {
//   NodeType node_type;
//   select (TreeHashInput.node_type) {
//     case leaf:   LeafNodeHashInput leaf_node;
//     case parent: ParentNodeHashInput parent_node;
//   };
// } TreeHashInput;
//
// struct {
//     uint32 leaf_index;
//     optional<LeafNode> leaf_node;
// } LeafNodeHashInput;                                               RFC 9420 §7.8
Result<Bytes> leaf_hash(std::uint32_t index, const LeafNode* leaf) {
  // Serialises TreeHashInput for a leaf position: a type byte, the index as 4 bytes, a presence
  // byte (1 with a leaf, 0 when blank) and the leaf, then SHA-256. A blank leaf therefore still
  // hashes differently at each index.
  codec::Writer w;
  w.write_uint(static_cast<std::uint8_t>(messages::NodeType::leaf), 1);
  w.write_uint(index, 4);
  w.write_uint(leaf != nullptr ? 1 : 0, 1);
  if (leaf != nullptr) MLS_CHECK(codec::write(w, *leaf));
  return crypto::sha256(w.take());
}

// struct {
//     optional<ParentNode> parent_node;
//     opaque left_hash<V>;
//     opaque right_hash<V>;
// } ParentNodeHashInput;                                             RFC 9420 §7.8
Result<Bytes> parent_hash_input_hash(const ParentNode* parent, const Bytes& left, const Bytes& right) {
  // Parent layout: a type byte, a presence byte, the optional ParentNode, then both child hashes
  // as length-prefixed vectors. The left hash must come first.
  codec::Writer w;
  w.write_uint(static_cast<std::uint8_t>(messages::NodeType::parent), 1);
  w.write_uint(parent != nullptr ? 1 : 0, 1);
  if (parent != nullptr) MLS_CHECK(codec::write(w, *parent));
  MLS_CHECK(codec::write(w, left));
  MLS_CHECK(codec::write(w, right));
  return crypto::sha256(w.take());
}

// struct {
//     HPKEPublicKey encryption_key;
//     opaque parent_hash<V>;
//     opaque original_sibling_tree_hash<V>;
// } ParentHashInput;                                                 RFC 9420 §7.9
struct ParentHashInput {
  Bytes encryption_key;
  Bytes parent_hash;
  Bytes original_sibling_tree_hash;
  // The field order here is the encoding order, so it must stay encryption_key, parent_hash,
  // original_sibling_tree_hash.
  static constexpr auto wire = codec::fields(&ParentHashInput::encryption_key, &ParentHashInput::parent_hash,
                                             &ParentHashInput::original_sibling_tree_hash);
};

Result<Bytes> hash_parent_hash_input(ParentHashInput input) {
  MLS_TRY(encoded, codec::encode(input));
  return crypto::sha256(encoded);
}

bool contains_leaf(std::span<const LeafIndex> leaves, std::uint32_t leaf) {
  // A linear scan, so each call costs one comparison per excluded leaf.
  return std::any_of(leaves.begin(), leaves.end(), [&](LeafIndex l) { return l.value == leaf; });
}

// The parent_hash field a node carries, when it has one: a parent's, or a commit leaf's.
const Bytes* parent_hash_field(const Node& node) {
  if (const auto* parent = std::get_if<ParentNode>(&node.content)) return &parent->parent_hash;
  // For a leaf, parent_hash() can be null. Callers treat null as no match rather than as an error.
  return std::get<LeafNode>(node.content).parent_hash();
}

}  // namespace

// A subtree covers the array range n ± (2^level − 1), and leaf l sits at index 2l. For example,
// n=3 (level 2) spans 0..6: leaf 3 (index 6) is inside, leaf 4 (index 8) is not.
bool in_subtree(NodeIndex n, LeafIndex l) {
  const std::uint64_t span = (std::uint64_t{1} << level(n)) - 1;
  const std::uint64_t x = std::uint64_t{l.value} * 2;
  return x + span >= n.value && x <= n.value + span;
}

// A one-member tree has width 1, so the creator's leaf is also the root. note fills its key prefix
// and leaf facts.
RatchetTree::RatchetTree(LeafNode creator) {
  resize(1);
  nodes_[0] = std::make_shared<const Node>(Node{std::move(creator)});
  note(NodeIndex{0});
}

// Equal pointers mean a shared node and skip the content comparison. Otherwise both slots must be
// blank or hold equal nodes, and array sizes must match, so padding counts.
bool operator==(const RatchetTree& a, const RatchetTree& b) {
  if (a.nodes_.size() != b.nodes_.size()) return false;
  for (std::size_t i = 0; i < a.nodes_.size(); ++i) {
    const auto& x = a.nodes_[i];
    const auto& y = b.nodes_[i];
    if (x == y) continue;
    if (!x || !y || !(*x == *y)) return false;
  }
  return true;
}

// Compares pointer identity, not content. It tells whether both trees still share the very same
// leaf object; an index outside either tree gives false.
bool RatchetTree::same_leaf_object(const RatchetTree& a, const RatchetTree& b, LeafIndex l) {
  const std::size_t i = l.node().value;
  return i < a.nodes_.size() && i < b.nodes_.size() && a.nodes_[i] == b.nodes_[i];
}

Result<RatchetTree> RatchetTree::from_wire(const messages::RatchetTree& wire) {
  std::vector<NodePtr> nodes;
  nodes.reserve(wire.nodes.size());
  for (const auto& node : wire.nodes) nodes.push_back(node ? std::make_shared<const Node>(*node) : nullptr);
  return from_nodes(std::move(nodes));
}

// Moves each node's content out of the wire form and then clears it, leaving the argument empty.
Result<RatchetTree> RatchetTree::from_wire(messages::RatchetTree&& wire) {
  std::vector<NodePtr> nodes;
  nodes.reserve(wire.nodes.size());
  for (auto& node : wire.nodes) nodes.push_back(node ? std::make_shared<const Node>(std::move(*node)) : nullptr);
  wire.nodes.clear();
  return from_nodes(std::move(nodes));
}

// Rejects an empty or even-sized array and a blank last node, since a wire tree must end in a
// non-blank node. It also rejects more than kMaxLeaves leaves and any node whose type does not fit
// its parity.
Result<RatchetTree> RatchetTree::from_nodes(std::vector<NodePtr> nodes) {
  if (nodes.empty()) return fail(Errc::ProtocolError, "the ratchet tree is empty");
  if (nodes.size() % 2 == 0) return fail(Errc::ProtocolError, "the ratchet tree has an even number of nodes");
  if (!nodes.back()) return fail(Errc::ProtocolError, "the last node of the ratchet tree is blank");
  const std::uint64_t leaves = (nodes.size() + 1) / 2;
  if (leaves > kMaxLeaves) return fail(Errc::ProtocolError, "the ratchet tree has too many leaves");
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (!nodes[i]) continue;
    const bool leaf_position = i % 2 == 0;
    if (leaf_position != (nodes[i]->node_type() == messages::NodeType::leaf)) {
      return fail(Errc::ProtocolError, "node " + num(i) + " of the ratchet tree has the wrong type");
    }
  }
  RatchetTree tree;
  // Pads to the next power-of-two leaf count. For example, 5 nodes means 3 leaves, rounded up to 4
  // leaves and a width of 7, so nodes 5 and 6 are appended blank.
  const auto full = std::bit_ceil(static_cast<std::uint32_t>(leaves));
  nodes.resize(node_width(LeafCount{full}));
  const auto width = static_cast<std::uint32_t>(nodes.size());
  tree.resize(width);
  tree.nodes_ = std::move(nodes);
  // The caches are sized by resize before the array is moved in, then filled node by node; the
  // hash caches start invalid.
  for (std::uint32_t i = 0; i < width; ++i) tree.note(NodeIndex{i});
  return tree;
}

// Each node is read straight into its own shared object, without a vector of the decoded nodes to
// copy from (whose growth alone moved a large tree's nodes a dozen times).
Result<RatchetTree> RatchetTree::decode(BytesView encoded) {
  codec::Reader reader(encoded);
  // The outer vector must use up the whole input, since finish fails on trailing bytes.
  MLS_TRY(inner, reader.read_vector());
  MLS_CHECK(reader.finish());
  std::vector<NodePtr> nodes;
  while (!inner.empty()) {
    const std::size_t before = inner.remaining();
    std::optional<Node> node;
    MLS_CHECK(codec::read(inner, node));
    // An element that consumes no bytes would leave remaining() unchanged and the loop would never
    // end, so it is rejected.
    if (inner.remaining() == before) return fail(Errc::DecodingError, "vector element of zero length");
    nodes.push_back(node ? std::make_shared<const Node>(std::move(*node)) : nullptr);
  }
  return from_nodes(std::move(nodes));
}

messages::RatchetTree RatchetTree::to_wire() const {
  std::size_t end = nodes_.size();
  while (end > 0 && !nodes_[end - 1]) --end;
  messages::RatchetTree out;
  out.nodes.reserve(end);
  for (std::size_t i = 0; i < end; ++i) {
    out.nodes.push_back(nodes_[i] ? std::optional<Node>(*nodes_[i]) : std::nullopt);
  }
  return out;
}

// The same bytes as encoding to_wire(), written from the nodes in place rather than from a copy of
// them (the whole tree is encoded each time a group's state is stored).
Result<Bytes> RatchetTree::encode() const {
  std::size_t end = nodes_.size();
  while (end > 0 && !nodes_[end - 1]) --end;
  // Each slot is written as an optional: a presence byte, then the node when present. This is the
  // same layout as encoding to_wire().
  auto write_nodes = [&](codec::Writer& w) -> Result<void> {
    for (std::size_t i = 0; i < end; ++i) {
      w.write_uint(nodes_[i] ? 1 : 0, 1);
      if (nodes_[i]) MLS_CHECK(codec::write(w, *nodes_[i]));
    }
    return {};
  };
  // Counted first, so that the vector's header goes in front and the buffer is allocated once.
  codec::Writer counter = codec::Writer::counting();
  MLS_CHECK(write_nodes(counter));
  codec::Writer w;
  // The counted size plus 4 bytes of room for the length prefix written in front.
  w.reserve(counter.size() + 4);
  MLS_CHECK(w.write_varint(counter.size()));
  MLS_CHECK(write_nodes(w));
  return w.take();
}

// Indices beyond the array count as blank, so callers need no bounds check.
bool RatchetTree::is_blank(NodeIndex n) const { return n.value >= nodes_.size() || !nodes_[n.value]; }

const messages::Node* RatchetTree::node(NodeIndex n) const {
  return n.value < nodes_.size() ? nodes_[n.value].get() : nullptr;
}

const LeafNode* RatchetTree::leaf_node(LeafIndex l) const {
  const auto* n = node(l.node());
  return n != nullptr ? std::get_if<LeafNode>(&n->content) : nullptr;
}

const ParentNode* RatchetTree::parent_node(NodeIndex n) const {
  const auto* value = node(n);
  return value != nullptr ? std::get_if<ParentNode>(&value->content) : nullptr;
}

// Returns the key of either node kind, or null when the slot is blank or out of range.
const Bytes* RatchetTree::encryption_key(NodeIndex n) const {
  const auto* value = node(n);
  if (value == nullptr) return nullptr;
  if (const auto* leaf = std::get_if<LeafNode>(&value->content)) return &leaf->encryption_key;
  return &std::get<ParentNode>(value->content).encryption_key;
}

// Member i is whichever leaf is non-blank at node 2i, in ascending leaf order.
std::vector<LeafIndex> RatchetTree::members() const {
  std::vector<LeafIndex> out;
  for (std::uint32_t i = 0; i < leaf_count().value; ++i) {
    if (nodes_[2 * static_cast<std::size_t>(i)]) out.push_back(LeafIndex{i});
  }
  return out;
}

// Matches by full content equality and returns the lowest matching leaf index.
std::optional<LeafIndex> RatchetTree::find_leaf(const LeafNode& leaf) const {
  for (std::uint32_t i = 0; i < leaf_count().value; ++i) {
    const auto* candidate = leaf_node(LeafIndex{i});
    if (candidate != nullptr && *candidate == leaf) return LeafIndex{i};
  }
  return std::nullopt;
}

// Used by add_leaf to fill gaps before the tree grows.
std::optional<LeafIndex> RatchetTree::leftmost_blank_leaf() const {
  for (std::uint32_t i = 0; i < leaf_count().value; ++i) {
    if (!nodes_[2 * static_cast<std::size_t>(i)]) return LeafIndex{i};
  }
  return std::nullopt;
}

// Appends the resolution of n. A non-blank leaf yields itself unless excluded. A non-blank parent
// yields itself plus its unmerged leaves that are present and not excluded. A blank parent yields
// its children's resolutions, left before right.
void RatchetTree::resolution_into(NodeIndex n, std::span<const LeafIndex> excluded,
                                  std::vector<NodeIndex>& out) const {
  if (n.value >= nodes_.size()) return;
  const auto& value = nodes_[n.value];
  if (value) {
    if (n.is_leaf()) {
      if (!contains_leaf(excluded, n.leaf().value)) out.push_back(n);
      return;
    }
    out.push_back(n);
    for (const auto u : std::get<ParentNode>(value->content).unmerged_leaves) {
      // A listed leaf that is blank or outside the tree only occurs in a tree that
      // validate_tree refuses; it has nothing to encrypt to.
      if (!contains_leaf(excluded, u) && leaf_node(LeafIndex{u}) != nullptr) out.push_back(LeafIndex{u}.node());
    }
    return;
  }
  // A blank leaf contributes nothing, and a blank parent always has two children to descend into.
  if (n.is_leaf()) return;
  resolution_into(*left(n), excluded, out);
  resolution_into(*right(n), excluded, out);
}

std::vector<NodeIndex> RatchetTree::resolution(NodeIndex n, std::span<const LeafIndex> excluded) const {
  std::vector<NodeIndex> out;
  resolution_into(n, excluded, out);
  return out;
}

// Walks the leaf's direct path and keeps a parent only when the subtree of its copath child has
// some non-blank node. For example, with 4 leaves where leaves 2 and 3 and node 5 are blank, leaf
// 0 keeps parent 1 (copath 2) and drops parent 3 (copath 5).
std::vector<PathStep> RatchetTree::filtered_path_steps(LeafIndex l) const {
  std::vector<PathStep> steps;
  const LeafCount n = leaf_count();
  if (l.value >= n.value) return steps;
  NodeIndex x = l.node();
  while (const auto p = parent(x, n)) {
    const NodeIndex s = *sibling(x, n);
    if (has_nonblank_below(s)) steps.push_back({*p, s});
    x = *p;
  }
  return steps;
}

// The parents from filtered_path_steps alone, lowest first.
std::vector<NodeIndex> RatchetTree::filtered_direct_path(LeafIndex l) const {
  std::vector<NodeIndex> out;
  for (const auto& step : filtered_path_steps(l)) out.push_back(step.node);
  return out;
}

// Keeps every cache the same length as the array; leaf_facts_ gets one entry per leaf, which is
// (width+1)/2.
void RatchetTree::resize(std::uint32_t width) {
  nodes_.resize(width);
  tree_hashes_.resize(width);
  parent_hashes_.resize(width);
  key_prefixes_.resize(width);
  leaf_facts_.resize((width + 1) / 2);
}

// Reads the first 8 bytes big-endian, so 01 02 … 08 gives 0x0102030405060708. A key shorter than 8
// bytes gives 0, the same value a blank slot gets.
std::uint64_t RatchetTree::key_prefix(BytesView key) {
  std::uint64_t out = 0;
  if (key.size() < 8) return out;
  for (std::size_t i = 0; i < 8; ++i) out = (out << 8) | key[i];
  return out;
}

// Recomputes the cached facts for one slot after it changes. A blank slot gets prefix 0, and a
// blank leaf gets default facts with present unset.
void RatchetTree::note(NodeIndex n) {
  const Bytes* key = encryption_key(n);
  key_prefixes_[n.value] = key != nullptr ? key_prefix(*key) : 0;
  if (!n.is_leaf()) return;
  LeafFacts facts;
  if (const LeafNode* leaf = leaf_node(n.leaf())) {
    facts.present = true;
    facts.credential_type = static_cast<std::uint16_t>(leaf->credential.credential_type());
    facts.signature_prefix = key_prefix(leaf->signature_key);
    // compact stays true only if the credential type and every supported type are below 64.
    // Supported types are kept as a bitmask, so supported types {1, 2} give 0b110.
    facts.compact = facts.credential_type < 64;
    for (const auto t : leaf->capabilities.credentials) {
      const auto v = static_cast<std::uint16_t>(t);
      if (v < 64) {
        facts.supported |= std::uint64_t{1} << v;
      } else {
        facts.compact = false;
      }
    }
  }
  leaf_facts_[n.leaf().value] = facts;
}

// The prefix comparison is only a filter; the full key is compared before a match is returned.
// Blank slots with prefix 0 are skipped because encryption_key returns null for them.
std::optional<NodeIndex> RatchetTree::find_encryption_key(BytesView key) const {
  const std::uint64_t prefix = key_prefix(key);
  for (std::uint32_t i = 0; i < key_prefixes_.size(); ++i) {
    if (key_prefixes_[i] != prefix) continue;
    const Bytes* candidate = encryption_key(NodeIndex{i});
    if (candidate != nullptr && std::equal(candidate->begin(), candidate->end(), key.begin(), key.end())) {
      return NodeIndex{i};
    }
  }
  return std::nullopt;
}

// Without exclusions, true exactly when resolution(n) is non-empty, because any non-blank node in
// the range puts it or its ancestor into the resolution.
bool RatchetTree::has_nonblank_below(NodeIndex n) const {
  // A subtree is a contiguous range of the array: its root plus and minus 2^level - 1.
  const std::uint64_t span = (std::uint64_t{1} << level(n)) - 1;
  const std::uint64_t first = n.value >= span ? n.value - span : 0;
  // The range is clamped at both ends of the array, so a node near the edge of a shorter array
  // still reads only valid indices.
  const std::uint64_t last = std::min<std::uint64_t>(n.value + span, nodes_.empty() ? 0 : nodes_.size() - 1);
  for (std::uint64_t i = first; i <= last && i < nodes_.size(); ++i) {
    if (nodes_[i]) return true;
  }
  return false;
}

// Counts what resolution_into would append, under the same rules, without building the vector.
std::size_t RatchetTree::resolution_size(NodeIndex n, std::span<const LeafIndex> excluded) const {
  if (n.value >= nodes_.size()) return 0;
  const auto& value = nodes_[n.value];
  if (value) {
    if (n.is_leaf()) return contains_leaf(excluded, n.leaf().value) ? 0 : 1;
    std::size_t count = 1;
    for (const auto u : std::get<ParentNode>(value->content).unmerged_leaves) {
      if (!contains_leaf(excluded, u) && leaf_node(LeafIndex{u}) != nullptr) ++count;
    }
    return count;
  }
  if (n.is_leaf()) return 0;
  return resolution_size(*left(n), excluded) + resolution_size(*right(n), excluded);
}

// A node's tree hash and both parent hashes depend only on nodes inside its subtree. Clearing n
// and every ancestor therefore covers every cache entry that n can affect.
void RatchetTree::invalidate(NodeIndex n) {
  const LeafCount count = leaf_count();
  for (std::optional<NodeIndex> x = n; x; x = parent(*x, count)) {
    tree_hashes_[x->value].valid = false;
    parent_hashes_[x->value][0].valid = false;
    parent_hashes_[x->value][1].valid = false;
  }
}

void RatchetTree::set_node(NodeIndex n, std::optional<messages::Node> value) {
  set_node(n, value ? std::make_shared<const Node>(std::move(*value)) : nullptr);
}

// Any node change must take this route, or the key prefixes, leaf facts and hash caches go stale.
void RatchetTree::set_node(NodeIndex n, NodePtr value) {
  nodes_[n.value] = std::move(value);
  note(n);
  invalidate(n);
}

// Halves the leaf count while the upper half of leaves is blank, down to one leaf. For example, 4
// leaves with leaves 2 and 3 blank shrink to 2 leaves, width 3. Parents in the dropped half are
// cut off with them.
void RatchetTree::truncate() {
  for (std::uint32_t count = leaf_count().value; count > 1; count /= 2) {
    const std::uint32_t half = count / 2;
    for (std::uint32_t i = half; i < count; ++i) {
      if (nodes_[2 * static_cast<std::size_t>(i)]) return;
    }
    resize(node_width(LeafCount{half}));
  }
}

Result<LeafIndex> RatchetTree::add_leaf(LeafNode leaf) {
  auto slot = leftmost_blank_leaf();
  if (!slot) {
    const std::uint32_t count = leaf_count().value;
    if (count >= kMaxLeaves) return fail(Errc::ProtocolError, "the ratchet tree is full");
    // With no blank leaf the tree doubles (an empty tree gets 1 leaf), and the new leaf takes the
    // first new slot. For example, 2 full leaves become 4 and the leaf goes to index 2.
    const std::uint32_t grown = count == 0 ? 1 : 2 * count;
    resize(node_width(LeafCount{grown}));
    slot = LeafIndex{count};
  }
  for (const auto p : direct_path(slot->node(), leaf_count())) {
    const auto& value = nodes_[p.value];
    if (!value) continue;
    // Nodes are shared with other copies of the tree: the parent is replaced by a changed copy.
    const auto& unmerged = std::get<ParentNode>(value->content).unmerged_leaves;
    // unmerged_leaves is kept sorted ascending, so lower_bound finds both whether the slot is
    // already listed and where to insert it.
    const auto at = std::lower_bound(unmerged.begin(), unmerged.end(), slot->value);
    if (at != unmerged.end() && *at == slot->value) continue;
    ParentNode changed = std::get<ParentNode>(value->content);
    changed.unmerged_leaves.insert(changed.unmerged_leaves.begin() + (at - unmerged.begin()), slot->value);
    set_node(p, Node{std::move(changed)});
  }
  // The leaf is set after the parents, so every node touched here, leaf and parents, has its
  // caches invalidated.
  set_node(slot->node(), Node{std::move(leaf)});
  return *slot;
}

Result<void> RatchetTree::remove_leaf(LeafIndex l) {
  if (leaf_node(l) == nullptr) return fail(Errc::ProtocolError, "leaf " + num(l.value) + " is blank");
  // Blanks the leaf and its whole direct path, then shrinks the tree if the right half became
  // empty.
  set_node(l.node(), NodePtr{});
  for (const auto p : direct_path(l.node(), leaf_count())) set_node(p, NodePtr{});
  truncate();
  return {};
}

Result<void> RatchetTree::update_leaf(LeafIndex l, LeafNode leaf) {
  if (leaf_node(l) == nullptr) return fail(Errc::ProtocolError, "leaf " + num(l.value) + " is blank");
  // The direct path is blanked because its keys were derived with the old leaf.
  for (const auto p : direct_path(l.node(), leaf_count())) set_node(p, NodePtr{});
  set_node(l.node(), Node{std::move(leaf)});
  return {};
}

Result<void> RatchetTree::merge_path(LeafIndex l, LeafNode leaf, std::span<const Bytes> keys,
                                     const PathParentHashes& hashes) {
  if (leaf_node(l) == nullptr) return fail(Errc::ProtocolError, "leaf " + num(l.value) + " is blank");
  const auto steps = filtered_path_steps(l);
  // One key and one parent hash are needed per filtered step. These checks return before anything
  // changes, so a failure leaves the tree intact.
  if (keys.size() != steps.size() || hashes.nodes.size() != steps.size()) {
    return fail(Errc::ProtocolError, "the update path has " + num(keys.size()) +
                                         " nodes, the filtered direct path of its sender " + num(steps.size()));
  }
  // The whole direct path is blanked first, so parents skipped by the filter end up blank. The
  // filtered ones get new nodes with no unmerged leaves.
  for (const auto p : direct_path(l.node(), leaf_count())) set_node(p, NodePtr{});
  for (std::size_t k = 0; k < steps.size(); ++k) {
    set_node(steps[k].node, Node{ParentNode{keys[k], hashes.nodes[k], {}}});
  }
  set_node(l.node(), Node{std::move(leaf)});
  return {};
}

// Captures the shared pointers of the leaf and its direct path, cheaply and without copying nodes.
// An index outside the tree gives an empty backup.
RatchetTree::PathBackup RatchetTree::backup_path(LeafIndex l) const {
  PathBackup backup;
  if (l.value >= leaf_count().value) return backup;
  backup.nodes.emplace_back(l.node(), nodes_[l.node().value]);
  for (const auto p : direct_path(l.node(), leaf_count())) backup.nodes.emplace_back(p, nodes_[p.value]);
  return backup;
}

void RatchetTree::restore_path(PathBackup backup) {
  for (auto& [n, value] : backup.nodes) {
    // Goes through set_node so caches are refreshed. A slot beyond the current array, left after a
    // truncate, is skipped.
    if (n.value < nodes_.size()) set_node(n, std::move(value));
  }
}

// Memoised recursively. A hit returns a copy of the cached bytes, and a miss hashes the children
// first and caches on the way back up.
Result<Bytes> RatchetTree::tree_hash(NodeIndex n) const {
  if (n.value >= nodes_.size()) return fail(Errc::LibraryError, "tree hash of a node outside the tree");
  CachedHash& slot = tree_hashes_[n.value];
  if (slot.valid) return Bytes(slot.value.begin(), slot.value.end());
  if (n.is_leaf()) return cached(slot, leaf_hash(n.leaf().value, leaf_node(n.leaf())));
  MLS_TRY(left_hash, tree_hash(*left(n)));
  MLS_TRY(right_hash, tree_hash(*right(n)));
  return cached(tree_hashes_[n.value], parent_hash_input_hash(parent_node(n), left_hash, right_hash));
}

Result<Bytes> RatchetTree::cached(CachedHash& slot, Result<Bytes> computed) const {
  // A result is stored only when it has the slot's fixed length. A failure or a hash of another
  // length is returned but not cached.
  if (computed && computed->size() == slot.value.size()) {
    std::copy(computed->begin(), computed->end(), slot.value.begin());
    slot.valid = true;
  }
  return computed;
}

Result<Bytes> RatchetTree::root_tree_hash() const {
  if (nodes_.empty()) return fail(Errc::LibraryError, "tree hash of an empty tree");
  return tree_hash(root(leaf_count()));
}

// Hash of n's subtree as if the excluded leaves were blank and were struck from every unmerged
// list. Subtrees holding no excluded leaf reuse the cached tree_hash; this gives the original
// sibling tree hash.
Result<Bytes> RatchetTree::hash_excluding(NodeIndex n, std::span<const std::uint32_t> excluded) const {
  const bool touched =
      std::any_of(excluded.begin(), excluded.end(), [&](std::uint32_t u) { return in_subtree(n, LeafIndex{u}); });
  if (!touched) return tree_hash(n);
  if (n.is_leaf()) return leaf_hash(n.leaf().value, nullptr);
  MLS_TRY(left_hash, hash_excluding(*left(n), excluded));
  MLS_TRY(right_hash, hash_excluding(*right(n), excluded));
  const ParentNode* parent = parent_node(n);
  if (parent == nullptr) return parent_hash_input_hash(nullptr, left_hash, right_hash);
  ParentNode reduced = *parent;
  std::erase_if(reduced.unmerged_leaves, [&](std::uint32_t u) {
    return std::find(excluded.begin(), excluded.end(), u) != excluded.end();
  });
  return parent_hash_input_hash(&reduced, left_hash, right_hash);
}

// Cached per side. Slot 0 is used when the copath child is the left child, slot 1 when it is the
// right, since the two inputs differ.
Result<Bytes> RatchetTree::parent_hash(NodeIndex p, NodeIndex copath_child) const {
  const ParentNode* parent = parent_node(p);
  if (parent == nullptr) return fail(Errc::LibraryError, "parent hash of a blank node");
  const bool left_side = copath_child == left(p);
  if (!left_side && copath_child != right(p)) return fail(Errc::LibraryError, "parent hash with a non-child");
  CachedHash& slot = parent_hashes_[p.value][left_side ? 0 : 1];
  if (slot.valid) return Bytes(slot.value.begin(), slot.value.end());
  // The sibling subtree is hashed with p's unmerged leaves removed, as it stood when p was last
  // set.
  MLS_TRY(sibling_hash, hash_excluding(copath_child, parent->unmerged_leaves));
  return cached(parent_hashes_[p.value][left_side ? 0 : 1],
                hash_parent_hash_input({parent->encryption_key, parent->parent_hash, std::move(sibling_hash)}));
}

// Computes parent hashes for a new path from the top step down, with the copath subtrees still
// unchanged. The topmost step gets an empty parent_hash. Each step's hash becomes the parent_hash
// of the step below it, and the lowest step's hash goes into the leaf.
Result<PathParentHashes> RatchetTree::path_parent_hashes(LeafIndex l, std::span<const Bytes> keys) const {
  const auto steps = filtered_path_steps(l);
  if (keys.size() != steps.size()) {
    return fail(Errc::ProtocolError, "the update path has " + num(keys.size()) +
                                         " nodes, the filtered direct path of its sender " + num(steps.size()));
  }
  PathParentHashes out;
  out.nodes.resize(steps.size());
  Bytes above;
  // With two steps: nodes[1] is empty and h1 = H(keys[1], empty, th(c1)); then nodes[0] = h1 and
  // h0 = H(keys[0], h1, th(c0)); finally leaf = h0.
  for (std::size_t k = steps.size(); k-- > 0;) {
    out.nodes[k] = above;
    MLS_TRY(sibling_hash, tree_hash(steps[k].copath_child));
    MLS_TRY(hash, hash_parent_hash_input({keys[k], out.nodes[k], std::move(sibling_hash)}));
    above = std::move(hash);
  }
  out.leaf = std::move(above);
  return out;
}

Result<void> RatchetTree::verify_parent_hash_at(NodeIndex p) const {
  // Requires p to be a non-blank parent; verify_parent_hashes only calls it for such nodes.
  const ParentNode& parent = *parent_node(p);
  int chains = 0;
  // Each child is tried as the side the chain came up, with the other child as the copath whose
  // hash p's parent hash covers.
  for (const auto& [child, copath_child] : {std::pair{*left(p), *right(p)}, std::pair{*right(p), *left(p)}}) {
    MLS_TRY(expected, parent_hash(p, copath_child));
    std::vector<NodeIndex> unmerged;
    for (const auto u : parent.unmerged_leaves) {
      if (in_subtree(child, LeafIndex{u})) unmerged.push_back(LeafIndex{u}.node());
    }
    std::sort(unmerged.begin(), unmerged.end());
    const auto res = resolution(child);
    for (const auto d : res) {
      // A node in the child's resolution links to p if its parent_hash field equals the expected
      // hash.
      const Bytes* field = parent_hash_field(*nodes_[d.value]);
      if (field == nullptr || *field != expected) continue;
      // The rest of the child's resolution must be exactly p's unmerged leaves under it.
      std::vector<NodeIndex> rest;
      std::copy_if(res.begin(), res.end(), std::back_inserter(rest), [&](NodeIndex x) { return x != d; });
      std::sort(rest.begin(), rest.end());
      if (rest == unmerged) ++chains;
    }
  }
  // Exactly one such link must exist over both sides: none means no chain, and two means the link
  // is ambiguous.
  if (chains != 1) {
    return fail(Errc::ProtocolError, "parent node " + num(p.value) + " is not parent-hash valid");
  }
  return {};
}

Result<void> RatchetTree::verify_parent_hashes() const {
  // Odd indices are the parents; blank ones are skipped.
  for (std::uint32_t i = 1; i < nodes_.size(); i += 2) {
    if (nodes_[i]) MLS_CHECK(verify_parent_hash_at(NodeIndex{i}));
  }
  return {};
}

}  // namespace mls::tree
