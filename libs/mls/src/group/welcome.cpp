// Joining a group from a Welcome (RFC 9420 §12.4.3.1).

#include <algorithm>

#include "crypto/try.h"
#include "group/group_rows.h"
#include "group/internal.h"
#include "mls/codec/codec.h"
#include "crypto/aead.h"
#include "crypto/labeled.h"
#include "messages/extensions.h"
#include "schedule/transcript_hash.h"
#include "tree/validation.h"

namespace mls::group {

using namespace detail;  // NOLINT(google-build-using-namespace)
using tree::LeafIndex;

namespace {

bool last_resort(const messages::KeyPackage& kp) {
  return std::any_of(kp.extensions.begin(), kp.extensions.end(), [](const messages::Extension& e) {
    return static_cast<std::uint16_t>(e.extension_type) == storage::kLastResortExtension;
  });
}

// A GroupInfo extension this member must understand to follow the group. external_senders
// would let non-members propose, which this library does not accept; required_capabilities is
// checked against the tree's leaves by validate_tree and against our own capabilities here.
Result<void> check_group_extensions(const messages::GroupContext& context) {
  // External senders are refused outright. Other extension types are ignored here, apart from
  // required_capabilities.
  for (const auto& e : context.extensions) {
    if (e.extension_type == messages::ExtensionType::external_senders) {
      return fail(Errc::ProtocolError, "groups with external senders are not supported");
    }
    if (e.extension_type == messages::ExtensionType::required_capabilities) {
      MLS_TRY(required, codec::decode<messages::RequiredCapabilities>(e.extension_data));
      // The group's requirements are met only if they name no extension types, list only add,
      // update, remove and group_context_extensions proposals, and list only basic credentials.
      // For example, proposal types {add, remove} pass, while any non-empty list of extension
      // types fails.
      const bool supported =
          required.extension_types.empty() &&
          std::all_of(required.proposal_types.begin(), required.proposal_types.end(),
                      [](messages::ProposalType t) {
                        return t == messages::ProposalType::add || t == messages::ProposalType::update ||
                               t == messages::ProposalType::remove ||
                               t == messages::ProposalType::group_context_extensions;
                      }) &&
          std::all_of(required.credential_types.begin(), required.credential_types.end(),
                      [](messages::CredentialType t) { return t == messages::CredentialType::basic; });
      if (!supported) return fail(Errc::ProtocolError, "the group requires capabilities this member lacks");
    }
  }
  return {};
}

// g++ 12 reports the Welcome inside the decoded variant as maybe uninitialised when it is moved
// out (a false positive of its variant analysis); the warning is silenced for this function only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
Result<messages::Welcome> read_welcome(BytesView bytes) {
  MLS_TRY(message, messages::decode_mls_message(bytes));
  // Any other message kind that decodes, such as a key package, is refused.
  if (auto* welcome = std::get_if<messages::Welcome>(&message.content)) return std::move(*welcome);
  return fail(Errc::ProtocolError, "not a welcome message");
}
#pragma GCC diagnostic pop

}  // namespace

Result<StagedWelcome> Group::stage_welcome(BytesView welcome_message, const GroupConfig& config, JoinMode mode,
                                           storage::GroupStore& store) {
  // The public entry point passes no out-of-band tree and no external PSKs, so a welcome without a
  // ratchet_tree extension, or one naming any PSK, fails.
  return detail::stage_welcome(welcome_message, config, mode, store, nullptr, {});
}

namespace detail {

// The state of the stored group `id`, nullopt when none is stored.
Result<std::optional<GroupState>> stored_state_of(storage::GroupStore& store, BytesView id) {
  MLS_TRY(stored, load_group(store, id));
  // Only the stored state is taken. The rest of the loaded group is dropped.
  if (!stored) return std::optional<GroupState>{};
  return std::optional<GroupState>{(*stored)->state};
}

Result<OpenedWelcome> open_welcome(const messages::Welcome& welcome, const messages::EncryptedGroupSecrets& entry,
                                   BytesView init_private_key, std::span<const ExternalPsk> external_psks) {
  // HPKE-decrypts the GroupSecrets with our init private key, using the "Welcome" label and the
  // encrypted GroupInfo as context, so this entry opens only alongside that GroupInfo.
  MLS_TRY(secrets_bytes, crypto::decrypt_with_label(init_private_key, "Welcome", welcome.encrypted_group_info,
                                                    entry.encrypted_group_secrets.kem_output(),
                                                    entry.encrypted_group_secrets.ciphertext()));
  // The plaintext holds the joiner secret, so it is wrapped in a Secret as soon as it is
  // decrypted.
  crypto::Secret secrets_plain(std::move(secrets_bytes));
  MLS_TRY(group_secrets, codec::decode<messages::GroupSecrets>(secrets_plain));
  // This library keeps no pre-shared keys: a welcome that names any is refused, unless the
  // caller supplies it (only the published test vectors do).
  std::vector<schedule::PskInput> inputs;
  for (const auto& id : group_secrets.psks) {
    // A PSK id that is not external is never found, so it fails just as an external id missing
    // from `external_psks` does.
    const auto* external = std::get_if<messages::ExternalPsk>(&id.psk);
    const auto found = external == nullptr ? external_psks.end()
                                           : std::find_if(external_psks.begin(), external_psks.end(),
                                                          [&](const ExternalPsk& p) { return p.id == external->psk_id; });
    if (found == external_psks.end()) {
      return fail(Errc::UnsupportedProposal, "welcomes that need pre-shared keys are not supported");
    }
    inputs.push_back(schedule::PskInput{id, found->secret});
  }
  // With no PSKs the input list is empty, and psk_secret derives the secret from an empty list.
  MLS_TRY(psk_secret, schedule::psk_secret(inputs));
  crypto::Secret joiner(std::move(group_secrets.joiner_secret));
  MLS_TRY(welcome_secret, schedule::welcome_secret(joiner, psk_secret));
  MLS_TRY(wkey, schedule::welcome_key(welcome_secret));
  // The GroupInfo is opened with an empty AAD, using the key and nonce derived from the joiner
  // secret and the PSK secret.
  MLS_TRY(info_bytes, crypto::aead_open(wkey.key, wkey.nonce, {}, welcome.encrypted_group_info));
  MLS_TRY(info, codec::decode<messages::GroupInfo>(info_bytes));
  std::optional<crypto::Secret> path_secret;
  if (group_secrets.path_secret) path_secret = crypto::Secret(std::move(group_secrets.path_secret->path_secret));
  MLS_TRY(encoded_context, codec::encode(info.group_context));
  // The epoch secrets need the encoded GroupContext, so they can be derived only after the
  // GroupInfo has been decrypted.
  MLS_TRY(secrets, schedule::epoch_secrets(joiner, psk_secret, encoded_context));
  // The tag is checked before anything is returned. A match shows that the derived confirmation
  // key and the GroupInfo's confirmed transcript hash belong to the same epoch.
  MLS_CHECK(schedule::verify_confirmation_tag(secrets.confirmation_key, info.group_context.confirmed_transcript_hash,
                                              info.confirmation_tag));
  return OpenedWelcome{std::move(info), std::move(path_secret), std::move(secrets)};
}

Result<void> verify_group_info(const messages::GroupInfo& info, BytesView signer_public_key) {
  // Checks the signature over the GroupInfo's to-be-signed encoding with the "GroupInfoTBS" label.
  // Callers pass the signer leaf's signature key.
  MLS_TRY(tbs, messages::group_info_tbs(info));
  return crypto::verify_with_label(signer_public_key, "GroupInfoTBS", tbs, info.signature);
}

Result<StagedWelcome> stage_welcome(BytesView welcome_message, const GroupConfig& config, JoinMode mode,
                                    storage::GroupStore& store, const tree::RatchetTree* out_of_band_tree,
                                    std::span<const ExternalPsk> external_psks) {
  MLS_TRY(welcome_value, read_welcome(welcome_message));
  const messages::Welcome* welcome = &welcome_value;
  // Only the one suite that create_key_package uses is accepted, so our key packages cannot be in
  // any other suite.
  if (welcome->cipher_suite != messages::CipherSuite::MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519) {
    return fail(Errc::UnsupportedCiphersuite, "the welcome uses a ciphersuite this library does not support");
  }

  // Our key package: the first entry whose reference names one we hold.
  const messages::EncryptedGroupSecrets* entry = nullptr;
  std::optional<keys::KeyPackageBundle> bundle;
  // Each entry's key package reference is looked up in the store. The first match wins and later
  // entries are not examined.
  for (const auto& s : welcome->secrets) {
    MLS_TRY(found, store.key_package(s.new_member));
    if (found) {
      entry = &s;
      bundle = std::move(found);
      break;
    }
  }
  if (entry == nullptr) return fail(Errc::ProtocolError, "the welcome is not for any key package of this member");

  MLS_TRY(opened, open_welcome(*welcome, *entry, bundle->init_private_key, external_psks));
  const messages::GroupInfo& info = opened.info;
  const messages::GroupContext& context = info.group_context;
  // The GroupInfo's context must agree with the unencrypted welcome header on both version and
  // suite.
  if (context.version != messages::ProtocolVersion::mls10 || context.cipher_suite != welcome->cipher_suite) {
    return fail(Errc::ProtocolError, "the group info does not match the welcome's version and ciphersuite");
  }
  MLS_CHECK(check_group_extensions(context));

  // The tree comes from the ratchet_tree extension (the library's callers never hand one over
  // out of band; the published test vectors do).
  const auto ext = std::find_if(info.extensions.begin(), info.extensions.end(), [](const messages::Extension& e) {
    return e.extension_type == messages::ExtensionType::ratchet_tree;
  });
  tree::RatchetTree tree;
  // The tree in the extension takes precedence, and the out-of-band tree is used only when the
  // extension is absent.
  if (ext != info.extensions.end()) {
    MLS_TRY(decoded, tree::RatchetTree::decode(ext->extension_data));
    tree = std::move(decoded);
  } else if (out_of_band_tree != nullptr) {
    tree = *out_of_band_tree;
  } else {
    return fail(Errc::ProtocolError, "the welcome carries no ratchet tree");
  }

  // The GroupInfo is signed by the committer's leaf (RFC 9420 §12.4.3).
  const auto* signer = tree.leaf_node(LeafIndex{info.signer});
  if (signer == nullptr) return fail(Errc::ProtocolError, "the group info's signer is not a member");
  // The signature is checked against the decoded tree before the tree itself is validated.
  MLS_CHECK(verify_group_info(info, signer->signature_key));

  // Validates the whole tree against the new context, including the leaves' capabilities against
  // required_capabilities.
  MLS_CHECK(tree::validate_tree(tree, context));
  // Our own position is found by looking for the exact leaf node from our key package.
  const auto own = tree.find_leaf(bundle->key_package.leaf_node);
  if (!own) return fail(Errc::ProtocolError, "the welcome's tree does not hold this member's leaf");

  tree::TreeKemPrivate keys(*own, bundle->encryption_private_key);
  // The path secret, present only when the committer's path covered us, is implanted relative to
  // the signer's leaf, and any failure aborts staging.
  if (opened.path_secret) MLS_CHECK(keys.implant(tree, LeafIndex{info.signer}, *opened.path_secret));
  schedule::EpochSecrets& secrets = opened.secrets;
  // The interim transcript hash continues from the confirmed hash and the confirmation tag, and
  // the next commit builds on it.
  MLS_TRY(interim, schedule::interim_transcript_hash(context.confirmed_transcript_hash, info.confirmation_tag));

  // A stored state of this group: refused, unless this is a rejoin over a state we were removed
  // from.
  MLS_TRY(stored_state, stored_state_of(store, context.group_id));
  // An existing group blocks staging unless the mode is rejoin_replacing_removed. Group::join then
  // further requires that state to be inactive.
  if (stored_state && mode != JoinMode::rejoin_replacing_removed) return fail(Errc::GroupExists);

  auto data = std::make_shared<GroupData>();
  data->config = config;
  data->context = context;
  data->tree = std::move(tree);
  data->keys = std::move(keys);
  data->interim_transcript_hash = std::move(interim);
  data->confirmation_tag = info.confirmation_tag;
  // The epoch-wide secrets move into `secrets`, while the secrets used for messages (sender data,
  // membership and encryption) go into `current`.
  data->secrets = CurrentSecrets{std::move(secrets.init_secret),      std::move(secrets.exporter_secret),
                                 std::move(secrets.epoch_authenticator), std::move(secrets.confirmation_key),
                                 std::move(secrets.resumption_psk),    std::move(secrets.external_secret)};
  data->current.context = context;
  data->current.sender_data_secret = std::move(secrets.sender_data_secret);
  data->current.membership_key = std::move(secrets.membership_key);
  // The secret tree has one slot for each leaf of the joined tree, including blank ones.
  data->current.secret_tree = schedule::SecretTree(data->tree.leaf_count(), std::move(secrets.encryption_secret));

  StagedWelcome out;
  out.group_id = context.group_id;
  out.epoch = context.epoch;
  // member_at is dereferenced on the assumption that it finds a member at each leaf members()
  // yields.
  for (LeafIndex l : data->tree.members()) out.members.push_back(*member_at(data->tree, l));
  out.key_package_ref = entry->new_member;
  // Staging writes nothing to the store. The stored state is kept so that join can check it again.
  out.stored_state = stored_state;
  out.keep_key_package = last_resort(bundle->key_package);
  out.data = std::move(data);
  return out;
}

}  // namespace detail

Result<Group> Group::join(const StagedWelcome& staged, storage::GroupStore& store) {
  // When a stored state was seen at staging, join goes ahead only if that state is inactive, that
  // is, a group we were removed from.
  if (staged.stored_state && *staged.stored_state != GroupState::inactive) return fail(Errc::GroupExists);
  MLS_CHECK(store.atomically([&]() -> Result<void> {
    // The store is checked again inside the transaction, because a group may have been saved after
    // staging. That happens only when staging saw none, and in that case the join fails.
    MLS_TRY(still_stored, store.has_group(staged.group_id));
    if (still_stored && !staged.stored_state) return fail(Errc::GroupExists);
    // Saved as new: the replaced state's rows are deleted first.
    MLS_CHECK(save_changes(nullptr, *staged.data, store));
    // The key package is deleted in the same transaction as the group rows, so either both change
    // or neither does. A last-resort package stays available.
    if (!staged.keep_key_package) MLS_CHECK(store.delete_key_package(staged.key_package_ref));
    return {};
  }));
  // The Group gets its own copy of the staged data, so the StagedWelcome is left unchanged.
  return Group(std::make_shared<GroupData>(*staged.data));
}

}  // namespace mls::group
