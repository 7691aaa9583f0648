/*
 * Builds the byte strings that leaf node and key package signatures cover, by encoding only each
 * type's to-be-signed fields.
 */
#include "mls/messages/key_package.h"

namespace mls::messages {

Result<Bytes> leaf_node_tbs(const LeafNode& leaf, BytesView group_id, std::uint32_t leaf_index) {
  codec::Writer w;
  if (auto r = codec::write_fields(w, leaf, LeafNode::tbs_wire); !r) return std::unexpected(r.error());
  // Leaves from updates or commits also append the group ID and a 4-byte leaf index, so their
  // signed bytes differ per group and leaf position.
  if (leaf.source() != LeafNodeSource::key_package) {
    if (auto r = codec::write(w, Bytes(group_id.begin(), group_id.end())); !r) return std::unexpected(r.error());
    w.write_uint(leaf_index, 4);
  }
  return w.take();
}

Result<Bytes> key_package_tbs(const KeyPackage& key_package) {
  return codec::encode_fields(key_package, KeyPackage::tbs_wire);
}

}  // namespace mls::messages
