// Group creation, loading, accessors, application messages, proposals we send, exporters, and
// staging and merging what other members send (RFC 9420 §6, §11, §12).

#include "mls/group/group.h"

#include <algorithm>

#include "crypto/try.h"
#include "group/group_rows.h"
#include "group/internal.h"
#include "mls/codec/codec.h"
#include "crypto/aead.h"
#include "crypto/labeled.h"
#include "crypto/suite.h"
#include "framing/framing.h"
#include "mls/keys/key_package.h"
#include "schedule/transcript_hash.h"
#include "tree/leaf_node.h"

namespace mls::group {

using namespace detail;  // NOLINT(google-build-using-namespace)
using messages::ContentType;
using messages::WireFormat;
using tree::LeafIndex;

// StagedCommit -----------------------------------------------------------------------------------

LeafIndex StagedCommit::sender() const { return data_->sender; }
const std::vector<CoveredProposal>& StagedCommit::proposals() const { return data_->proposals; }
const messages::LeafNode* StagedCommit::path_leaf() const {
  return data_->path_leaf ? &*data_->path_leaf : nullptr;
}
const std::vector<Member>& StagedCommit::added() const { return data_->added; }
const std::vector<Member>& StagedCommit::removed() const { return data_->removed; }
bool StagedCommit::removes_self() const { return data_->removes_self; }
std::uint64_t StagedCommit::new_epoch() const { return data_->new_epoch; }
const Bytes& StagedCommit::authenticated_data() const { return data_->authenticated_data; }

// Shared helpers -----------------------------------------------------------------------------------

namespace detail {

messages::FramedContent framed(const GroupData& data, messages::FramedContentBody body, BytesView authenticated_data) {
  messages::FramedContent content;
  content.group_id = data.context.group_id;
  content.epoch = data.context.epoch;
  content.sender = messages::Sender{messages::MemberSender{data.keys.own_leaf().value}};
  content.authenticated_data = Bytes(authenticated_data.begin(), authenticated_data.end());
  content.content = std::move(body);
  return content;
}

// Everything we send travels as PrivateMessage, whatever the policy accepts on receipt.
Result<messages::AuthenticatedContent> sign_for(const GroupData& data, messages::FramedContent content,
                                                const crypto::SigningKey& signer) {
  return framing::sign_content(WireFormat::mls_private_message, std::move(content), data.context, signer);
}

Result<Protected> protect(const GroupData& data, messages::AuthenticatedContent content, crypto::Random& rng) {
  EpochKeys current = data.current;
  MLS_TRY(message, framing::protect_private(content, current.secret_tree, current.sender_data_secret, rng));
  MLS_TRY(bytes, codec::encode(messages::MLSMessage{std::move(message)}));
  return Protected{std::move(bytes), std::move(content), std::move(current)};
}

}  // namespace detail

namespace {

std::unexpected<Error> no_pending_commit() { return fail(Errc::WrongGroupState, "there is no pending commit"); }
std::unexpected<Error> inactive() { return fail(Errc::WrongGroupState, "this member was removed from the group"); }

Result<Bytes> basic_identity(const messages::Credential& credential) {
  const auto* basic = std::get_if<messages::BasicCredential>(&credential.content);
  if (basic == nullptr) return fail(Errc::ProtocolError, "only basic credentials are supported");
  return basic->identity;
}

// Writes what `next` changed from the stored state `before` (nullptr: nothing stored yet); used for
// every change other than a consumed message key.
Result<void> save_all(const GroupData* before, const GroupData& next, storage::GroupStore& store) {
  return save_changes(before, next, store);
}

// The decrypted sender data of a PrivateMessage (RFC 9420 §6.3.2), read without touching any
// ratchet: it tells our own messages apart before their (already consumed) keys are looked for.
Result<messages::SenderData> peek_sender(const messages::PrivateMessage& message, BytesView sender_data_secret) {
  MLS_TRY(key, schedule::sender_data_key(sender_data_secret, message.ciphertext));
  MLS_TRY(aad, codec::encode(messages::SenderDataAAD{message.group_id, message.epoch, message.content_type}));
  MLS_TRY(plain, crypto::aead_open(key.key, key.nonce, aad, message.encrypted_sender_data));
  return codec::decode<messages::SenderData>(plain);
}

}  // namespace

// Group -----------------------------------------------------------------------------------------

Group::Group(std::shared_ptr<GroupData> data) : data_(std::move(data)) {}

// Every replacement of the state goes through here, after the store has the new state.
void Group::adopt(std::shared_ptr<GroupData> next) {
  next->revision = data_->revision + 1;
  data_ = std::move(next);
}
Group::Group(Group&&) noexcept = default;
Group& Group::operator=(Group&&) noexcept = default;
Group::~Group() = default;

Result<Group> Group::create(const CreateParams& params, const crypto::SigningKey& signer, crypto::Random& rng,
                            storage::GroupStore& store) {
  if (params.group_id.empty()) return fail(Errc::ProtocolError, "a group id must not be empty");
  MLS_TRY(exists, store.has_group(params.group_id));
  if (exists) return fail(Errc::GroupExists);
  MLS_TRY(identity, basic_identity(params.credential));
  // The creator's leaf: a fresh key package leaf, with the default capabilities
  // (tree/leaf_node.h), no extensions, and the default lifetime from the caller's time.
  MLS_TRY(bundle, keys::create_key_package(identity, signer, keys::default_lifetime(params.now), rng));

  auto data = std::make_shared<GroupData>();
  data->config = params.config;
  data->tree = tree::RatchetTree(bundle.key_package.leaf_node);
  data->keys = tree::TreeKemPrivate(LeafIndex{0}, std::move(bundle.encryption_private_key));
  data->context.cipher_suite = messages::CipherSuite::MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519;
  data->context.group_id = params.group_id;
  data->context.epoch = 0;
  MLS_TRY(tree_hash, data->tree.root_tree_hash());
  data->context.tree_hash = std::move(tree_hash);
  // RFC 9420 §11: a fresh random epoch secret. It is drawn here as a random joiner secret,
  // from which the epoch secret follows through the usual extraction.
  MLS_TRY(joiner, crypto::random_secret(rng, crypto::kHashSize));
  MLS_TRY(encoded_context, codec::encode(data->context));
  MLS_TRY(secrets, schedule::epoch_secrets(joiner, schedule::zero_secret(), encoded_context));
  MLS_TRY(tag, schedule::confirmation_tag(secrets.confirmation_key, {}));
  MLS_TRY(interim, schedule::interim_transcript_hash({}, tag));
  data->confirmation_tag = std::move(tag);
  data->interim_transcript_hash = std::move(interim);
  data->secrets = CurrentSecrets{std::move(secrets.init_secret),      std::move(secrets.exporter_secret),
                                 std::move(secrets.epoch_authenticator), std::move(secrets.confirmation_key),
                                 std::move(secrets.resumption_psk),    std::move(secrets.external_secret)};
  data->current.context = data->context;
  data->current.sender_data_secret = std::move(secrets.sender_data_secret);
  data->current.membership_key = std::move(secrets.membership_key);
  data->current.secret_tree = schedule::SecretTree(data->tree.leaf_count(), std::move(secrets.encryption_secret));
  MLS_CHECK(save_all(nullptr, *data, store));
  return Group(std::move(data));
}

Result<std::optional<Group>> Group::load(storage::GroupStore& store, BytesView group_id) {
  MLS_TRY(data, load_group(store, group_id));
  if (!data) return std::optional<Group>{};
  return std::optional<Group>(Group(std::move(*data)));
}

const Bytes& Group::group_id() const { return data_->context.group_id; }
std::uint64_t Group::epoch() const { return data_->context.epoch; }
GroupState Group::state() const { return data_->state; }
LeafIndex Group::own_leaf() const { return data_->keys.own_leaf(); }
const messages::GroupContext& Group::context() const { return data_->context; }
const tree::RatchetTree& Group::tree() const { return data_->tree; }
const GroupConfig& Group::config() const { return data_->config; }
BytesView Group::epoch_authenticator() const { return data_->secrets.epoch_authenticator.view(); }
std::size_t Group::pending_proposals() const { return data_->proposals.size(); }
bool Group::has_pending_commit() const { return data_->pending.has_value(); }

std::optional<StagedCommit> Group::pending_commit() const {
  if (!data_->pending) return std::nullopt;
  return StagedCommit(data_->pending->staged);
}

std::vector<Member> Group::members() const {
  std::vector<Member> out;
  for (LeafIndex l : data_->tree.members()) out.push_back(*member_at(data_->tree, l));
  return out;
}

std::optional<Member> Group::member(LeafIndex leaf) const { return member_at(data_->tree, leaf); }

Result<void> Group::merge_pending_commit(storage::GroupStore& store) {
  if (!data_->pending) return no_pending_commit();
  auto next = data_->pending->staged->next;
  MLS_CHECK(save_all(data_.get(), *next, store));
  adopt(std::move(next));
  return {};
}

Result<void> Group::clear_pending_commit(storage::GroupStore& store) {
  if (!data_->pending) return {};
  auto next = std::make_shared<GroupData>(*data_);
  next->pending.reset();
  next->state = GroupState::operational;
  MLS_CHECK(save_all(data_.get(), *next, store));
  adopt(std::move(next));
  return {};
}

Result<Bytes> Group::encrypt(BytesView plaintext, BytesView authenticated_data, const crypto::SigningKey& signer,
                             crypto::Random& rng, storage::GroupStore& store) {
  if (data_->state == GroupState::inactive) return inactive();
  // RFC 9420 §12.4: proposals received this epoch must be committed before application data is
  // sent. A distinct code lets the caller commit them (an empty commit covers them) and retry.
  if (!data_->proposals.empty()) return fail(Errc::ProposalsPending);
  auto content = framed(*data_, messages::ApplicationData{Bytes(plaintext.begin(), plaintext.end())}, authenticated_data);
  MLS_TRY(signed_content, sign_for(*data_, std::move(content), signer));
  MLS_TRY(out, protect(*data_, std::move(signed_content), rng));
  // The consumed generation is written before the message leaves: a restart must never reuse it.
  MLS_CHECK(save_sender_keys(data_->context.group_id, data_->current, out.current.secret_tree, data_->keys.own_leaf(),
                             store));
  data_->current = std::move(out.current);
  return std::move(out.message);
}

Result<void> Group::skip_own_generations(std::uint32_t count, storage::GroupStore& store) {
  if (data_->state == GroupState::inactive) return inactive();
  const LeafIndex own = data_->keys.own_leaf();
  schedule::SecretTree after = data_->current.secret_tree;
  MLS_CHECK(after.skip(own, schedule::RatchetType::application, count));
  MLS_CHECK(after.skip(own, schedule::RatchetType::handshake, count));
  MLS_CHECK(save_sender_keys(data_->context.group_id, data_->current, after, own, store));
  data_->current.secret_tree = std::move(after);
  ++data_->revision;
  return {};
}

Result<Bytes> Group::propose(const ProposalParams& params, const crypto::SigningKey& signer, crypto::Random& rng,
                             storage::GroupStore& store) {
  if (data_->state == GroupState::inactive) return inactive();
  const LeafIndex own = data_->keys.own_leaf();
  messages::Proposal proposal;
  std::optional<crypto::Secret> update_key;
  if (const auto* add = std::get_if<ProposeAdd>(&params)) {
    MLS_CHECK(keys::validate_key_package(add->key_package, add->now));
    proposal.content = messages::Add{add->key_package};
  } else if (const auto* remove = std::get_if<ProposeRemove>(&params)) {
    if (data_->tree.leaf_node(remove->removed) == nullptr) {
      return fail(Errc::ProtocolError, "a Remove of leaf " + std::to_string(remove->removed.value) +
                                           ", which is not a member");
    }
    proposal.content = messages::Remove{remove->removed.value};
  } else {
    MLS_TRY(leaf, tree::make_update_leaf(*data_->tree.leaf_node(own), signer, data_->context.group_id, own, rng));
    proposal.content = messages::Update{std::move(leaf.leaf_node)};
    update_key = std::move(leaf.encryption_private_key);
  }
  auto content = framed(*data_, proposal, {});
  MLS_TRY(signed_content, sign_for(*data_, std::move(content), signer));
  MLS_TRY(encoded, codec::encode(signed_content));
  MLS_TRY(ref, crypto::make_proposal_ref(encoded));
  MLS_TRY(out, protect(*data_, std::move(signed_content), rng));

  auto next = std::make_shared<GroupData>(*data_);
  next->current = std::move(out.current);
  next->proposals.push_back(StoredProposal{ref, std::move(proposal), own});
  if (update_key) next->own_updates.insert_or_assign(to_hex(ref), std::move(*update_key));
  MLS_CHECK(save_all(data_.get(), *next, store));
  adopt(std::move(next));
  return std::move(out.message);
}

Result<crypto::Secret> Group::export_secret(std::string_view label, BytesView context, std::size_t length) const {
  if (data_->state == GroupState::inactive) return inactive();
  return schedule::mls_exporter(data_->secrets.exporter_secret, label, context, length);
}

Result<crypto::Secret> Group::export_pending_secret(std::string_view label, BytesView context,
                                                    std::size_t length) const {
  if (!data_->pending) return no_pending_commit();
  return schedule::mls_exporter(data_->pending->staged->next->secrets.exporter_secret, label, context, length);
}

// Incoming messages ------------------------------------------------------------------------------

Result<StagedMessage> Group::stage(BytesView message_bytes) const {
  MLS_TRY(message, messages::decode_mls_message(message_bytes));
  return stage(message, message_bytes);
}

Result<StagedMessage> Group::stage(const messages::MLSMessage& message, BytesView message_bytes) const {
  const GroupData& data = *data_;
  if (data.state == GroupState::inactive) return inactive();

  StagedMessage out;
  out.base_revision = data.revision;
  std::optional<messages::AuthenticatedContent> content;
  const EpochKeys* epoch_keys = nullptr;
  // PrivateMessages: the sender's branch of the epoch's secret tree, as this message left it.
  std::shared_ptr<StagedKeys> consumed;
  // The message secrets of the message's epoch once this message is consumed (handshakes only:
  // they lead to a whole new state).
  auto keys_after = [&]() {
    EpochKeys after = *epoch_keys;
    if (consumed) after.secret_tree.absorb(consumed->leaf, std::move(consumed->branch));
    return after;
  };

  if (auto* pub = std::get_if<messages::PublicMessage>(&message.content)) {
    // Ciphertext-only groups refuse PublicMessages before looking at them further.
    if (data.config.wire_format_policy == WireFormatPolicy::ciphertext_only) {
      return fail(Errc::ProtocolError, "this group accepts handshake messages only as PrivateMessage");
    }
    MLS_TRY(unverified, framing::unprotect_public(*pub, data.current.membership_key, data.context));
    if (unverified.content.content.sender.sender_type() != messages::SenderType::member) {
      return fail(Errc::ProtocolError, "messages from senders outside the group are not accepted");
    }
    epoch_keys = &data.current;
    content = std::move(unverified.content);
  } else if (auto* priv = std::get_if<messages::PrivateMessage>(&message.content)) {
    if (priv->group_id != data.context.group_id) return fail(Errc::ProtocolError, "message is for another group");
    if (priv->epoch == data.context.epoch) {
      epoch_keys = &data.current;
    } else {
      for (const EpochKeys& past : data.past) {
        if (past.epoch() == priv->epoch) epoch_keys = &past;
      }
      if (epoch_keys == nullptr) {
        return fail(Errc::ProtocolError, "message is for epoch " + std::to_string(priv->epoch) +
                                             ", which this member does not hold (current " +
                                             std::to_string(data.context.epoch) + ")");
      }
      if (priv->content_type != ContentType::application) {
        return fail(Errc::ProtocolError, "a handshake message of a past epoch");
      }
    }
    MLS_TRY(sender, peek_sender(*priv, epoch_keys->sender_data_secret));
    out.epoch = priv->epoch;
    out.generation = sender.generation;
    out.reuse_guard = sender.reuse_guard;
    out.sender = LeafIndex{sender.leaf_index};
    out.authenticated_data = priv->authenticated_data;
    if (out.sender == data.keys.own_leaf()) {
      // Our own message: its key was consumed when we sent it. Our pending commit is recognised
      // by its exact bytes; anything else of ours changes nothing.
      if (priv->content_type == ContentType::commit && data.pending &&
          crypto::constant_time_equal(data.pending->message, message_bytes)) {
        out.kind = MessageKind::own_commit;
        out.commit = StagedCommit(data.pending->staged);
        out.next = data.pending->staged->next;
      } else {
        out.kind = MessageKind::own_message;
      }
      if (auto own = member_at(data.tree, out.sender)) {
        out.sender_credential = own->credential;
        out.sender_signature_key = own->signature_key;
      }
      return out;
    }
    // Only the sender's branch of the secret tree is staged, not a copy of the whole epoch.
    consumed = std::make_shared<StagedKeys>(
        StagedKeys{priv->epoch, out.sender, epoch_keys->secret_tree.branch(out.sender)});
    // The sender data opened above names the sender and the generation: it is not decrypted again.
    MLS_TRY(unverified, framing::unprotect_private(*priv, consumed->branch, sender, epoch_keys->context));
    content = std::move(unverified.content);
  } else {
    return fail(Errc::ProtocolError, "not a PublicMessage or PrivateMessage");
  }

  const auto* member = std::get_if<messages::MemberSender>(&content->content.sender.content);
  if (member == nullptr) return fail(Errc::ProtocolError, "messages from senders outside the group are not accepted");
  out.sender = LeafIndex{member->leaf_index};
  out.epoch = content->content.epoch;
  out.authenticated_data = content->content.authenticated_data;
  if (out.sender == data.keys.own_leaf()) {
    out.kind = MessageKind::own_message;
    return out;
  }
  // The sender's leaf in the message's epoch verifies it and names its sender (RFC 9420 §6.1).
  auto identity = identity_in_epoch(data, *epoch_keys, out.sender);
  if (!identity) return fail(Errc::ProtocolError, "a message from a leaf that was blank in its epoch");
  // The signature over FramedContentTBS, as framing::verify_content checks it; its encoding is kept,
  // since a commit's confirmed transcript hash covers the same wire format and content.
  MLS_TRY(tbs, messages::framed_content_tbs(content->wire_format, content->content, &epoch_keys->context));
  MLS_CHECK(crypto::verify_with_label(identity->signature_key, "FramedContentTBS", tbs, content->auth.signature));
  MLS_TRY(context_size, codec::encoded_size(epoch_keys->context));
  // FramedContentTBS = version (2 bytes) || wire_format || FramedContent || GroupContext.
  const BytesView encoded_content = BytesView(tbs).subspan(2, tbs.size() - 2 - context_size);
  const messages::AuthenticatedContent verified = std::move(*content);
  out.sender_credential = identity->credential;
  out.sender_signature_key = identity->signature_key;

  switch (verified.content.content_type()) {
    case ContentType::application: {
      out.kind = MessageKind::application;
      out.application_data = std::get<messages::ApplicationData>(verified.content.content).application_data;
      out.keys = std::move(consumed);
      return out;
    }
    case ContentType::proposal: {
      const auto& proposal = std::get<messages::Proposal>(verified.content.content);
      MLS_CHECK(check_proposal_type(proposal));
      // Early checks of a single proposal; the full rules run when a commit covers it.
      if (const auto* remove = std::get_if<messages::Remove>(&proposal.content)) {
        if (data.tree.leaf_node(LeafIndex{remove->removed}) == nullptr) {
          return fail(Errc::ProtocolError, "a Remove of a leaf that is not a member");
        }
      }
      MLS_TRY(encoded, codec::encode(verified));
      MLS_TRY(ref, crypto::make_proposal_ref(encoded));
      out.kind = MessageKind::proposal;
      out.proposal = proposal;
      auto next = std::make_shared<GroupData>(data);
      next->current = keys_after();
      next->proposals.push_back(StoredProposal{std::move(ref), proposal, out.sender});
      out.next = std::move(next);
      return out;
    }
    case ContentType::commit: {
      MLS_TRY(staged, stage_received_commit(data, verified, encoded_content, keys_after()));
      out.kind = MessageKind::commit;
      out.next = staged->next;
      out.commit = StagedCommit(std::move(staged));
      return out;
    }
    default:
      return fail(Errc::LibraryError, "unknown content type");
  }
}

Result<void> Group::merge(const StagedMessage& staged, storage::GroupStore& store) {
  if (!staged.next && !staged.keys) return {};  // own messages change nothing
  if (staged.base_revision != data_->revision) {
    return fail(Errc::WrongGroupState, "the staged message was computed from another state of the group");
  }
  if (staged.keys) {
    // An application message consumed one key of one sender in one epoch: only that sender's
    // ratchets change (and the epoch's node secrets, the first time the sender is heard from).
    EpochKeys* target = data_->current.epoch() == staged.keys->epoch ? &data_->current : nullptr;
    for (EpochKeys& past : data_->past) {
      if (past.epoch() == staged.keys->epoch) target = &past;
    }
    if (target == nullptr) return fail(Errc::LibraryError, "the staged epoch is no longer held");
    const LeafIndex leaf = staged.keys->leaf;
    if (target->secret_tree.has_ratchets(leaf)) {
      // A sender heard from before in this epoch: only its ratchets changed, and the staged branch
      // holds them, so the epoch's tree is not copied whole to write them.
      MLS_CHECK(save_sender_keys(data_->context.group_id, *target, staged.keys->branch, leaf, store));
      target->secret_tree.absorb(leaf, staged.keys->branch);
    } else {
      schedule::SecretTree updated = target->secret_tree;
      updated.absorb(leaf, staged.keys->branch);
      MLS_CHECK(save_sender_keys(data_->context.group_id, *target, updated, leaf, store));
      target->secret_tree = std::move(updated);
    }
    ++data_->revision;
    return {};
  }
  MLS_CHECK(save_all(data_.get(), *staged.next, store));
  adopt(staged.next);
  return {};
}

}  // namespace mls::group
