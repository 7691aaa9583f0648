/*
 * Runs TreeKEM over a RatchetTree: a committer creates and encrypts an update path, and other
 * members verify and apply it and recover the commit secret. Both flows derive node keys from a
 * chain of path secrets, merge the path into the tree, then hash the merged tree into the group
 * context used to bind the encryption. On failure after the merge, both flows restore the
 * backed-up path. TreeKemPrivate holds one member's private keys by node index. Its updates are
 * built on a copy of the key map and committed only once every derived key checks out.
 */
#include "tree/treekem.h"

#include <algorithm>
#include <string>

#include "crypto/try.h"
#include "mls/codec/codec.h"
#include "crypto/labeled.h"
#include "crypto/suite.h"
#include "crypto/x25519.h"
#include "tree/leaf_node.h"
#include "tree/validation.h"

namespace mls::tree {
namespace {

constexpr std::string_view kUpdatePathNodeLabel = "UpdatePathNode";

std::string num(std::uint64_t v) { return std::to_string(v); }

Result<void> check_path_shape(const RatchetTree& tree, LeafIndex sender, const messages::UpdatePath& path,
                              std::span<const PathStep> steps, std::span<const LeafIndex> added) {
  // Ciphertext counts are checked against the resolution with newly added leaves excluded, because
  // those leaves get the secret through their welcome instead.
  if (path.nodes.size() != steps.size()) {
    return fail(Errc::ProtocolError, "the update path has " + num(path.nodes.size()) +
                                         " nodes, the filtered direct path of leaf " + num(sender.value) + " has " +
                                         num(steps.size()));
  }
  for (std::size_t k = 0; k < steps.size(); ++k) {
    const auto expected = tree.resolution_size(steps[k].copath_child, added);
    if (path.nodes[k].encrypted_path_secret.size() != expected) {
      return fail(Errc::ProtocolError, "the update path has " + num(path.nodes[k].encrypted_path_secret.size()) +
                                           " ciphertexts for node " + num(steps[k].node.value) +
                                           ", its copath resolution has " + num(expected) + " nodes");
    }
  }
  return {};
}

// RFC 9420 §12.4.2: none of the path's public keys may already be in the tree, nor repeat.
Result<void> check_path_keys_new(const RatchetTree& tree, const messages::UpdatePath& path) {
  // Seeded with the leaf's key, so a node key may not repeat the leaf key either. The check runs
  // before the merge, while the tree still holds only the old keys.
  std::vector<const Bytes*> seen{&path.leaf_node.encryption_key};
  for (std::size_t k = 0; k < path.nodes.size(); ++k) {
    const Bytes& key = path.nodes[k].encryption_key;
    const bool repeated = std::any_of(seen.begin(), seen.end(), [&](const Bytes* other) { return *other == key; });
    if (repeated || tree.find_encryption_key(key)) {
      return fail(Errc::ProtocolError, "the public key of update path node " + num(k) + " is already in use");
    }
    seen.push_back(&key);
  }
  return {};
}

}  // namespace

// Each path secret yields a node key pair via the "node" label and the next secret up via the
// "path" label.
Result<crypto::hpke::KeyPair> node_key_pair(BytesView path_secret) {
  MLS_TRY(node_secret, crypto::derive_secret(path_secret, "node"));
  return crypto::hpke::derive_key_pair(node_secret);
}

Result<Secret> next_path_secret(BytesView path_secret) { return crypto::derive_secret(path_secret, "path"); }

// Starts with the key of the member's own leaf only.
TreeKemPrivate::TreeKemPrivate(LeafIndex own_leaf, Secret leaf_private_key) : own_(own_leaf) {
  keys_.emplace(own_leaf.node().value, std::move(leaf_private_key));
}

const Secret* TreeKemPrivate::private_key(NodeIndex n) const {
  const auto it = keys_.find(n.value);
  return it != keys_.end() ? &it->second : nullptr;
}

// Replaces any earlier key for n.
Result<void> TreeKemPrivate::set_path_secret(NodeIndex n, BytesView path_secret) {
  MLS_TRY(pair, node_key_pair(path_secret));
  keys_.insert_or_assign(n.value, std::move(pair.private_key));
  return {};
}

// Used by a joiner. The path secret received belongs to the lowest common ancestor of the joiner's
// leaf and the committer's leaf. Keys are derived from that node up the committer's filtered path,
// and each must match the public key already in the tree.
Result<void> TreeKemPrivate::implant(const RatchetTree& tree, LeafIndex committer, BytesView path_secret) {
  const NodeIndex ancestor = common_ancestor(own_.node(), committer.node());
  const auto path = tree.filtered_direct_path(committer);
  auto at = std::find(path.begin(), path.end(), ancestor);
  if (at == path.end()) {
    return fail(Errc::ProtocolError, "the path secret is for node " + num(ancestor.value) +
                                         ", which is not on the committer's filtered direct path");
  }
  // Working on a copy means a mismatch part way up leaves the held keys unchanged.
  auto keys = keys_;
  Secret secret(path_secret);
  for (; at != path.end(); ++at) {
    MLS_TRY(pair, node_key_pair(secret));
    const Bytes* expected = tree.encryption_key(*at);
    if (expected == nullptr || *expected != pair.public_key) {
      return fail(Errc::ProtocolError,
                  "the key derived for node " + num(at->value) + " does not match the tree's public key");
    }
    keys.insert_or_assign(at->value, std::move(pair.private_key));
    MLS_TRY(next, next_path_secret(secret));
    secret = std::move(next);
  }
  keys_ = std::move(keys);
  return {};
}

// Every held key must belong to a non-blank node that is the own leaf or one of its ancestors, and
// must give the tree's public key.
Result<void> TreeKemPrivate::consistent(const RatchetTree& tree) const {
  for (const auto& [index, key] : keys_) {
    const NodeIndex n{index};
    const Bytes* expected = tree.encryption_key(n);
    if (expected == nullptr || !in_subtree(n, own_)) {
      return fail(Errc::ProtocolError, "a private key is held for node " + num(index) + ", which is not on the path");
    }
    MLS_TRY(public_key, crypto::x25519_public_key(key));
    if (public_key != *expected) {
      return fail(Errc::ProtocolError, "the private key of node " + num(index) + " does not match the tree");
    }
  }
  return {};
}

void TreeKemPrivate::forget_stale(const RatchetTree& tree) {
  std::erase_if(keys_, [&](const auto& entry) {
    const NodeIndex n{entry.first};
    // Keeps only keys for non-blank nodes whose subtree holds the own leaf.
    return tree.is_blank(n) || !in_subtree(n, own_);
  });
}

// Expects a tree that already has the sender's path merged, and the context encoded from that
// tree.
Result<Secret> TreeKemPrivate::decrypt_path(const RatchetTree& tree, LeafIndex sender,
                                            const messages::UpdatePath& path, BytesView context,
                                            std::span<const LeafIndex> added) {
  if (sender == own_) return fail(Errc::ProtocolError, "a member cannot decrypt its own update path");
  const auto steps = tree.filtered_path_steps(sender);
  MLS_CHECK(check_path_shape(tree, sender, path, steps, added));
  // The first step whose copath subtree holds the own leaf is the lowest node shared with the
  // sender, where this member's secret was encrypted.
  const auto step = std::find_if(steps.begin(), steps.end(),
                                 [&](const PathStep& s) { return in_subtree(s.copath_child, own_); });
  if (step == steps.end()) {
    return fail(Errc::ProtocolError, "no node of the update path is above leaf " + num(own_.value));
  }
  const auto k = static_cast<std::size_t>(step - steps.begin());
  const auto resolution = tree.resolution(step->copath_child, added);
  std::size_t i = 0;
  while (i < resolution.size() && private_key(resolution[i]) == nullptr) ++i;
  if (i == resolution.size()) {
    return fail(Errc::ProtocolError, "no key of leaf " + num(own_.value) + " opens the update path");
  }
  const auto& ciphertext = path.nodes[k].encrypted_path_secret[i];
  auto opened = crypto::decrypt_with_label(*private_key(resolution[i]), kUpdatePathNodeLabel, context,
                                           ciphertext.kem_output(), ciphertext.ciphertext());
  if (!opened) {
    return fail(opened.error().code, "the path secret cannot be decrypted: " + opened.error().message());
  }
  Secret secret(std::move(*opened));

  // Keys of the sender's direct path are replaced by the merge; drop them, then add the new ones.
  auto keys = keys_;
  // Held keys on the sender's path, and for nodes now blanked, no longer match the tree. The own
  // leaf's key is always kept.
  std::erase_if(keys, [&](const auto& entry) {
    const NodeIndex n{entry.first};
    return n != own_.node() && (tree.is_blank(n) || in_subtree(n, sender));
  });
  // From the shared node upward, each derived key must equal the one the path carries. The secret
  // left after the top step is the commit secret.
  for (std::size_t j = k; j < steps.size(); ++j) {
    MLS_TRY(pair, node_key_pair(secret));
    if (pair.public_key != path.nodes[j].encryption_key) {
      return fail(Errc::ProtocolError, "the path secret for node " + num(steps[j].node.value) +
                                           " does not give the public key of the update path");
    }
    keys.insert_or_assign(steps[j].node.value, std::move(pair.private_key));
    MLS_TRY(next, next_path_secret(secret));
    secret = std::move(next);
  }
  keys_ = std::move(keys);
  return secret;
}

Result<Secret> CreatedPath::path_secret_for(LeafIndex joiner) const {
  // A joiner's secret is the one for its lowest common ancestor with the committer, which must lie
  // on the filtered path.
  const NodeIndex ancestor = common_ancestor(private_keys.own_leaf().node(), joiner.node());
  for (const auto& [node, secret] : path_secrets) {
    if (node == ancestor) return secret;
  }
  return fail(Errc::ProtocolError, "leaf " + num(joiner.value) + " shares no node of the committer's path");
}

Result<CreatedPath> create_update_path(RatchetTree& tree, LeafIndex own, const crypto::SigningKey& signer,
                                       messages::GroupContext provisional, std::span<const LeafIndex> added,
                                       crypto::Random& rng) {
  const LeafNode* current = tree.leaf_node(own);
  if (current == nullptr) return fail(Errc::ProtocolError, "leaf " + num(own.value) + " is blank");
  const auto steps = tree.filtered_path_steps(own);

  // The leaf secret is random and hash-sized. The first path node's secret is derived from it, so
  // the leaf key and the whole chain come from one value.
  MLS_TRY(leaf_secret, crypto::random_secret(rng, crypto::kHashSize));
  MLS_TRY(leaf_pair, node_key_pair(leaf_secret));
  CreatedPath out{{}, TreeKemPrivate(own, std::move(leaf_pair.private_key)), {}, {}, {}};
  MLS_TRY(first, next_path_secret(leaf_secret));
  Secret secret = std::move(first);
  std::vector<Bytes> keys;
  for (const auto& step : steps) {
    MLS_TRY(pair, node_key_pair(secret));
    keys.push_back(pair.public_key);
    out.private_keys.set_private_key(step.node, std::move(pair.private_key));
    MLS_TRY(next, next_path_secret(secret));
    // Stores the step's secret and advances in one move. After the loop, the remaining secret is
    // one step past the top, the commit secret.
    out.path_secrets.emplace_back(step.node, std::exchange(secret, std::move(next)));
  }
  out.commit_secret = std::move(secret);

  // Parent hashes need the copath subtrees as they are before the merge. They go into the leaf,
  // which is signed before the merge.
  MLS_TRY(hashes, tree.path_parent_hashes(own, keys));
  LeafNode leaf = *current;
  leaf.encryption_key = std::move(leaf_pair.public_key);
  leaf.signature_key = signer.public_key();
  leaf.leaf_node_source = messages::CommitSource{hashes.leaf};
  MLS_CHECK(sign_leaf_node(leaf, signer, provisional.group_id, own));

  auto backup = tree.backup_path(own);
  // merge_path returns before touching the tree on error, so the backup is only needed after it
  // succeeds.
  MLS_CHECK(tree.merge_path(own, leaf, keys, hashes));
  auto encrypt = [&]() -> Result<void> {
    MLS_TRY(tree_hash, tree.root_tree_hash());
    provisional.tree_hash = std::move(tree_hash);
    MLS_TRY(context, codec::encode(provisional));
    out.update_path.leaf_node = std::move(leaf);
    for (std::size_t k = 0; k < steps.size(); ++k) {
      messages::UpdatePathNode node{keys[k], {}};
      // Each step's secret is sealed to every node of its copath resolution, skipping added
      // leaves, in resolution order as decrypt_path expects.
      for (const auto r : tree.resolution(steps[k].copath_child, added)) {
        MLS_TRY(sealed, crypto::encrypt_with_label(*tree.encryption_key(r), kUpdatePathNodeLabel, context,
                                                   out.path_secrets[k].second, rng));
        node.encrypted_path_secret.emplace_back(sealed.kem_output, sealed.ciphertext);
      }
      out.update_path.nodes.push_back(std::move(node));
    }
    return {};
  };
  if (auto done = encrypt(); !done) {
    tree.restore_path(std::move(backup));
    return std::unexpected(done.error());
  }
  out.provisional_context = std::move(provisional);
  return out;
}

Result<AppliedPath> apply_update_path(RatchetTree& tree, TreeKemPrivate& own, LeafIndex sender,
                                      const messages::UpdatePath& path, messages::GroupContext provisional,
                                      std::span<const LeafIndex> added) {
  if (tree.leaf_node(sender) == nullptr) {
    return fail(Errc::ProtocolError, "the sender's leaf " + num(sender.value) + " is blank");
  }
  MLS_CHECK(validate_leaf_node_in_group(path.leaf_node, messages::LeafNodeSource::commit, provisional, tree, sender));
  const auto steps = tree.filtered_path_steps(sender);
  MLS_CHECK(check_path_shape(tree, sender, path, steps, added));
  // Must run before the merge, or the path's own keys would be found in the tree.
  MLS_CHECK(check_path_keys_new(tree, path));

  std::vector<Bytes> keys;
  for (const auto& node : path.nodes) keys.push_back(node.encryption_key);
  MLS_TRY(hashes, tree.path_parent_hashes(sender, keys));
  // Recomputing the parent hashes from the path's keys ties the leaf's committed parent hash to
  // exactly this path.
  if (*path.leaf_node.parent_hash() != hashes.leaf) {
    return fail(Errc::ProtocolError, "the parent hash in the committer's leaf node is not the one its path gives");
  }

  auto backup = tree.backup_path(sender);
  MLS_CHECK(tree.merge_path(sender, path.leaf_node, keys, hashes));
  // Tree hash, context and decryption all use the merged tree. decrypt_path changes the held keys
  // only when it succeeds, and the tree is restored otherwise.
  auto finish = [&]() -> Result<AppliedPath> {
    MLS_TRY(tree_hash, tree.root_tree_hash());
    provisional.tree_hash = std::move(tree_hash);
    MLS_TRY(context, codec::encode(provisional));
    MLS_TRY(commit_secret, own.decrypt_path(tree, sender, path, context, added));
    return AppliedPath{std::move(commit_secret), std::move(provisional)};
  };
  auto result = finish();
  if (!result) tree.restore_path(std::move(backup));
  return result;
}

}  // namespace mls::tree
