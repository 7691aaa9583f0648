// Commits: applying proposals (RFC 9420 §12.2, §12.3), building our own commit with its welcome
// (§12.4, §12.4.3), staging another member's commit (§12.4.2) and the step to the next epoch.

#include <algorithm>
#include <set>
#include <string>

#include "crypto/try.h"
#include "group/group_rows.h"
#include "group/internal.h"
#include "mls/codec/codec.h"
#include "crypto/aead.h"
#include "crypto/labeled.h"
#include "crypto/suite.h"
#include "mls/keys/key_package.h"
#include "messages/extensions.h"
#include "schedule/transcript_hash.h"
#include "tree/validation.h"

namespace mls::group::detail {

using messages::Proposal;
using messages::ProposalType;
using tree::LeafIndex;

namespace {

// Leaf indices in error messages are written as plain decimal numbers.
std::string leaf_text(LeafIndex l) { return std::to_string(l.value); }

}  // namespace

// Gives nullopt for a blank leaf. Otherwise it copies the credential, signature key and encryption
// key into a Member tagged with the index.
std::optional<Member> member_at(const tree::RatchetTree& tree, LeafIndex leaf) {
  const auto* node = tree.leaf_node(leaf);
  if (node == nullptr) return std::nullopt;
  return Member{leaf, node->credential, node->signature_key, node->encryption_key};
}

// The same as member_at without the encryption key. It gives nullopt for a blank leaf, so a kept
// nullopt means "blank at that time".
std::optional<LeafIdentity> identity_at(const tree::RatchetTree& tree, LeafIndex leaf) {
  const auto* node = tree.leaf_node(leaf);
  if (node == nullptr) return std::nullopt;
  return LeafIdentity{node->signature_key, node->credential};
}

// Answers who held a leaf in the epoch that `keys` belongs to. For a past epoch, a leaf that has
// changed since then has its old holder in leaf_overrides. Every other leaf, and every leaf when
// `keys` is the current epoch, is read from the current tree.
std::optional<LeafIdentity> identity_in_epoch(const GroupData& data, const EpochKeys& keys, LeafIndex leaf) {
  if (keys.epoch() != data.context.epoch) {
    // The override is returned as stored, including a nullopt that records a leaf that was blank
    // in that epoch.
    if (auto it = keys.leaf_overrides.find(leaf.value); it != keys.leaf_overrides.end()) return it->second;
  }
  return identity_at(data.tree, leaf);
}

// PSK, ReInit and ExternalInit are refused: this library keeps no PSKs, never reinitialises a
// group, and takes no external commits. Unknown proposal types do not decode at all.
Result<void> check_proposal_type(const Proposal& proposal) {
  // Each proposal in a commit passes through here before it is sorted, so one refused type fails
  // the whole commit.
  switch (proposal.proposal_type()) {
    case ProposalType::psk:
      return fail(Errc::UnsupportedProposal, "pre-shared key proposals are not supported");
    case ProposalType::reinit:
      return fail(Errc::UnsupportedProposal, "reinit proposals are not supported");
    case ProposalType::external_init:
      return fail(Errc::UnsupportedProposal, "external init proposals are not supported");
    default:
      return {};
  }
}

namespace {

// Whether a kept identity is the one `tree` holds at `leaf`, without copying the tree's.
bool same_identity(const std::optional<LeafIdentity>& kept, const tree::RatchetTree& tree, LeafIndex leaf) {
  const auto* node = tree.leaf_node(leaf);
  // Two blanks count as the same; a blank and a filled leaf never do.
  if (!kept || node == nullptr) return !kept && node == nullptr;
  return kept->signature_key == node->signature_key && kept->credential == node->credential;
}

// same_identity(identity_at(a, leaf), identity_at(b, leaf)) without copying either identity: it is
// asked of every leaf on every commit. A leaf the commit left alone is the same node object in both
// trees (copies share their nodes), which settles it without comparing.
bool same_leaf_identity(const tree::RatchetTree& a, const tree::RatchetTree& b, LeafIndex leaf) {
  // This is the fast path for the common case where the commit did not touch this leaf.
  if (tree::RatchetTree::same_leaf_object(a, b, leaf)) return true;
  const auto* x = a.leaf_node(leaf);
  const auto* y = b.leaf_node(leaf);
  // x == y here only when both are null, so a leaf blanked on one side differs.
  if (x == nullptr || y == nullptr) return x == y;
  return x->signature_key == y->signature_key && x->credential == y->credential;
}

// An Add's key package (RFC 9420 §12.1.1, §10.1), as received in a commit or proposal: version,
// suite, its leaf node, its signature, and distinct init and leaf keys. Its lifetime is not
// judged: lifetimes of leaves received from other members are not checked against our clock
// or our range limit (a quiet member's leaf may outlive it, and other clients choose other
// ranges); our own commits check the key packages they add, lifetime included, before this.
Result<void> check_added_key_package(const messages::KeyPackage& kp, const messages::GroupContext& context) {
  // These checks run for every added key package except the by-value adds of our own commit.
  if (kp.version != messages::ProtocolVersion::mls10) return fail(Errc::ProtocolError, "key package version is not mls10");
  if (kp.cipher_suite != context.cipher_suite) {
    return fail(Errc::ProtocolError, "an added key package uses another ciphersuite than the group");
  }
  // The leaf is checked on its own here. Its fit in this group's tree is checked again in
  // apply_proposals, at the leaf it will fill.
  MLS_CHECK(tree::validate_leaf_node(kp.leaf_node, messages::LeafNodeSource::key_package, kp.cipher_suite, {},
                                     LeafIndex{0}));
  MLS_TRY(tbs, messages::key_package_tbs(kp));
  // The key package's signature is made by its own leaf's signature key over KeyPackageTBS.
  MLS_CHECK(crypto::verify_with_label(kp.leaf_node.signature_key, "KeyPackageTBS", tbs, kp.signature));
  // The init key must be exactly an X25519 public key in length.
  if (kp.init_key.size() != crypto::kX25519KeySize) return fail(Errc::ProtocolError, "key package init key is malformed");
  if (kp.init_key == kp.leaf_node.encryption_key) {
    return fail(Errc::ProtocolError, "key package init key equals its leaf's encryption key");
  }
  return {};
}

}  // namespace

// Works on copies of the tree, keys and extensions in `data`, which stays untouched. It checks the
// proposals, sorts them by type, then applies them in a fixed order. `refs` runs parallel to
// `proposals`: a proposal covered by reference has its ref, a by-value proposal has nullopt. A
// commit with no proposals starts with path_required set.
Result<AppliedProposals> apply_proposals(const GroupData& data, std::span<const CoveredProposal> proposals,
                                         LeafIndex committer, const std::vector<std::optional<Bytes>>& refs) {
  AppliedProposals out{data.tree, data.keys, data.context.extensions, {}, {}, {}, false, proposals.empty()};
  // One set catches two Updates, two Removes, or an Update and a Remove for the same leaf.
  std::set<std::uint32_t> touched;  // leaves with an Update or Remove
  const messages::GroupContextExtensions* extensions = nullptr;
  std::vector<std::size_t> updates, removes, adds;
  for (std::size_t i = 0; i < proposals.size(); ++i) {
    const CoveredProposal& p = proposals[i];
    MLS_CHECK(check_proposal_type(p.proposal));
    switch (p.proposal.proposal_type()) {
      case ProposalType::group_context_extensions:
        // At most one GroupContextExtensions proposal is allowed per commit.
        if (extensions != nullptr) return fail(Errc::ProtocolError, "a commit with two GroupContextExtensions proposals");
        extensions = &std::get<messages::GroupContextExtensions>(p.proposal.content);
        out.path_required = true;
        break;
      case ProposalType::update:
        // A committer refreshes its own leaf through the update path, never through an Update.
        if (p.sender == committer) return fail(Errc::ProtocolError, "a commit that covers the committer's own Update");
        if (!touched.insert(p.sender.value).second) {
          return fail(Errc::ProtocolError, "a commit with two Update or Remove proposals for leaf " + leaf_text(p.sender));
        }
        updates.push_back(i);
        out.path_required = true;
        break;
      case ProposalType::remove: {
        const LeafIndex removed{std::get<messages::Remove>(p.proposal.content).removed};
        if (removed == committer) return fail(Errc::ProtocolError, "a commit that removes its committer");
        if (!touched.insert(removed.value).second) {
          return fail(Errc::ProtocolError, "a commit with two Update or Remove proposals for leaf " + leaf_text(removed));
        }
        removes.push_back(i);
        out.path_required = true;
        break;
      }
      // Adds alone do not force a path, and any number of them may appear.
      case ProposalType::add:
        adds.push_back(i);
        break;
      default:
        // Any proposal type that passes check_proposal_type but is not handled above fails here.
        return fail(Errc::LibraryError, "unexpected proposal type");
    }
  }

  // RFC 9420 §12.3: GroupContextExtensions, then Updates, then Removes, then Adds.
  if (extensions != nullptr) out.extensions = extensions->extensions;
  // Leaves are validated against the context with the new extensions, because they must fit the
  // group as it will be after the commit.
  messages::GroupContext context = data.context;
  context.extensions = out.extensions;

  for (std::size_t i : updates) {
    const CoveredProposal& p = proposals[i];
    const auto& leaf = std::get<messages::Update>(p.proposal.content).leaf_node;
    // Updates run before Removes, and `touched` rules out an Update and a Remove of one leaf. A
    // blank leaf here was already blank before the commit.
    if (out.tree.leaf_node(p.sender) == nullptr) {
      return fail(Errc::ProtocolError, "an Update from leaf " + leaf_text(p.sender) + ", which is blank");
    }
    MLS_CHECK(tree::validate_leaf_node_in_group(leaf, messages::LeafNodeSource::update, context, out.tree, p.sender));
    MLS_CHECK(out.tree.update_leaf(p.sender, leaf));
    // An Update of ours committed by someone else puts our own new leaf in the tree. Our matching
    // private key is looked up by the hex of the proposal's ref.
    if (p.sender == data.keys.own_leaf()) {
      // Our own Update, committed by another member: its leaf key is the one we kept.
      const auto& ref = refs.at(i);
      // A by-value proposal has no ref and so always fails the lookup below.
      auto it = ref ? data.own_updates.find(to_hex(*ref)) : data.own_updates.end();
      if (it == data.own_updates.end()) {
        return fail(Errc::ProtocolError, "a commit covers an Update of ours whose key this member no longer holds");
      }
      out.keys.set_private_key(p.sender.node(), it->second);
    }
  }
  for (std::size_t i : removes) {
    const LeafIndex removed{std::get<messages::Remove>(proposals[i].proposal.content).removed};
    // The Member is read from the tree as it was before the commit, so the removed list reports
    // the identity the group knew.
    auto member = member_at(data.tree, removed);
    if (!member || out.tree.leaf_node(removed) == nullptr) {
      return fail(Errc::ProtocolError, "a Remove of leaf " + leaf_text(removed) + ", which is not a member");
    }
    out.removed.push_back(std::move(*member));
    // Removing our own leaf does not fail here; stage_received_commit turns it into an inactive
    // group.
    if (removed == data.keys.own_leaf()) out.removes_self = true;
    MLS_CHECK(out.tree.remove_leaf(removed));
  }
  // Two adds in one commit may not share a signature key.
  std::set<Bytes> added_signature_keys;
  for (std::size_t i : adds) {
    const auto& kp = std::get<messages::Add>(proposals[i].proposal.content).key_package;
    // The adds our own commit carries by value were validated in full (lifetime included) by
    // Group::commit before it got here; their two signatures are not checked a second time.
    const bool validated = committer == data.keys.own_leaf() && !proposals[i].by_reference;
    if (!validated) MLS_CHECK(check_added_key_package(kp, context));
    if (!added_signature_keys.insert(kp.leaf_node.signature_key).second) {
      return fail(Errc::ProtocolError, "a commit that adds the same signature key twice");
    }
    // The slot is the leftmost blank leaf, or a new leaf past the end. For example, with 4 leaves
    // and leaf 2 blank the target is 2; with no blank leaf it is 4.
    const LeafIndex target = out.tree.leftmost_blank_leaf().value_or(LeafIndex{out.tree.leaf_count().value});
    MLS_CHECK(tree::validate_leaf_node_in_group(kp.leaf_node, messages::LeafNodeSource::key_package, context,
                                                out.tree, target));
    MLS_TRY(leaf, out.tree.add_leaf(kp.leaf_node));
    out.added_leaves.push_back(leaf);
    // added and added_leaves grow together in the order the Adds appear in `proposals`.
    out.added.push_back(*member_at(out.tree, leaf));
  }
  // This runs once all proposals are in, so it sees the final tree.
  out.keys.forget_stale(out.tree);
  return out;
}

// Builds a fresh GroupData for the new epoch. Only config is carried over from `before`. Stored
// proposals, own updates and any pending commit start empty, and the state is operational.
std::shared_ptr<GroupData> next_epoch(const GroupData& before, EpochInputs in) {
  auto next = std::make_shared<GroupData>();
  next->config = before.config;
  next->state = GroupState::operational;
  next->context = in.context;
  next->tree = std::move(in.tree);
  next->keys = std::move(in.keys);
  next->interim_transcript_hash = std::move(in.interim_transcript_hash);
  next->confirmation_tag = std::move(in.confirmation_tag);
  next->secrets = CurrentSecrets{std::move(in.secrets.init_secret),      std::move(in.secrets.exporter_secret),
                                 std::move(in.secrets.epoch_authenticator), std::move(in.secrets.confirmation_key),
                                 std::move(in.secrets.resumption_psk),    std::move(in.secrets.external_secret)};
  next->current.context = in.context;
  next->current.sender_data_secret = std::move(in.secrets.sender_data_secret);
  next->current.membership_key = std::move(in.secrets.membership_key);
  // The new secret tree is sized to the tree after the commit, so leaves added in this commit get
  // ratchets.
  next->current.secret_tree = schedule::SecretTree(next->tree.leaf_count(), std::move(in.secrets.encryption_secret));

  // With max_past_epochs at 0, no past epochs are kept at all.
  if (before.config.max_past_epochs == 0) return next;
  // The leaves that changed with this commit; past epochs remember their old holders.
  const std::uint32_t width = std::max(before.tree.leaf_count().value, next->tree.leaf_count().value);
  std::vector<std::uint32_t> changed;
  for (std::uint32_t l = 0; l < width; ++l) {
    if (!same_leaf_identity(before.tree, next->tree, LeafIndex{l})) {
      changed.push_back(l);
    }
  }
  // The ending epoch's keys, in the state they reached after the commit was opened, become the
  // newest past epoch.
  EpochKeys previous = std::move(in.consumed_current);
  // For the epoch just ended, the holder of each changed leaf is the one in `before.tree`.
  previous.leaf_overrides.clear();
  for (std::uint32_t l : changed) previous.leaf_overrides.emplace(l, identity_at(before.tree, LeafIndex{l}));
  next->past.push_back(std::move(previous));
  // Older past epochs follow newest first until max_past_epochs is reached. For example, with a
  // limit of 3 the ended epoch is kept along with the first two entries of before.past.
  for (const EpochKeys& old : before.past) {
    if (next->past.size() >= before.config.max_past_epochs) break;
    EpochKeys kept = old;
    for (std::uint32_t l : changed) {
      // A leaf already overridden keeps its older holder, because that holder is the one of that
      // older epoch.
      if (!kept.leaf_overrides.contains(l)) kept.leaf_overrides.emplace(l, identity_at(before.tree, LeafIndex{l}));
    }
    // An override that equals the new tree's holder would give the same answer as the tree, so it
    // is dropped.
    erase_if(kept.leaf_overrides, [&](const auto& entry) {
      return same_identity(entry.second, next->tree, LeafIndex{entry.first});
    });
    next->past.push_back(std::move(kept));
  }
  return next;
}

namespace {

// The new epoch after the proposals (and the path, if any) are in the tree: transcript hashes,
// key schedule and confirmation tag (RFC 9420 §8, §8.2, §6.1).
struct Schedule {
  // The new epoch's context, with its tree hash and confirmed transcript hash filled in.
  messages::GroupContext context;
  schedule::EpochDerivation derivation;
  // The confirmed transcript hash, kept for the confirmation tag and the interim hash.
  Bytes confirmed;
};

// The confirmed transcript hash is built from the previous interim hash, the encoded content and
// its signature. It goes into the context, and the encoded context feeds the key schedule.
Result<Schedule> run_schedule(const GroupData& data, messages::GroupContext provisional, BytesView commit_secret,
                              const messages::AuthenticatedContent& content, BytesView encoded_content) {
  MLS_TRY(confirmed, schedule::confirmed_transcript_hash_encoded(data.interim_transcript_hash, encoded_content,
                                                                 content.auth.signature));
  provisional.confirmed_transcript_hash = confirmed;
  MLS_TRY(encoded, codec::encode(provisional));
  // The PSK input is always the zero secret, since PSK proposals are refused.
  MLS_TRY(derivation, schedule::derive_epoch(data.secrets.init_secret, commit_secret, schedule::zero_secret(), encoded));
  return Schedule{std::move(provisional), std::move(derivation), std::move(confirmed)};
}

// The epoch is bumped and the new extensions are set. The tree hash and confirmed transcript hash
// are filled in afterwards.
messages::GroupContext provisional_context(const GroupData& data, const AppliedProposals& applied) {
  messages::GroupContext ctx = data.context;
  ctx.epoch = data.context.epoch + 1;
  ctx.extensions = applied.extensions;
  return ctx;
}

}  // namespace

// Stages another member's commit without changing `data`. `consumed_current` holds the current
// epoch's keys after this commit's message was opened, and becomes the newest past epoch.
Result<std::shared_ptr<StagedCommitData>> stage_received_commit(const GroupData& data,
                                                                const messages::AuthenticatedContent& content,
                                                                BytesView encoded_content, EpochKeys consumed_current) {
  const auto& commit = std::get<messages::Commit>(content.content.content);
  const auto* member = std::get_if<messages::MemberSender>(&content.content.sender.content);
  // Commits are accepted only from member senders.
  if (member == nullptr) return fail(Errc::ProtocolError, "a commit from a sender that is not a member");
  const LeafIndex committer{member->leaf_index};

  // Resolve the proposals: by value from the committer, by reference from our store.
  std::vector<CoveredProposal> covered;
  std::vector<std::optional<Bytes>> refs;
  for (const auto& por : commit.proposals) {
    if (const auto* p = std::get_if<Proposal>(&por.content)) {
      // Only by-reference Updates can be covered, and they carry the original sender. A by-value
      // Update would come from the committer, which apply_proposals also refuses.
      if (p->proposal_type() == ProposalType::update) {
        return fail(Errc::ProtocolError, "a commit with an Update by value");
      }
      // A by-value proposal counts as sent by the committer.
      covered.push_back(CoveredProposal{*p, committer, false});
      refs.emplace_back();
    } else {
      const auto& ref = std::get<messages::ProposalRef>(por.content);
      // Stored proposals are matched by ref in a linear search.
      auto it = std::find_if(data.proposals.begin(), data.proposals.end(),
                             [&](const StoredProposal& s) { return s.ref == ref; });
      if (it == data.proposals.end()) {
        return fail(Errc::ProtocolError, "a commit refers to a proposal this member does not hold");
      }
      covered.push_back(CoveredProposal{it->proposal, it->sender, true});
      refs.emplace_back(ref);
    }
  }
  MLS_TRY(applied, apply_proposals(data, covered, committer, refs));
  // Updates, Removes, GroupContextExtensions and an empty commit all demand a path.
  if (applied.path_required && !commit.path) return fail(Errc::ProtocolError, "this commit needs an update path");

  auto staged = std::make_shared<StagedCommitData>();
  staged->sender = committer;
  staged->proposals = covered;
  if (commit.path) staged->path_leaf = commit.path->leaf_node;
  staged->added = applied.added;
  staged->removed = applied.removed;
  staged->removes_self = applied.removes_self;
  staged->authenticated_data = content.content.authenticated_data;

  // The commit removes us, so no key schedule is run. new_epoch stays at the current epoch.
  if (applied.removes_self) {
    // We cannot follow this epoch: keep the group as it stands after the proposals, inactive.
    auto next = std::make_shared<GroupData>(data);
    next->state = GroupState::inactive;
    next->tree = std::move(applied.tree);
    next->pending.reset();
    next->proposals.clear();
    next->own_updates.clear();
    next->past.clear();
    // The secret tree is replaced by an empty one with a default secret, so no message keys
    // remain.
    next->current.secret_tree = schedule::SecretTree(tree::LeafCount{0}, crypto::Secret{});
    staged->new_epoch = data.context.epoch;
    staged->next = std::move(next);
    return staged;
  }

  messages::GroupContext provisional = provisional_context(data, applied);
  crypto::Secret commit_secret = schedule::zero_secret();
  // With a path, the committer's path is applied to the tree and supplies the commit secret and
  // tree hash. Without one, the commit secret stays zero and the tree hash is computed directly.
  if (commit.path) {
    MLS_TRY(path, tree::apply_update_path(applied.tree, applied.keys, committer, *commit.path, provisional,
                                          applied.added_leaves));
    commit_secret = std::move(path.commit_secret);
    provisional = std::move(path.provisional_context);
  } else {
    MLS_TRY(hash, applied.tree.root_tree_hash());
    provisional.tree_hash = std::move(hash);
  }
  MLS_TRY(sched, run_schedule(data, std::move(provisional), commit_secret, content, encoded_content));
  // The tag can only be checked after the schedule runs, because its key belongs to the new epoch.
  if (!content.auth.confirmation_tag) return fail(Errc::ProtocolError, "a commit without a confirmation tag");
  MLS_CHECK(schedule::verify_confirmation_tag(sched.derivation.epoch.confirmation_key, sched.confirmed,
                                              *content.auth.confirmation_tag));
  // The interim hash binds the confirmed hash and the tag, and seeds the next commit's transcript.
  MLS_TRY(interim, schedule::interim_transcript_hash(sched.confirmed, *content.auth.confirmation_tag));
  staged->new_epoch = sched.context.epoch;
  staged->next = next_epoch(data, EpochInputs{std::move(applied.tree), std::move(applied.keys), std::move(sched.context),
                                              std::move(sched.derivation.epoch), std::move(interim),
                                              *content.auth.confirmation_tag, std::move(consumed_current)});
  return staged;
}

namespace {

// The Welcome for the members a commit adds (RFC 9420 §12.4.3.1).
Result<Bytes> make_welcome(const GroupData& next, const schedule::EpochDerivation& derivation,
                           const std::vector<std::pair<messages::KeyPackage, LeafIndex>>& joiners,
                           const tree::CreatedPath* path, LeafIndex committer, const crypto::SigningKey& signer,
                           crypto::Random& rng) {
  // The GroupInfo carries the new epoch's context, the full ratchet tree as an extension and the
  // confirmation tag. It is signed by the committer's leaf.
  messages::GroupInfo info;
  info.group_context = next.context;
  MLS_TRY(tree_bytes, next.tree.encode());
  info.extensions.push_back(messages::Extension{messages::ExtensionType::ratchet_tree, std::move(tree_bytes)});
  info.confirmation_tag = next.confirmation_tag;
  info.signer = committer.value;
  MLS_TRY(tbs, messages::group_info_tbs(info));
  MLS_TRY(signature, crypto::sign_with_label(signer, "GroupInfoTBS", tbs));
  info.signature = std::move(signature);
  MLS_TRY(info_bytes, codec::encode(info));
  MLS_TRY(wkey, schedule::welcome_key(derivation.welcome_secret));
  // The GroupInfo is sealed under the key and nonce derived from the welcome secret, with empty
  // associated data.
  MLS_TRY(encrypted_info, crypto::aead_seal(wkey.key, wkey.nonce, {}, info_bytes));

  messages::Welcome welcome;
  welcome.cipher_suite = next.context.cipher_suite;
  for (const auto& [kp, leaf] : joiners) {
    messages::GroupSecrets secrets;
    // Every joiner receives the same joiner secret.
    secrets.joiner_secret = derivation.joiner_secret.copy_bytes();
    // A path secret is sent only when the commit has a path; a pathless commit sends joiners the
    // joiner secret alone.
    if (path != nullptr) {
      MLS_TRY(path_secret, path->path_secret_for(leaf));
      secrets.path_secret = messages::PathSecret{path_secret.copy_bytes()};
    }
    MLS_TRY(plain, codec::encode(secrets));
    // The encoded GroupSecrets are held in a Secret, since they contain the joiner secret.
    crypto::Secret wiped(std::move(plain));
    // Each joiner's secrets are HPKE-encrypted to its key package's init key, with the encrypted
    // GroupInfo as context.
    MLS_TRY(sealed, crypto::encrypt_with_label(kp.init_key, "Welcome", encrypted_info, wiped, rng));
    MLS_TRY(ref, keys::key_package_ref(kp));
    welcome.secrets.push_back(messages::EncryptedGroupSecrets{
        std::move(ref), messages::HPKECiphertext(sealed.kem_output, sealed.ciphertext)});
  }
  welcome.encrypted_group_info = std::move(encrypted_info);
  return codec::encode(messages::MLSMessage{std::move(welcome)});
}

}  // namespace

}  // namespace mls::group::detail

