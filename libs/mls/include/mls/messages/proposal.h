#pragma once
// Pre-shared key ids, proposals and commits (RFC 9420 §8.4, §12.1, §12.4).

#include <array>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "mls/messages/common.h"
#include "mls/messages/key_package.h"

namespace mls::messages {

// enum {
//   reserved(0),
//   external(1),
//   resumption(2),
//   (255)
// } PSKType;                                                         RFC 9420 §8.4
enum class PSKType : std::uint8_t { reserved = 0, external = 1, resumption = 2 };

// enum {
//   reserved(0),
//   application(1),
//   reinit(2),
//   branch(3),
//   (255)
// } ResumptionPSKUsage;                                              RFC 9420 §8.4
enum class ResumptionPSKUsage : std::uint8_t { reserved = 0, application = 1, reinit = 2, branch = 3 };
constexpr bool wire_known(ResumptionPSKUsage usage) {
  return usage == ResumptionPSKUsage::application || usage == ResumptionPSKUsage::reinit ||
         usage == ResumptionPSKUsage::branch;
}

// case external: opaque psk_id<V>;
struct ExternalPsk {
  Bytes psk_id;
  static constexpr auto wire = codec::fields(&ExternalPsk::psk_id);
};

// case resumption: ResumptionPSKUsage usage; opaque psk_group_id<V>; uint64 psk_epoch;
struct ResumptionPsk {
  ResumptionPSKUsage usage = ResumptionPSKUsage::application;
  Bytes psk_group_id;
  std::uint64_t psk_epoch = 0;
  static constexpr auto wire = codec::fields(&ResumptionPsk::usage, &ResumptionPsk::psk_group_id,
                                             &ResumptionPsk::psk_epoch);
};

using PskContent = std::variant<ExternalPsk, ResumptionPsk>;
constexpr std::array<PSKType, 2> wire_tags(const PskContent*) { return {PSKType::external, PSKType::resumption}; }

// struct {
//   PSKType psktype;
//   select (PreSharedKeyID.psktype) {
//     case external:
//       opaque psk_id<V>;
//     case resumption:
//       ResumptionPSKUsage usage;
//       opaque psk_group_id<V>;
//       uint64 psk_epoch;
//   };
//   opaque psk_nonce<V>;
// } PreSharedKeyID;                                                  RFC 9420 §8.4
struct PreSharedKeyID {
  PskContent psk;
  Bytes psk_nonce;
  static constexpr auto wire = codec::fields(&PreSharedKeyID::psk, &PreSharedKeyID::psk_nonce);
};

// struct {
//     PreSharedKeyID id;
//     uint16 index;
//     uint16 count;
// } PSKLabel;                                                        RFC 9420 §8.4
struct PSKLabel {
  PreSharedKeyID id;
  std::uint16_t index = 0;
  std::uint16_t count = 0;
  static constexpr auto wire = codec::fields(&PSKLabel::id, &PSKLabel::index, &PSKLabel::count);
};

// struct {
//     KeyPackage key_package;
// } Add;                                                             RFC 9420 §12.1.1
struct Add {
  KeyPackage key_package;
  static constexpr auto wire = codec::fields(&Add::key_package);
};

// struct {
//     LeafNode leaf_node;
// } Update;                                                          RFC 9420 §12.1.2
struct Update {
  LeafNode leaf_node;
  static constexpr auto wire = codec::fields(&Update::leaf_node);
};

// struct {
//     uint32 removed;
// } Remove;                                                          RFC 9420 §12.1.3
struct Remove {
  std::uint32_t removed = 0;
  static constexpr auto wire = codec::fields(&Remove::removed);
};

// struct {
//     PreSharedKeyID psk;
// } PreSharedKey;                                                    RFC 9420 §12.1.4
struct PreSharedKey {
  PreSharedKeyID psk;
  static constexpr auto wire = codec::fields(&PreSharedKey::psk);
};

// struct {
//     opaque group_id<V>;
//     ProtocolVersion version;
//     CipherSuite cipher_suite;
//     Extension extensions<V>;
// } ReInit;                                                          RFC 9420 §12.1.5
struct ReInit {
  Bytes group_id;
  ProtocolVersion version = ProtocolVersion::mls10;
  CipherSuite cipher_suite = CipherSuite::reserved;
  std::vector<Extension> extensions;
  static constexpr auto wire =
      codec::fields(&ReInit::group_id, &ReInit::version, &ReInit::cipher_suite, &ReInit::extensions);
};

// struct {
//   opaque kem_output<V>;
// } ExternalInit;                                                    RFC 9420 §12.1.6
struct ExternalInit {
  Bytes kem_output;
  static constexpr auto wire = codec::fields(&ExternalInit::kem_output);
};

// struct {
//   Extension extensions<V>;
// } GroupContextExtensions;                                          RFC 9420 §12.1.7
struct GroupContextExtensions {
  std::vector<Extension> extensions;
  static constexpr auto wire = codec::fields(&GroupContextExtensions::extensions);
};

using ProposalContent =
    std::variant<Add, Update, Remove, PreSharedKey, ReInit, ExternalInit, GroupContextExtensions>;
constexpr std::array<ProposalType, 7> wire_tags(const ProposalContent*) {
  return {ProposalType::add,    ProposalType::update,        ProposalType::remove,
          ProposalType::psk,    ProposalType::reinit,        ProposalType::external_init,
          ProposalType::group_context_extensions};
}

// struct {
//     ProposalType proposal_type;
//     select (Proposal.proposal_type) {
//         case add:                      Add;
//         case update:                   Update;
//         case remove:                   Remove;
//         case psk:                      PreSharedKey;
//         case reinit:                   ReInit;
//         case external_init:            ExternalInit;
//         case group_context_extensions: GroupContextExtensions;
//     };
// } Proposal;                                                        RFC 9420 §12.1
//
// Proposal types outside the RFC have no layout known here and decode as UnknownValue(type).
struct Proposal {
  ProposalContent content;
  static constexpr auto wire = codec::fields(&Proposal::content);

