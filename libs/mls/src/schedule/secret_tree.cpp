/*
 * Derives per-message keys for each sender from an epoch's encryption secret. SecretTree keeps
 * only node secrets not yet consumed. The first request for a leaf derives down from its lowest
 * held ancestor, erasing each parent on the way, and turns the leaf secret into a handshake and an
 * application HashRatchet. Each HashRatchet steps forward one generation per key, keeping a few
 * skipped keys for late messages. Methods that can fail work on a copy and commit it only on
 * success, and branch/absorb stage one leaf's state apart from the tree.
 */
#include "schedule/secret_tree.h"

#include <limits>
#include <string>

#include "crypto/try.h"
#include "crypto/labeled.h"
#include "crypto/suite.h"

namespace mls::schedule {

using crypto::derive_tree_secret;
using crypto::expand_with_label;
using crypto::kAeadKeySize;
using crypto::kAeadNonceSize;
using crypto::kHashSize;

// Produces generation next_'s key and nonce and replaces the ratchet secret with the following
// one, so generation j's secret is not kept.
Result<KeyAndNonce> HashRatchet::derive_current() {
  if (exhausted_) {
    return fail(Errc::ProtocolError, "the ratchet has no generations left");
  }
  const std::uint32_t j = next_;
  MLS_TRY(key, derive_tree_secret(secret_, "key", j, kAeadKeySize));
  MLS_TRY(nonce, derive_tree_secret(secret_, "nonce", j, kAeadNonceSize));
  MLS_TRY(following, derive_tree_secret(secret_, "secret", j, kHashSize));
  secret_ = std::move(following);
  // At 2^32 - 1, next_ cannot advance without wrapping to 0, so the ratchet is marked exhausted
  // and every later call fails.
  if (j == std::numeric_limits<std::uint32_t>::max()) {
    exhausted_ = true;
  } else {
    next_ = j + 1;
  }
  return KeyAndNonce{j, std::move(key), std::move(nonce)};
}

Result<KeyAndNonce> HashRatchet::next() { return derive_current(); }

void HashRatchet::drop_outside_window() {
  // The highest generation derived so far is next_ - 1 (or 2^32 - 1 once exhausted).
  const std::uint64_t highest = exhausted_ ? std::numeric_limits<std::uint32_t>::max()
                                           : static_cast<std::uint64_t>(next_) - 1;
  // Skipped keys are ordered by generation, so erasing from the front drops the oldest first. With
  // highest 12, generations below 7 are erased and 7 to 11 stay.
  while (!skipped_.empty() &&
         static_cast<std::uint64_t>(skipped_.begin()->first) + kOutOfOrderTolerance < highest) {
    skipped_.erase(skipped_.begin());
  }
}

Result<KeyAndNonce> HashRatchet::get(std::uint32_t generation) {
  // Once exhausted, or for a generation below next_, the key can only come from the skipped map; a
  // found entry is removed so it is handed out once.
  const bool ahead = !exhausted_ && generation >= next_;
  if (!ahead) {
    auto it = skipped_.find(generation);
    if (it == skipped_.end()) {
      return fail(Errc::ProtocolError,
                  "generation " + std::to_string(generation) + " is no longer available");
    }
    KeyAndNonce out = std::move(it->second);
    skipped_.erase(it);
    return out;
  }
  // Compared in 64 bits, so next_ + kMaxForwardDistance cannot wrap near the top of the uint32
  // range.
  if (static_cast<std::uint64_t>(generation) >
      static_cast<std::uint64_t>(next_) + kMaxForwardDistance) {
    return fail(Errc::ProtocolError, "generation " + std::to_string(generation) +
                                         " is too far ahead of " + std::to_string(next_));
  }
  // Work on a copy so that a failed derivation leaves the ratchet as it was.
  HashRatchet work = *this;
  // Derives every generation before the target. With next_ = 0 and generation 6, it derives 0 to 5
  // and keeps 1 to 5.
  while (work.next_ < generation) {
    MLS_TRY(skipped, work.derive_current());
    // Generations more than the tolerance below the target are never kept.
    if (static_cast<std::uint64_t>(skipped.generation) + kOutOfOrderTolerance >= generation) {
      work.skipped_.emplace(skipped.generation, std::move(skipped));
    }
  }
  // The target's own key is returned, not stored; the window is trimmed after this step, so it
  // follows the new highest generation.
  MLS_TRY(wanted, work.derive_current());
  work.drop_outside_window();
  *this = std::move(work);
  return wanted;
}

// An empty tree holds no secret, and ratchets() refuses every leaf on the range check.
SecretTree::SecretTree(tree::LeafCount leaves, Secret encryption_secret) : leaves_(leaves) {
  if (leaves.value > 0) {
    nodes_.emplace(tree::root(leaves).value, std::move(encryption_secret));
  }
}

std::optional<std::uint32_t> SecretTree::held_ancestor(tree::LeafIndex leaf) const {
  const tree::NodeIndex target = leaf.node();
  if (nodes_.contains(target.value)) return target.value;
  for (auto p : tree::direct_path(target, leaves_)) {
    if (nodes_.contains(p.value)) return p.value;
  }
  return std::nullopt;
}

Result<SecretTree::LeafRatchets*> SecretTree::ratchets(tree::LeafIndex leaf) {
  if (leaf.value >= leaves_.value) {
    return fail(Errc::ProtocolError, "leaf " + std::to_string(leaf.value) +
                                         " is outside a tree of " +
                                         std::to_string(leaves_.value) + " leaves");
  }
  if (auto it = ratchets_.find(leaf.value); it != ratchets_.end()) {
    return &it->second;
  }
  // Find the lowest ancestor (or the leaf itself) that still holds its secret, then derive
  // down to the leaf, erasing each parent once both children exist.
  const tree::NodeIndex target = leaf.node();
  // path[0] is the leaf's own node; each later entry is the parent of the one before, up to the
  // root.
  std::vector<tree::NodeIndex> path{target};
  for (auto p : tree::direct_path(target, leaves_)) {
    path.push_back(p);
  }
  std::size_t top = 0;
  while (top < path.size() && !nodes_.contains(path[top].value)) {
    ++top;
  }
  if (top == path.size()) {
    return fail(Errc::LibraryError, "secret tree has no secret above this leaf");
  }
  // Walks from the held node down to the leaf's parent: each step splits path[i] into its
  // children, one of which is path[i-1], split next. With four leaves and only the root (node 3)
  // held, leaf 2 (node 4) splits node 3 into 1 and 5, then node 5 into 4 and 6, leaving 1 and 6
  // held for other leaves.
  for (std::size_t i = top; i > 0; --i) {
    const tree::NodeIndex node = path[i];
    auto held = nodes_.find(node.value);
    static constexpr std::uint8_t kLeft[] = {'l', 'e', 'f', 't'};
    static constexpr std::uint8_t kRight[] = {'r', 'i', 'g', 'h', 't'};
    MLS_TRY(left_secret, expand_with_label(held->second, "tree", kLeft, kHashSize));
    MLS_TRY(right_secret, expand_with_label(held->second, "tree", kRight, kHashSize));
    // The parent is erased once both children are derived, so a parent and its children are never
    // held together.
    nodes_.erase(held);
    nodes_.insert_or_assign(tree::left(node)->value, std::move(left_secret));
    nodes_.insert_or_assign(tree::right(node)->value, std::move(right_secret));
  }
  auto leaf_node = nodes_.find(target.value);
  MLS_TRY(handshake, expand_with_label(leaf_node->second, "handshake", {}, kHashSize));
  MLS_TRY(application, expand_with_label(leaf_node->second, "application", {}, kHashSize));
  nodes_.erase(leaf_node);
  auto [it, inserted] = ratchets_.emplace(
      leaf.value, LeafRatchets{HashRatchet(std::move(handshake)), HashRatchet(std::move(application))});
  (void)inserted;
  return &it->second;
}

// Copies only what one leaf's keys derive from, so ratchets() on the copy yields the same keys. An
// out-of-range leaf gives an empty branch with the same leaf count, which refuses that leaf just
// as this tree does.
SecretTree SecretTree::branch(tree::LeafIndex leaf) const {
  SecretTree out(tree::LeafCount{0}, Secret{});
  out.leaves_ = leaves_;
  if (leaf.value >= leaves_.value) return out;
  if (auto it = ratchets_.find(leaf.value); it != ratchets_.end()) {
    out.ratchets_.emplace(leaf.value, it->second);
  } else if (auto held = held_ancestor(leaf)) {
    out.nodes_.emplace(*held, nodes_.at(*held));
  }
  return out;
}

void SecretTree::absorb(tree::LeafIndex leaf, SecretTree branch) {
  if (!ratchets_.contains(leaf.value)) {
    // The branch started from this ancestor's secret; what it derived replaces it.
    if (auto held = held_ancestor(leaf)) nodes_.erase(*held);
  }
  // If the branch derived nothing, its node map still holds that ancestor and it is put back;
  // otherwise it holds the sibling secrets split off on the way down.
  for (auto& [index, secret] : branch.nodes_) {
    nodes_.insert_or_assign(index, std::move(secret));
  }
  for (auto& [index, pair] : branch.ratchets_) {
    ratchets_.insert_or_assign(index, std::move(pair));
  }
}

Result<KeyAndNonce> SecretTree::next(tree::LeafIndex sender, RatchetType type) {
  MLS_TRY(leaf, ratchets(sender));
  return type == RatchetType::handshake ? leaf->handshake.next() : leaf->application.next();
}

Result<KeyAndNonce> SecretTree::get(tree::LeafIndex sender, RatchetType type,
                                    std::uint32_t generation) {
  MLS_TRY(leaf, ratchets(sender));
  return type == RatchetType::handshake ? leaf->handshake.get(generation)
                                        : leaf->application.get(generation);
}

Result<void> SecretTree::use_key(tree::LeafIndex sender, RatchetType type,
                                 std::uint32_t generation, const KeyUse& use) {
  // Starting the leaf's ratchets here stays in effect even when `use` fails; only the ratchet step
  // is undone.
  MLS_TRY(leaf, ratchets(sender));
  HashRatchet& ratchet = type == RatchetType::handshake ? leaf->handshake : leaf->application;
  // The copy yields the key and replaces the real ratchet only after `use` succeeds, so on failure
  // the generation and skipped keys stay as they were.
  HashRatchet work = ratchet;
  MLS_TRY(key, work.get(generation));
  MLS_CHECK(use(key));
  ratchet = std::move(work);
  return {};
}

Result<void> SecretTree::skip(tree::LeafIndex leaf, RatchetType type, std::uint32_t count) {
  MLS_TRY(pair, ratchets(leaf));
  HashRatchet& ratchet = type == RatchetType::handshake ? pair->handshake : pair->application;
  HashRatchet work = ratchet;
  // Uses next(), so the passed generations are not kept as skipped keys; if the ratchet runs out
  // partway, the copy is discarded.
  for (std::uint32_t i = 0; i < count; ++i) {
    MLS_TRY(dropped, work.next());
    (void)dropped;
  }
  ratchet = std::move(work);
  return {};
}

HashRatchet::State HashRatchet::state() const {
  State out{secret_, next_, exhausted_, {}};
  for (const auto& [generation, key] : skipped_) {
    out.skipped.push_back(key);
  }
  return out;
}

// Rebuilds the skipped map keyed by each key's stored generation. A repeated generation keeps the
// first entry, and keys outside the tolerance window are dropped.
HashRatchet HashRatchet::from_state(State state) {
  HashRatchet out(std::move(state.secret));
  out.next_ = state.next;
  out.exhausted_ = state.exhausted;
  for (auto& key : state.skipped) {
    const std::uint32_t generation = key.generation;
    out.skipped_.emplace(generation, std::move(key));
  }
  out.drop_outside_window();
  return out;
}

SecretTree::State SecretTree::state() const {
  State out{leaves_, {}, {}};
  for (const auto& [index, secret] : nodes_) {
    out.nodes.emplace(index, secret);
  }
  for (const auto& [leaf, r] : ratchets_) {
    out.ratchets.emplace(leaf, std::make_pair(r.handshake.state(), r.application.state()));
  }
  return out;
}

Result<SecretTree> SecretTree::from_state(State state) {
  SecretTree out(tree::LeafCount{0}, Secret{});
  out.leaves_ = state.leaves;
  // Valid node indices run from 0 to node_width - 1.
  const std::uint32_t width = tree::node_width(state.leaves);
  for (auto& [index, secret] : state.nodes) {
    if (index >= width) {
      return fail(Errc::ProtocolError, "stored secret tree node is outside the tree");
    }
    out.nodes_.insert_or_assign(index, std::move(secret));
  }
  for (auto& [leaf, pair] : state.ratchets) {
    if (leaf >= state.leaves.value) {
      return fail(Errc::ProtocolError, "stored ratchet is outside the tree");
    }
    out.ratchets_.emplace(leaf, LeafRatchets{HashRatchet::from_state(std::move(pair.first)),
                                             HashRatchet::from_state(std::move(pair.second))});
  }
  return out;
}

Result<SenderDataKey> sender_data_key(BytesView sender_data_secret, BytesView ciphertext) {
  // The sample is at most KDF.Nh bytes; a 10-byte ciphertext is used whole, and an empty one gives
  // an empty context.
  const BytesView sample = ciphertext.first(std::min(ciphertext.size(), kHashSize));
  MLS_TRY(key, expand_with_label(sender_data_secret, "key", sample, kAeadKeySize));
  MLS_TRY(nonce, expand_with_label(sender_data_secret, "nonce", sample, kAeadNonceSize));
  return SenderDataKey{std::move(key), std::move(nonce)};
}

}  // namespace mls::schedule