namespace mls::group {

using namespace detail;  // NOLINT(google-build-using-namespace): this file implements detail's users

// Builds, signs and protects our own commit, and a Welcome if it adds members. The new epoch is
// staged as pending and saved, while the current epoch stays in force.
Result<CommitOutput> Group::commit(const CommitParams& params, const crypto::SigningKey& signer, crypto::Random& rng,
                                   storage::GroupStore& store) {
  const GroupData& data = *data_;
  if (data.state == GroupState::inactive) {
    return fail(Errc::WrongGroupState, "this member was removed from the group");
  }
  const LeafIndex own = data.keys.own_leaf();
  // Our own adds are fully checked here, lifetime included, against params.now. apply_proposals
  // relies on this.
  for (const auto& kp : params.adds) MLS_CHECK(keys::validate_key_package(kp, params.now));

  std::vector<CoveredProposal> covered;
  std::vector<std::optional<Bytes>> refs;
  std::set<std::uint32_t> targeted;
  // The order is by-value adds, then removes, then stored proposals. The joiner pairing below
  // depends on it.
  for (const auto& kp : params.adds) {
    covered.push_back(CoveredProposal{Proposal{messages::Add{kp}}, own, false});
    refs.emplace_back();
  }
  for (LeafIndex l : params.removes) {
    covered.push_back(CoveredProposal{Proposal{messages::Remove{l.value}}, own, false});
    refs.emplace_back();
    // Leaves we remove explicitly are marked, so stored Updates or Removes for them are left out.
    targeted.insert(l.value);
  }
  // Every stored proposal goes in by reference, except those a committer may not cover (RFC 9420
  // §12.2: its own Updates, its own removal, a second Update or Remove for one leaf).
  for (const StoredProposal& s : data.proposals) {
    const auto type = s.proposal.proposal_type();
    if (type == ProposalType::update) {
      // Our own Update and a second Update or Remove for a leaf are skipped rather than failing
      // the commit.
      if (s.sender == own || !targeted.insert(s.sender.value).second) continue;
    } else if (type == ProposalType::remove) {
      const std::uint32_t removed = std::get<messages::Remove>(s.proposal.content).removed;
      if (removed == own.value || !targeted.insert(removed).second) continue;
    }
    covered.push_back(CoveredProposal{s.proposal, s.sender, true});
    refs.emplace_back(s.ref);
  }
  MLS_TRY(applied, apply_proposals(data, covered, own, refs));

  messages::Commit commit;
  // The commit lists proposals in `covered` order: a ref for stored ones, the proposal itself for
  // ours.
  for (std::size_t i = 0; i < covered.size(); ++i) {
    if (refs[i]) {
      commit.proposals.push_back(messages::ProposalOrRef{*refs[i]});
    } else {
      commit.proposals.push_back(messages::ProposalOrRef{covered[i].proposal});
    }
  }

  messages::GroupContext provisional = data.context;
  provisional.epoch = data.context.epoch + 1;
  provisional.extensions = applied.extensions;
  crypto::Secret commit_secret = schedule::zero_secret();
  std::optional<tree::CreatedPath> path;
  // A path is built when the proposals demand one or the caller asked for it always.
  if (applied.path_required || params.path == PathPolicy::always) {
    MLS_TRY(created, tree::create_update_path(applied.tree, own, signer, provisional, applied.added_leaves, rng));
    commit.path = created.update_path;
    commit_secret = created.commit_secret;
    provisional = created.provisional_context;
    // The path's fresh private keys replace the working key set.
    applied.keys = created.private_keys;
    path = std::move(created);
  } else {
    MLS_TRY(hash, applied.tree.root_tree_hash());
    provisional.tree_hash = std::move(hash);
  }

  messages::FramedContent content = framed(data, messages::Commit(commit), params.authenticated_data);
  MLS_TRY(signed_content, sign_for(data, std::move(content), signer));
  // The confirmed transcript hash covers the wire format, content and signature, so it must come
  // after signing.
  MLS_TRY(confirmed, schedule::confirmed_transcript_hash(data.interim_transcript_hash, signed_content.wire_format,
                                                         signed_content.content, signed_content.auth.signature));
  provisional.confirmed_transcript_hash = confirmed;
  MLS_TRY(encoded_context, codec::encode(provisional));
  MLS_TRY(derivation, schedule::derive_epoch(data.secrets.init_secret, commit_secret, schedule::zero_secret(),
                                             encoded_context));
  // The tag is added after signing and before protection, because a commit needs one before it can
  // be protected.
  MLS_TRY(tag, schedule::confirmation_tag(derivation.epoch.confirmation_key, confirmed));
  signed_content.auth.confirmation_tag = tag;
  MLS_TRY(interim, schedule::interim_transcript_hash(confirmed, tag));
  // Protection uses this epoch's keys. The updated current keys are both the past-epoch keys of
  // the staged epoch and this group's current keys.
  MLS_TRY(protected_commit, protect(data, signed_content, rng));

  auto staged = std::make_shared<StagedCommitData>();
  staged->sender = own;
  staged->proposals = covered;
  if (commit.path) staged->path_leaf = commit.path->leaf_node;
  staged->added = applied.added;
  staged->removed = applied.removed;
  staged->authenticated_data = params.authenticated_data;
  staged->new_epoch = provisional.epoch;
  // The epoch secrets are copied because `derivation` is still needed below for the Welcome's
  // joiner and welcome secrets.
  const schedule::EpochSecrets epoch_secrets_copy = derivation.epoch;
  staged->next = next_epoch(data, EpochInputs{std::move(applied.tree), std::move(applied.keys), provisional,
                                              epoch_secrets_copy, std::move(interim), tag, protected_commit.current});

  CommitOutput out;
  out.commit = protected_commit.message;
  if (!applied.added.empty()) {
    std::vector<std::pair<messages::KeyPackage, LeafIndex>> joiners;
    // The by-value adds come first in `covered`, so their leaves are the first entries of
    // added_leaves.
    for (std::size_t i = 0; i < params.adds.size(); ++i) joiners.emplace_back(params.adds[i], applied.added_leaves[i]);
    // Adds covered by reference have their key packages in the proposals.
    for (std::size_t i = params.adds.size(), a = params.adds.size(); i < covered.size(); ++i) {
      if (const auto* add = std::get_if<messages::Add>(&covered[i].proposal.content)) {
        joiners.emplace_back(add->key_package, applied.added_leaves[a++]);
      }
    }
    // The Welcome is built from the staged next epoch, so joiners see the new context, tree and
    // tag.
    MLS_TRY(welcome, make_welcome(*staged->next, derivation, joiners, path ? &*path : nullptr, own, signer, rng));
    out.welcome = std::move(welcome);
  }

  // The group stays in the current epoch, holding the sent commit and its staged epoch as pending.
  auto next = std::make_shared<GroupData>(data);
  next->current = std::move(protected_commit.current);
  next->state = GroupState::pending_commit;
  next->pending = GroupData::Pending{protected_commit.message, std::move(staged)};
  // The changes are saved before they are adopted, so a failed save leaves the group as it was.
  MLS_CHECK(save_changes(data_.get(), *next, store));
  adopt(std::move(next));
  return out;
}

}  // namespace mls::group