  [[nodiscard]] ProposalType proposal_type() const {
    return wire_tags(static_cast<const ProposalContent*>(nullptr))[content.index()];
  }
};

// enum {
//   reserved(0),
//   proposal(1),
//   reference(2),
//   (255)
// } ProposalOrRefType;                                               RFC 9420 §12.4
enum class ProposalOrRefType : std::uint8_t { reserved = 0, proposal = 1, reference = 2 };

using ProposalOrRefContent = std::variant<Proposal, ProposalRef>;
constexpr std::array<ProposalOrRefType, 2> wire_tags(const ProposalOrRefContent*) {
  return {ProposalOrRefType::proposal, ProposalOrRefType::reference};
}

// struct {
//   ProposalOrRefType type;
//   select (ProposalOrRef.type) {
//     case proposal:  Proposal proposal;
//     case reference: ProposalRef reference;
//   };
// } ProposalOrRef;                                                   RFC 9420 §12.4
struct ProposalOrRef {
  ProposalOrRefContent content;
  static constexpr auto wire = codec::fields(&ProposalOrRef::content);
};

// struct {
//     HPKEPublicKey encryption_key;
//     HPKECiphertext encrypted_path_secret<V>;
// } UpdatePathNode;                                                  RFC 9420 §7.6
struct UpdatePathNode {
  HPKEPublicKey encryption_key;
  std::vector<HPKECiphertext> encrypted_path_secret;
  static constexpr auto wire =
      codec::fields(&UpdatePathNode::encryption_key, &UpdatePathNode::encrypted_path_secret);
};

// struct {
//     LeafNode leaf_node;
//     UpdatePathNode nodes<V>;
// } UpdatePath;                                                      RFC 9420 §7.6
struct UpdatePath {
  LeafNode leaf_node;
  std::vector<UpdatePathNode> nodes;
  static constexpr auto wire = codec::fields(&UpdatePath::leaf_node, &UpdatePath::nodes);
};

// struct {
//     ProposalOrRef proposals<V>;
//     optional<UpdatePath> path;
// } Commit;                                                          RFC 9420 §12.4
struct Commit {
  std::vector<ProposalOrRef> proposals;
  std::optional<UpdatePath> path;
  static constexpr auto wire = codec::fields(&Commit::proposals, &Commit::path);
};

}  // namespace mls::messages
