/*
 * Implements the leaf node and received-tree checks declared in tree/validation.h, as free
 * functions with no state of their own that only read a RatchetTree and a GroupContext.
 * validate_leaf_node compares the leaf's source and then runs check_leaf_alone.
 * validate_leaf_node_in_group adds the group's required capabilities and pairwise credential-type
 * and signature-key checks against every other member, using the tree's precomputed leaf facts as
 * a fast path, and ends with a tree-wide encryption key search. validate_tree compares the root
 * hash, the unmerged leaves and the parent hashes, then checks each member's leaf, and last looks
 * for duplicate keys.
 */
#include "tree/validation.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "crypto/try.h"
#include "mls/codec/codec.h"
#include "crypto/suite.h"
#include "messages/extensions.h"
#include "tree/leaf_node.h"

namespace mls::tree {
namespace {

using messages::CredentialType;
using messages::ExtensionType;
using messages::LeafNode;
using messages::LeafNodeSource;
using messages::ProposalType;

// Decimal text of a number, used only to build refusal messages.
std::string num(std::uint64_t v) { return std::to_string(v); }

// Any value without its own case, reserved included, falls out of the switch and is named
// "reserved".
std::string_view source_name(LeafNodeSource source) {
  switch (source) {
    case LeafNodeSource::key_package:
      return "key_package";
    case LeafNodeSource::update:
      return "update";
    case LeafNodeSource::commit:
      return "commit";
    case LeafNodeSource::reserved:
      break;
  }
  return "reserved";
}

// Linear search; true when `value` occurs anywhere in `list`, false for an empty list.
template <class T>
bool listed(const std::vector<T>& list, T value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Types that every client supports and that capabilities never list (RFC 9420 §7.2).
bool default_extension(ExtensionType t) {
  // Values 1 through 5 inclusive count as default; 0 and anything from 6 up must be listed in the
  // capabilities.
  const auto v = static_cast<std::uint16_t>(t);
  return v >= 1 && v <= 5;
}
// Values 1 through 7 inclusive count as default proposal types; 0 and anything above 7 must be
// listed.
bool default_proposal(ProposalType t) {
  const auto v = static_cast<std::uint16_t>(t);
  return v >= 1 && v <= 7;
}

// Keeps the error code and prefixes only the detail, so a failure at leaf 3 reads "leaf 3:
// <detail>"; success passes through unchanged.
Result<void> with_place(Result<void> result, const std::string& place) {
  if (!result) return fail(result.error().code, place + ": " + result.error().detail);
  return {};
}

// RFC 9420 §7.3: the leaf on its own, without the source check.
Result<void> check_leaf_alone(const LeafNode& leaf, messages::CipherSuite suite, BytesView group_id,
                              LeafIndex index) {
  // The signature is checked before the key and capability rules, so a leaf with a bad signature
  // is refused for that even when other rules also fail.
  MLS_CHECK(verify_leaf_node_signature(leaf, group_id, index));
  // Only the length is compared with the X25519 key size; the bytes themselves are not examined.
  if (leaf.encryption_key.size() != crypto::kX25519KeySize) {
    return fail(Errc::ProtocolError, "leaf node encryption key is not a valid public key");
  }
  const auto& caps = leaf.capabilities;
  if (!listed(caps.versions, messages::ProtocolVersion::mls10)) {
    return fail(Errc::ProtocolError, "leaf node capabilities do not list protocol version 1");
  }
  if (!listed(caps.cipher_suites, suite)) {
    return fail(Errc::ProtocolError, "leaf node capabilities do not list cipher suite " +
                                         num(static_cast<std::uint16_t>(suite)));
  }
  // A leaf must list its own credential type, so that it can at least talk with members of its own
  // kind.
  if (!listed(caps.credentials, leaf.credential.credential_type())) {
    return fail(Errc::ProtocolError, "leaf node capabilities do not list its own credential type");
  }
  // Each extension carried by the leaf is checked; default types from 1 to 5 pass without being
  // listed.
  for (const auto& ext : leaf.extensions) {
    if (!default_extension(ext.extension_type) && !listed(caps.extensions, ext.extension_type)) {
      return fail(Errc::ProtocolError, "leaf node extension " + num(static_cast<std::uint16_t>(ext.extension_type)) +
                                           " is not listed in its capabilities");
    }
  }
  return {};
}

// RFC 9420 §11.1: what the group's required_capabilities extension asks of every member.
Result<std::optional<messages::RequiredCapabilities>> required_capabilities(const messages::GroupContext& context) {
  // Only the first required_capabilities extension is decoded and returned. No such extension
  // yields an empty optional, meaning nothing is required. A malformed one is a ProtocolError.
  for (const auto& ext : context.extensions) {
    if (ext.extension_type != ExtensionType::required_capabilities) continue;
    auto decoded = codec::decode<messages::RequiredCapabilities>(ext.extension_data);
    if (!decoded) {
      return fail(Errc::ProtocolError, "the group's required_capabilities extension is malformed: " +
                                           decoded.error().message());
    }
    return std::optional(std::move(*decoded));
  }
  return std::optional<messages::RequiredCapabilities>{};
}

Result<void> check_required(const LeafNode& leaf, const std::optional<messages::RequiredCapabilities>& required) {
  // Without the extension the group asks nothing beyond the standalone checks.
  if (!required) return {};
  const auto& caps = leaf.capabilities;
  for (const auto t : required->extension_types) {
    if (!default_extension(t) && !listed(caps.extensions, t)) {
      return fail(Errc::ProtocolError,
                  "leaf node does not support the required extension " + num(static_cast<std::uint16_t>(t)));
    }
  }
  for (const auto t : required->proposal_types) {
    if (!default_proposal(t) && !listed(caps.proposals, t)) {
      return fail(Errc::ProtocolError,
                  "leaf node does not support the required proposal " + num(static_cast<std::uint16_t>(t)));
    }
  }
  // Credential types have no default set, so every required one must be listed explicitly.
  for (const auto t : required->credential_types) {
    if (!listed(caps.credentials, t)) {
      return fail(Errc::ProtocolError,
                  "leaf node does not support the required credential type " + num(static_cast<std::uint16_t>(t)));
    }
  }
  return {};
}

// RFC 9420 §12.4.3.1: each entry of a parent's unmerged_leaves is a member below it, listed by
// every non-blank parent in between; entries increase (RFC 9420 §7.1).
Result<void> check_unmerged_leaves(const RatchetTree& tree) {
  const LeafCount count = tree.leaf_count();
  // Parent nodes sit at the odd indices 1, 3, 5 and so on below the width. Blank parents give
  // nullptr and are skipped.
  for (std::uint32_t i = 1; i < tree.width(); i += 2) {
    const NodeIndex p{i};
    const auto* node = tree.parent_node(p);
    if (node == nullptr) continue;
    const auto& unmerged = node->unmerged_leaves;
    // adjacent_find with greater_equal stops at the first pair where an entry is not smaller than
    // the next. So [1, 3] passes, while [3, 1] and the duplicate [2, 2] are refused.
    if (std::adjacent_find(unmerged.begin(), unmerged.end(), std::greater_equal<>()) != unmerged.end()) {
      return fail(Errc::ProtocolError, "unmerged leaves of parent node " + num(i) + " are not in increasing order");
    }
    for (const auto u : unmerged) {
      const LeafIndex leaf{u};
      // The bound check comes first, so in_subtree and leaf_node only ever see an index below the
      // leaf count. A blank leaf is also refused.
      if (u >= count.value || !in_subtree(p, leaf) || tree.leaf_node(leaf) == nullptr) {
        return fail(Errc::ProtocolError,
                    "unmerged leaf " + num(u) + " of parent node " + num(i) + " is not a member below it");
      }
      // Climbs from the leaf's parent up to, but not including, `p`. Since in_subtree has just
      // held, the climb reaches `p`. Blank parents on the way are skipped; each non-blank one must
      // list `u`.
      for (NodeIndex x = *parent(leaf.node(), count); x != p; x = *parent(x, count)) {
        const auto* between = tree.parent_node(x);
        if (between != nullptr && !listed(between->unmerged_leaves, u)) {
          return fail(Errc::ProtocolError, "unmerged leaf " + num(u) + " of parent node " + num(i) +
                                               " is missing from node " + num(x.value));
        }
      }
    }
  }
  return {};
}

}  // namespace

Result<void> validate_leaf_node(const LeafNode& leaf, LeafNodeSource expected, messages::CipherSuite suite,
                                BytesView group_id, LeafIndex index) {
  // The source is compared first, so a leaf from the wrong source is refused for that before its
  // signature is tried.
  if (leaf.source() != expected) {
    return fail(Errc::ProtocolError, std::string("leaf node source is ") + std::string(source_name(leaf.source())) +
                                         ", expected " + std::string(source_name(expected)));
  }
  return check_leaf_alone(leaf, suite, group_id, index);
}

Result<void> validate_leaf_node_in_group(const LeafNode& leaf, LeafNodeSource expected,
                                         const messages::GroupContext& context, const RatchetTree& tree,
                                         LeafIndex index) {
  // The standalone checks use the cipher suite and group id of `context`, with `index` passed
  // through for the signature.
  MLS_CHECK(validate_leaf_node(leaf, expected, context.cipher_suite, context.group_id, index));
  MLS_TRY(required, required_capabilities(context));
  MLS_CHECK(check_required(leaf, required));
  const auto own_type = leaf.credential.credential_type();
  const auto own_value = static_cast<std::uint16_t>(own_type);
  // Builds a bit set of the leaf's listed credential types below 64. For example, listing types 1
  // and 2 gives 0b110 = 6. Any listed type of 64 or more, or an own type of 64 or more, clears
  // own_compact and turns the fast path off for every member.
  std::uint64_t own_supported = 0;
  bool own_compact = own_value < 64;
  for (const auto t : leaf.capabilities.credentials) {
    const auto v = static_cast<std::uint16_t>(t);
    if (v < 64) {
      own_supported |= std::uint64_t{1} << v;
    } else {
      own_compact = false;
    }
  }
  const std::uint64_t own_signature_prefix = RatchetTree::key_prefix(leaf.signature_key);
  const auto facts = tree.leaf_facts();
  for (std::uint32_t i = 0; i < facts.size(); ++i) {
    const LeafIndex m{i};
    const auto& f = facts[i];
    // Blank leaves are skipped, as is the leaf at `index`, so a member replacing its own leaf is
    // not compared with its old one.
    if (!f.present || m == index) continue;
    // Most members settle on their facts alone: both credential types listed both ways and a
    // signature key that differs in its first eight bytes.
    if (own_compact && f.compact && (f.supported >> own_value & 1) != 0 && (own_supported >> f.credential_type & 1) != 0 &&
        f.signature_prefix != own_signature_prefix) {
      continue;
    }
    // The slow path repeats the three checks on the full leaf, which gives the exact refusal and
    // settles members the bit sets cannot cover.
    const auto& other = *tree.leaf_node(m);
    if (!listed(other.capabilities.credentials, own_type)) {
      return fail(Errc::ProtocolError, "leaf node credential type " + num(static_cast<std::uint16_t>(own_type)) +
                                           " is not supported by member " + num(m.value));
    }
    const auto other_type = other.credential.credential_type();
    if (!listed(leaf.capabilities.credentials, other_type)) {
      return fail(Errc::ProtocolError, "leaf node does not support credential type " +
                                           num(static_cast<std::uint16_t>(other_type)) + " of member " +
                                           num(m.value));
    }
    if (other.signature_key == leaf.signature_key) {
      return fail(Errc::ProtocolError, "leaf node signature key is already used by member " + num(m.value));
    }
  }
  // Runs after the member loop and searches every node, the one at `index` included, so even
  // reusing the key of the leaf being replaced is refused.
  if (const auto at = tree.find_encryption_key(leaf.encryption_key)) {
    return fail(Errc::ProtocolError, "leaf node encryption key is already in the tree at node " + num(at->value));
  }
  return {};
}

Result<void> validate_tree(const RatchetTree& tree, const messages::GroupContext& context) {
  // An empty tree is refused before any hashing.
  if (tree.empty()) return fail(Errc::ProtocolError, "the ratchet tree is empty");
  // The root hash is compared first, so the later checks run only on a tree that matches the
  // context.
  MLS_TRY(tree_hash, tree.root_tree_hash());
  if (tree_hash != context.tree_hash) {
    return fail(Errc::ProtocolError, "the ratchet tree does not match the group's tree hash");
  }
  MLS_CHECK(check_unmerged_leaves(tree));
  MLS_CHECK(tree.verify_parent_hashes());

  MLS_TRY(required, required_capabilities(context));
  const auto members = tree.members();
  // Collects the distinct credential types of all members. Each member must then list every one of
  // them, its own included.
  std::set<CredentialType> in_use;
  for (const auto m : members) in_use.insert(tree.leaf_node(m)->credential.credential_type());
  for (const auto m : members) {
    const auto& leaf = *tree.leaf_node(m);
    const std::string place = "leaf " + num(m.value);
    // check_leaf_alone is used rather than validate_leaf_node, because a leaf in a received tree
    // may carry any source.
    MLS_CHECK(with_place(check_leaf_alone(leaf, context.cipher_suite, context.group_id, m), place));
    MLS_CHECK(with_place(check_required(leaf, required), place));
    for (const auto t : in_use) {
      if (!listed(leaf.capabilities.credentials, t)) {
        return fail(Errc::ProtocolError, place + ": leaf node does not support credential type " +
                                             num(static_cast<std::uint16_t>(t)) + " used in the group");
      }
    }
  }

  // Leaves and parents share one set, so a parent key equal to a leaf key is caught too. Blank
  // nodes give nullptr and add nothing.
  std::set<Bytes> encryption_keys;
  for (std::uint32_t i = 0; i < tree.width(); ++i) {
    const Bytes* key = tree.encryption_key(NodeIndex{i});
    if (key != nullptr && !encryption_keys.insert(*key).second) {
      return fail(Errc::ProtocolError, "the encryption key of node " + num(i) + " appears twice in the tree");
    }
  }
  std::set<Bytes> signature_keys;
  // Signature keys are compared only among the member leaves.
  for (const auto m : members) {
    if (!signature_keys.insert(tree.leaf_node(m)->signature_key).second) {
      return fail(Errc::ProtocolError, "the signature key of leaf " + num(m.value) + " appears twice in the tree");
    }
  }
  return {};
}

}  // namespace mls::tree
