#pragma once
// Helpers shared by the group's source files.

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "group/group_data.h"
#include "mls/messages/content.h"
#include "mls/messages/mls_message.h"

namespace mls::group::detail {

[[nodiscard]] std::optional<Member> member_at(const tree::RatchetTree& tree, tree::LeafIndex leaf);
[[nodiscard]] std::optional<LeafIdentity> identity_at(const tree::RatchetTree& tree, tree::LeafIndex leaf);
// The sender's leaf as it was in the epoch of `keys` (the current epoch or a kept past one).
[[nodiscard]] std::optional<LeafIdentity> identity_in_epoch(const GroupData& data, const EpochKeys& keys,
                                                            tree::LeafIndex leaf);

// The proposals of a commit applied to a copy of the tree, in RFC 9420 §12.3 order, after the
// checks of §12.2.
struct AppliedProposals {
  tree::RatchetTree tree;
  tree::TreeKemPrivate keys;
  std::vector<messages::Extension> extensions;
  std::vector<tree::LeafIndex> added_leaves;
  std::vector<Member> added;
  std::vector<Member> removed;
  bool removes_self = false;
  bool path_required = false;
};
[[nodiscard]] Result<AppliedProposals> apply_proposals(const GroupData& data, std::span<const CoveredProposal> proposals,
                                                       tree::LeafIndex committer,
                                                       const std::vector<std::optional<Bytes>>& refs);

// The group state of the next epoch, from the state before the commit.
struct EpochInputs {
  tree::RatchetTree tree;
  tree::TreeKemPrivate keys;
  messages::GroupContext context;  // the new context, with its confirmed transcript hash
  schedule::EpochSecrets secrets;
  Bytes interim_transcript_hash;
  Bytes confirmation_tag;
  EpochKeys consumed_current;  // the old current epoch's message secrets, as the commit left them
};
[[nodiscard]] std::shared_ptr<GroupData> next_epoch(const GroupData& before, EpochInputs inputs);

// A framed content signed and protected per the group's policy, as MLSMessage bytes, with the
// current epoch's message secrets it consumed.
struct Protected {
  Bytes message;
  messages::AuthenticatedContent content;
  EpochKeys current;
};
// Signs `content` (for commits, `confirmation_tag` is set before protection).
[[nodiscard]] Result<messages::AuthenticatedContent> sign_for(const GroupData& data, messages::FramedContent content,
                                                              const crypto::SigningKey& signer);
[[nodiscard]] Result<Protected> protect(const GroupData& data, messages::AuthenticatedContent content,
                                        crypto::Random& rng);

[[nodiscard]] messages::FramedContent framed(const GroupData& data, messages::FramedContentBody body,
                                             BytesView authenticated_data);

// Validation of a single proposal received or to be committed (RFC 9420 §12.1, §12.2).
[[nodiscard]] Result<void> check_proposal_type(const messages::Proposal& proposal);

// Stages a verified commit of another member (RFC 9420 §12.4.2).
// `encoded_content`: the commit's wire format and FramedContent as encoded (for the transcript hash).
[[nodiscard]] Result<std::shared_ptr<StagedCommitData>> stage_received_commit(
    const GroupData& data, const messages::AuthenticatedContent& content, BytesView encoded_content,
    EpochKeys consumed_current);

// A welcome's group secrets opened with our init key, its GroupInfo decrypted and its
// confirmation tag checked against the key schedule of the joiner secret (RFC 9420 §12.4.3.1).
struct OpenedWelcome {
  messages::GroupInfo info;
  std::optional<crypto::Secret> path_secret;
  schedule::EpochSecrets secrets;
};
// An external PSK the caller holds (the library itself keeps none: its callers pass nothing).
struct ExternalPsk {
  Bytes id;
  Bytes secret;
};
[[nodiscard]] Result<OpenedWelcome> open_welcome(const messages::Welcome& welcome,
                                                 const messages::EncryptedGroupSecrets& entry,
                                                 BytesView init_private_key, std::span<const ExternalPsk> external_psks);
[[nodiscard]] Result<void> verify_group_info(const messages::GroupInfo& info, BytesView signer_public_key);

// Group::stage_welcome, with the tree taken from `out_of_band_tree` when the GroupInfo carries
// no ratchet_tree extension, and the external PSKs a welcome may name (only the published test
// vectors need either).
[[nodiscard]] Result<StagedWelcome> stage_welcome(BytesView welcome_message, const GroupConfig& config, JoinMode mode,
                                                  storage::GroupStore& store,
                                                  const tree::RatchetTree* out_of_band_tree,
                                                  std::span<const ExternalPsk> external_psks);

}  // namespace mls::group::detail
