/*
 * Produces the capability set announced in new leaves, signs and verifies leaf nodes over their
 * LeafNodeTBS encoding, and builds the leaf of an Update proposal. make_update_leaf copies the
 * current leaf, gives it a fresh HPKE key pair, the signer's public key and the update source, and
 * signs it last so the signature covers those changes.
 */
#include "tree/leaf_node.h"

#include "crypto/try.h"
#include "mls/crypto/hpke.h"
#include "crypto/labeled.h"

namespace mls::tree {

messages::Capabilities default_capabilities() {
  messages::Capabilities caps;
  caps.versions = {messages::ProtocolVersion::mls10};
  caps.cipher_suites = {messages::CipherSuite::MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519};
  caps.credentials = {messages::CredentialType::basic};
  return caps;
}

Result<void> sign_leaf_node(messages::LeafNode& leaf, const crypto::SigningKey& signer, BytesView group_id,
                            LeafIndex index) {
  // The TBS depends on the group id and leaf index, so a signature only verifies for the same
  // group and leaf passed here.
  MLS_TRY(tbs, messages::leaf_node_tbs(leaf, group_id, index.value));
  MLS_TRY(signature, crypto::sign_with_label(signer, "LeafNodeTBS", tbs));
  leaf.signature = std::move(signature);
  return {};
}

Result<void> verify_leaf_node_signature(const messages::LeafNode& leaf, BytesView group_id, LeafIndex index) {
  MLS_TRY(tbs, messages::leaf_node_tbs(leaf, group_id, index.value));
  // Checked against the leaf's own signature_key.
  if (!crypto::verify_with_label(leaf.signature_key, "LeafNodeTBS", tbs, leaf.signature)) {
    return fail(Errc::InvalidSignature, "leaf node signature is not valid");
  }
  return {};
}

Result<NewLeafNode> make_update_leaf(const messages::LeafNode& current, const crypto::SigningKey& signer,
                                     BytesView group_id, LeafIndex index, crypto::Random& rng) {
  MLS_TRY(pair, crypto::hpke::generate_key_pair(rng));
  // The copy keeps every field of current except those replaced below; the new private key moves
  // into the result.
  NewLeafNode out{current, std::move(pair.private_key)};
  out.leaf_node.encryption_key = std::move(pair.public_key);
  out.leaf_node.signature_key = signer.public_key();
  out.leaf_node.leaf_node_source = messages::UpdateSource{};
  // Signing happens after every field is set, because changing any signed field afterwards would
  // invalidate the signature.
  MLS_CHECK(sign_leaf_node(out.leaf_node, signer, group_id, index));
  return out;
}

}  // namespace mls::tree
