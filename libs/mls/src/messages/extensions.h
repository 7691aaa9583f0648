#pragma once
// The contents of the RFC 9420 extensions (§13.4, §13.5, §12.1.8.1, §12.4.3.3, §5.3.3): what
// extension_data holds for each extension type. The ratchet_tree extension holds a RatchetTree
// (mls/messages/ratchet_tree.h).

#include <vector>

#include "mls/messages/common.h"
#include "mls/messages/credential.h"

namespace mls::messages {

// opaque application_id<V>;                                          RFC 9420 §5.3.3
struct ApplicationId {
  Bytes application_id;
  static constexpr auto wire = codec::fields(&ApplicationId::application_id);
};

// struct {
//     ExtensionType extension_types<V>;
//     ProposalType proposal_types<V>;
//     CredentialType credential_types<V>;
// } RequiredCapabilities;                                            RFC 9420 §11.1
struct RequiredCapabilities {
  std::vector<ExtensionType> extension_types;
  std::vector<ProposalType> proposal_types;
  std::vector<CredentialType> credential_types;
  static constexpr auto wire = codec::fields(&RequiredCapabilities::extension_types,
                                             &RequiredCapabilities::proposal_types,
                                             &RequiredCapabilities::credential_types);
};

// struct {
//     HPKEPublicKey external_pub;
// } ExternalPub;                                                     RFC 9420 §12.4.3.2
struct ExternalPub {
  HPKEPublicKey external_pub;
  static constexpr auto wire = codec::fields(&ExternalPub::external_pub);
};

// struct {
//   SignaturePublicKey signature_key;
//   Credential credential;
// } ExternalSender;                                                  RFC 9420 §12.1.8.1
// ExternalSender external_senders<V>;
struct ExternalSender {
  SignaturePublicKey signature_key;
  Credential credential;
  static constexpr auto wire = codec::fields(&ExternalSender::signature_key, &ExternalSender::credential);
};

struct ExternalSenders {
  std::vector<ExternalSender> external_senders;
  static constexpr auto wire = codec::fields(&ExternalSenders::external_senders);
};

}  // namespace mls::messages
