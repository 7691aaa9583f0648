#pragma once
// Leaf nodes and key packages (RFC 9420 §7.2, §10).

#include <array>
#include <cstdint>
#include <variant>
#include <vector>

#include "mls/messages/common.h"
#include "mls/messages/credential.h"

namespace mls::messages {

// struct {
//     ProtocolVersion versions<V>;
//     CipherSuite cipher_suites<V>;
//     ExtensionType extensions<V>;
//     ProposalType proposals<V>;
//     CredentialType credentials<V>;
// } Capabilities;                                                    RFC 9420 §7.2
struct Capabilities {
  std::vector<ProtocolVersion> versions;
  std::vector<CipherSuite> cipher_suites;
  std::vector<ExtensionType> extensions;
  std::vector<ProposalType> proposals;
  std::vector<CredentialType> credentials;
  static constexpr auto wire = codec::fields(&Capabilities::versions, &Capabilities::cipher_suites,
                                             &Capabilities::extensions, &Capabilities::proposals,
                                             &Capabilities::credentials);
};

// struct {
//     uint64 not_before;
//     uint64 not_after;
// } Lifetime;                                                        RFC 9420 §7.2
struct Lifetime {
  std::uint64_t not_before = 0;
  std::uint64_t not_after = 0;
  static constexpr auto wire = codec::fields(&Lifetime::not_before, &Lifetime::not_after);
};

// enum {
//     reserved(0),
//     key_package(1),
//     update(2),
//     commit(3),
//     (255)
// } LeafNodeSource;                                                  RFC 9420 §7.2
enum class LeafNodeSource : std::uint8_t { reserved = 0, key_package = 1, update = 2, commit = 3 };

// The source-dependent part of a leaf node:
//     select (LeafNode.leaf_node_source) {
//         case key_package: Lifetime lifetime;
//         case update:      struct{};
//         case commit:      opaque parent_hash<V>;
//     };
struct KeyPackageSource {
  Lifetime lifetime;
  static constexpr auto wire = codec::fields(&KeyPackageSource::lifetime);
};
struct UpdateSource {
  static constexpr auto wire = codec::fields();
};
struct CommitSource {
  Bytes parent_hash;
  static constexpr auto wire = codec::fields(&CommitSource::parent_hash);
};
using LeafNodeSourceContent = std::variant<KeyPackageSource, UpdateSource, CommitSource>;
constexpr std::array<LeafNodeSource, 3> wire_tags(const LeafNodeSourceContent*) {
  return {LeafNodeSource::key_package, LeafNodeSource::update, LeafNodeSource::commit};
}

// struct {
//     HPKEPublicKey encryption_key;
//     SignaturePublicKey signature_key;
//     Credential credential;
//     Capabilities capabilities;
//
//     LeafNodeSource leaf_node_source;
//     select (LeafNode.leaf_node_source) {
//         case key_package:
//             Lifetime lifetime;
//         case update:
//             struct{};
//         case commit:
//             opaque parent_hash<V>;
//     };
//
//     Extension extensions<V>;
//     /* SignWithLabel(., "LeafNodeTBS", LeafNodeTBS) */
//     opaque signature<V>;
// } LeafNode;                                                        RFC 9420 §7.2
struct LeafNode {
  HPKEPublicKey encryption_key;
  SignaturePublicKey signature_key;
  Credential credential;
  Capabilities capabilities;
  LeafNodeSourceContent leaf_node_source;
  std::vector<Extension> extensions;
  Bytes signature;

  static constexpr auto tbs_wire =
      codec::fields(&LeafNode::encryption_key, &LeafNode::signature_key, &LeafNode::credential,
                    &LeafNode::capabilities, &LeafNode::leaf_node_source, &LeafNode::extensions);
  static constexpr auto wire =
      codec::fields(&LeafNode::encryption_key, &LeafNode::signature_key, &LeafNode::credential,
                    &LeafNode::capabilities, &LeafNode::leaf_node_source, &LeafNode::extensions,
                    &LeafNode::signature);

  [[nodiscard]] LeafNodeSource source() const {
    return wire_tags(static_cast<const LeafNodeSourceContent*>(nullptr))[leaf_node_source.index()];
  }
  // The lifetime of a key_package leaf, nullptr for the other sources.
  [[nodiscard]] const Lifetime* lifetime() const {
    const auto* kp = std::get_if<KeyPackageSource>(&leaf_node_source);
    return kp != nullptr ? &kp->lifetime : nullptr;
  }
  // The parent hash of a commit leaf, nullptr for the other sources.
  [[nodiscard]] const Bytes* parent_hash() const {
    const auto* commit = std::get_if<CommitSource>(&leaf_node_source);
    return commit != nullptr ? &commit->parent_hash : nullptr;
  }
};

// struct {
//     HPKEPublicKey encryption_key;
//     SignaturePublicKey signature_key;
//     Credential credential;
//     Capabilities capabilities;
//
//     LeafNodeSource leaf_node_source;
//     select (LeafNodeTBS.leaf_node_source) {
//         case key_package:
//             Lifetime lifetime;
//         case update:
//             struct{};
//         case commit:
//             opaque parent_hash<V>;
//     };
//
//     Extension extensions<V>;
//
//     select (LeafNodeTBS.leaf_node_source) {
//         case key_package:
//             struct{};
//         case update:
//             opaque group_id<V>;
//             uint32 leaf_index;
//         case commit:
//             opaque group_id<V>;
//             uint32 leaf_index;
//     };
// } LeafNodeTBS;                                                     RFC 9420 §7.2
//
// The bytes the leaf's signature covers. `group_id` and `leaf_index` are written only for the
// update and commit sources and ignored for key_package.
[[nodiscard]] Result<Bytes> leaf_node_tbs(const LeafNode& leaf, BytesView group_id, std::uint32_t leaf_index);

// struct {
//     ProtocolVersion version;
//     CipherSuite cipher_suite;
//     HPKEPublicKey init_key;
//     LeafNode leaf_node;
//     Extension extensions<V>;
//     /* SignWithLabel(., "KeyPackageTBS", KeyPackageTBS) */
//     opaque signature<V>;
// } KeyPackage;                                                      RFC 9420 §10
//
// The version is kept as read; checking it is part of validating a key package.
struct KeyPackage {
  ProtocolVersion version = ProtocolVersion::mls10;
  CipherSuite cipher_suite = CipherSuite::reserved;
  HPKEPublicKey init_key;
  LeafNode leaf_node;
  std::vector<Extension> extensions;
  Bytes signature;

  // struct {
  //     ProtocolVersion version;
  //     CipherSuite cipher_suite;
  //     HPKEPublicKey init_key;
  //     LeafNode leaf_node;
  //     Extension extensions<V>;
  // } KeyPackageTBS;
  static constexpr auto tbs_wire = codec::fields(&KeyPackage::version, &KeyPackage::cipher_suite,
                                                 &KeyPackage::init_key, &KeyPackage::leaf_node,
                                                 &KeyPackage::extensions);
  static constexpr auto wire =
      codec::fields(&KeyPackage::version, &KeyPackage::cipher_suite, &KeyPackage::init_key,
                    &KeyPackage::leaf_node, &KeyPackage::extensions, &KeyPackage::signature);
};

// The KeyPackageTBS bytes of a key package: what its signature covers.
[[nodiscard]] Result<Bytes> key_package_tbs(const KeyPackage& key_package);

}  // namespace mls::messages
