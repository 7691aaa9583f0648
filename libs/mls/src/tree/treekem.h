#pragma once
// TreeKEM (RFC 9420 §7.4–§7.6): path secrets, node key pairs, creating and applying UpdatePaths.
//
// The public tree (RatchetTree) and a member's private keys (TreeKemPrivate) are kept apart:
// the public tree is the same for every member, the private half is this member's alone and
// holds only the keys of its own leaf and of non-blank nodes on its direct path.
//
// A commit with a path, as the group layer drives it:
//   committer:  tree' = tree with the commit's proposals applied
//               create_update_path(tree', own leaf, signer, provisional context, added leaves, rng)
//               -> UpdatePath for the Commit, the committer's next TreeKemPrivate, the commit
//                  secret, and path_secret_for(joiner) for each Welcome
//   receiver:   tree' = tree with the same proposals applied
//               apply_update_path(tree', own private keys, sender, path, provisional, added)
//               -> commit secret; tree' and the private keys now reflect the path
// `provisional` is the new epoch's GroupContext (group id, epoch + 1, the old confirmed
// transcript hash, the new extensions); its tree_hash is filled in here, after the merge.

#include <cstdint>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "mls/bytes.h"
#include "mls/crypto/ed25519.h"
#include "mls/crypto/hpke.h"
#include "mls/crypto/random.h"
#include "mls/crypto/secret.h"
#include "mls/error.h"
#include "mls/messages/group_context.h"
#include "mls/messages/proposal.h"
#include "mls/tree/ratchet_tree.h"

namespace mls::tree {

using crypto::Secret;

// node_secret = DeriveSecret(path_secret, "node"); KEM.DeriveKeyPair(node_secret) (RFC 9420 §7.4).
[[nodiscard]] Result<crypto::hpke::KeyPair> node_key_pair(BytesView path_secret);
// path_secret[n+1] = DeriveSecret(path_secret[n], "path") (RFC 9420 §7.4).
[[nodiscard]] Result<Secret> next_path_secret(BytesView path_secret);

// The private keys of one member: its leaf's HPKE private key and those of the nodes on its
// direct path that it knows.
class TreeKemPrivate {
 public:
  TreeKemPrivate() = default;
  TreeKemPrivate(LeafIndex own_leaf, Secret leaf_private_key);

  [[nodiscard]] LeafIndex own_leaf() const { return own_; }
  // The private key of a node, nullptr when this member holds none.
  [[nodiscard]] const Secret* private_key(NodeIndex n) const;
  // Every held key by node index (for storage); set_private_key restores one.
  [[nodiscard]] const std::map<std::uint32_t, Secret>& keys() const { return keys_; }
  void set_private_key(NodeIndex n, Secret key) { keys_.insert_or_assign(n.value, std::move(key)); }

  // Sets the key of node `n` from its path secret.
  [[nodiscard]] Result<void> set_path_secret(NodeIndex n, BytesView path_secret);

  // A joiner's path secret from its Welcome (RFC 9420 §12.4.3.1): the secret of the lowest
  // common ancestor of this member's leaf and the committer's, from which the keys of that node
  // and of the committer's filtered-direct-path nodes above it follow. Each derived key must
  // match the public key in the tree.
  [[nodiscard]] Result<void> implant(const RatchetTree& tree, LeafIndex committer, BytesView path_secret);

  // Every held key belongs to a non-blank node that is this member's leaf or one of its
  // ancestors, and its public key is the one in the tree.
  [[nodiscard]] Result<void> consistent(const RatchetTree& tree) const;

  // Drops the keys of nodes that are now blank or no longer on this member's direct path
  // (after Update, Remove or truncation).
  void forget_stale(const RatchetTree& tree);

  // The receiving half of a merged UpdatePath (RFC 9420 §7.5, second list): finds the copath
  // node above this member, decrypts the one path secret meant for it with the key it holds for
  // a node of that resolution (`added` left out), derives the secrets above, checks each derived
  // public key against the path, and stores the new keys. Answers the commit secret. `tree` is
  // the tree after the merge; `context` the encoded provisional GroupContext. Nothing changes
  // on failure.
  [[nodiscard]] Result<Secret> decrypt_path(const RatchetTree& tree, LeafIndex sender,
                                            const messages::UpdatePath& path, BytesView context,
                                            std::span<const LeafIndex> added);

 private:
  LeafIndex own_;
  std::map<std::uint32_t, Secret> keys_;
};

// What a committer gets from create_update_path.
struct CreatedPath {
  messages::UpdatePath update_path;
  // The committer's private keys after the commit.
  TreeKemPrivate private_keys;
  Secret commit_secret;
  // The provisional GroupContext with the tree hash after the merge.
  messages::GroupContext provisional_context;
  // The path secret of each node of the committer's filtered direct path, in path order.
  std::vector<std::pair<NodeIndex, Secret>> path_secrets;

  // The path secret for the Welcome of a member added at `joiner`: that of the lowest common
  // ancestor of the committer's leaf and the joiner's (RFC 9420 §12.4.3.1).
  [[nodiscard]] Result<Secret> path_secret_for(LeafIndex joiner) const;
};

// The committer's half (RFC 9420 §7.4, §7.5, §7.6): from a fresh random leaf secret, derives the
// leaf key pair, the path secrets and node key pairs along the filtered direct path, the parent
// hashes, and a new leaf node (the current leaf with the new key, the signer's public key,
// source commit, the parent hash, signed for the group and leaf), merges all of it into `tree`,
// fills in provisional.tree_hash, and encrypts each path secret with EncryptWithLabel
// "UpdatePathNode" to every node of its copath child's resolution except the `added` leaves.
// `tree` is left unchanged on failure.
[[nodiscard]] Result<CreatedPath> create_update_path(RatchetTree& tree, LeafIndex own,
                                                     const crypto::SigningKey& signer,
                                                     messages::GroupContext provisional,
                                                     std::span<const LeafIndex> added, crypto::Random& rng);

struct AppliedPath {
  Secret commit_secret;
  // The provisional GroupContext with the tree hash after the merge.
  messages::GroupContext provisional_context;
};

// The receiver's half (RFC 9420 §12.4.2): validates the path's leaf node for the group (source
// commit, signature for the sender's leaf, unique keys, capabilities), checks that no public key
// of the path is already in the tree, that the path has one node per filtered-direct-path node
// with one ciphertext per resolution node, and that the leaf's parent hash is the one the path
// yields; merges the path into `tree`, fills in provisional.tree_hash, and decrypts with `own`.
// `tree` and `own` are left unchanged on failure.
[[nodiscard]] Result<AppliedPath> apply_update_path(RatchetTree& tree, TreeKemPrivate& own, LeafIndex sender,
                                                    const messages::UpdatePath& path,
                                                    messages::GroupContext provisional,
                                                    std::span<const LeafIndex> added);

}  // namespace mls::tree
