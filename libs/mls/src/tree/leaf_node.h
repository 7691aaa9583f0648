#pragma once
// Making and signing leaf nodes (RFC 9420 §7.2).

#include "mls/bytes.h"
#include "mls/crypto/ed25519.h"
#include "mls/crypto/random.h"
#include "mls/crypto/secret.h"
#include "mls/error.h"
#include "mls/messages/key_package.h"
#include "mls/tree/tree_math.h"

namespace mls::tree {

// What this library announces in every leaf it makes: version mls10, suite 0x0001, basic
// credentials, and no non-default extension or proposal types (the default ones are never
// listed, RFC 9420 §7.2).
[[nodiscard]] messages::Capabilities default_capabilities();

// Signs the leaf in place: SignWithLabel(., "LeafNodeTBS", LeafNodeTBS). `group_id` and `leaf`
// enter the signed bytes only for the update and commit sources.
[[nodiscard]] Result<void> sign_leaf_node(messages::LeafNode& leaf, const crypto::SigningKey& signer,
                                          BytesView group_id, LeafIndex index);

// Checks the leaf's signature with its own signature_key; InvalidSignature
// "leaf node signature is not valid" when it does not verify.
[[nodiscard]] Result<void> verify_leaf_node_signature(const messages::LeafNode& leaf, BytesView group_id,
                                                      LeafIndex index);

// A leaf node with a fresh HPKE key pair, and the private key that goes with it.
struct NewLeafNode {
  messages::LeafNode leaf_node;
  crypto::Secret encryption_private_key;
};

// The leaf of an Update proposal (RFC 9420 §12.1.2): `current` with a fresh encryption key, the
// signer's public key, source update, signed for the group and the sender's leaf.
[[nodiscard]] Result<NewLeafNode> make_update_leaf(const messages::LeafNode& current,
                                                   const crypto::SigningKey& signer, BytesView group_id,
                                                   LeafIndex index, crypto::Random& rng);

}  // namespace mls::tree
