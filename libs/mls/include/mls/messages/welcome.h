#pragma once
// Group info, group secrets and welcomes (RFC 9420 §12.4.3).

#include <cstdint>
#include <optional>
#include <vector>

#include "mls/messages/common.h"
#include "mls/messages/group_context.h"
#include "mls/messages/proposal.h"

namespace mls::messages {

// struct {
//     GroupContext group_context;
//     Extension extensions<V>;
//     MAC confirmation_tag;
//     uint32 signer;
//     /* SignWithLabel(., "GroupInfoTBS", GroupInfoTBS) */
//     opaque signature<V>;
// } GroupInfo;                                                       RFC 9420 §12.4.3
struct GroupInfo {
  GroupContext group_context;
  std::vector<Extension> extensions;
  MAC confirmation_tag;
  std::uint32_t signer = 0;
  Bytes signature;

  // struct {
  //     GroupContext group_context;
  //     Extension extensions<V>;
  //     MAC confirmation_tag;
  //     uint32 signer;
  // } GroupInfoTBS;
  static constexpr auto tbs_wire = codec::fields(&GroupInfo::group_context, &GroupInfo::extensions,
                                                 &GroupInfo::confirmation_tag, &GroupInfo::signer);
  static constexpr auto wire = codec::fields(&GroupInfo::group_context, &GroupInfo::extensions,
                                             &GroupInfo::confirmation_tag, &GroupInfo::signer, &GroupInfo::signature);
};

// The GroupInfoTBS bytes of a group info: what its signature covers.
[[nodiscard]] Result<Bytes> group_info_tbs(const GroupInfo& group_info);

// struct {
//   opaque path_secret<V>;
// } PathSecret;                                                      RFC 9420 §12.4.3.1
struct PathSecret {
  Bytes path_secret;
  static constexpr auto wire = codec::fields(&PathSecret::path_secret);
};

// struct {
//   opaque joiner_secret<V>;
//   optional<PathSecret> path_secret;
//   PreSharedKeyID psks<V>;
// } GroupSecrets;                                                    RFC 9420 §12.4.3.1
struct GroupSecrets {
  Bytes joiner_secret;
  std::optional<PathSecret> path_secret;
  std::vector<PreSharedKeyID> psks;
  static constexpr auto wire =
      codec::fields(&GroupSecrets::joiner_secret, &GroupSecrets::path_secret, &GroupSecrets::psks);
};

// struct {
//   KeyPackageRef new_member;
//   HPKECiphertext encrypted_group_secrets;
// } EncryptedGroupSecrets;                                           RFC 9420 §12.4.3.1
struct EncryptedGroupSecrets {
  KeyPackageRef new_member;
  HPKECiphertext encrypted_group_secrets;
  static constexpr auto wire =
      codec::fields(&EncryptedGroupSecrets::new_member, &EncryptedGroupSecrets::encrypted_group_secrets);
};

// struct {
//   CipherSuite cipher_suite;
//   EncryptedGroupSecrets secrets<V>;
//   opaque encrypted_group_info<V>;
// } Welcome;                                                         RFC 9420 §12.4.3.1
struct Welcome {
  CipherSuite cipher_suite = CipherSuite::reserved;
  std::vector<EncryptedGroupSecrets> secrets;
  Bytes encrypted_group_info;
  static constexpr auto wire = codec::fields(&Welcome::cipher_suite, &Welcome::secrets, &Welcome::encrypted_group_info);
};

}  // namespace mls::messages
