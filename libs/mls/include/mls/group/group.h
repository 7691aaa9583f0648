#pragma once
// An MLS group as one member holds it (RFC 9420 §8–§12): creating it, proposals, commits,
// welcomes, application messages, processing what other members send, and its storage.
//
// Every operation that changes the group works on a copy of its state and writes the result to
// the GroupStore before it replaces the state in memory: a failure leaves both the stored and
// the in-memory state as they were (no ratchet key is half consumed). Incoming messages are
// staged first (stage(): validated and computed into a StagedMessage, nothing touched) and then
// merged (merge(): written and adopted); merging can fail only when the store fails.
// Writes are by change: each one writes what differs from the state this object holds, which it
// takes to be the stored one. A caller that rolls back a transaction the group's writes joined loads
// the group again before using it.
//
// Library defaults this layer decides (each is commented where it is implemented):
//   - capabilities of our leaves: tree/leaf_node.h default_capabilities (version 1, suite 1,
//     basic credentials, nothing beyond the defaults); no group-context or leaf extensions of
//     our own; the creator's leaf lifetime is keys::default_lifetime(now);
//   - lifetimes of leaves received in trees, commits and proposals are not checked;
//   - commits carry a path whenever the RFC requires one and, by default, always (PathPolicy);
//   - stored proposals are always included by reference in our commits;
//   - own messages are recognised by the sender leaf in the decrypted sender data, our own
//     pending commit by equal bytes;
//   - application messages are refused while received proposals are uncovered, and in an
//     inactive group;
//   - a new commit over a pending one replaces it;
//   - the exporter of a pending commit answers the new epoch's exporter (every commit we make
//     has one);
//   - PublicMessage handshakes are refused before any decryption when the policy is
//     ciphertext-only.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "mls/bytes.h"
#include "mls/crypto/ed25519.h"
#include "mls/crypto/random.h"
#include "mls/crypto/secret.h"
#include "mls/error.h"
#include "mls/messages/content.h"
#include "mls/messages/credential.h"
#include "mls/messages/group_context.h"
#include "mls/messages/key_package.h"
#include "mls/messages/mls_message.h"
#include "mls/messages/proposal.h"
#include "mls/storage/group_store.h"
#include "mls/tree/ratchet_tree.h"
#include "mls/tree/tree_math.h"

namespace mls::group {

namespace detail {
struct GroupData;
struct EpochKeys;
struct StagedCommitData;
struct StagedKeys;
}  // namespace detail

// The lifecycle of a group on this member:
//
//   (absent) --create / join--> operational
//   operational --commit()--> pending_commit           (our commit is built, not yet accepted)
//   pending_commit --merge_pending_commit(), or our commit coming back--> operational (epoch+1)
//   pending_commit --clear_pending_commit()--> operational (same epoch)
//   pending_commit --commit()--> pending_commit        (the new commit replaces the old one)
//   operational | pending_commit --another member's commit merged--> operational (epoch+1);
//                                                      a pending commit of ours is dropped
//   operational | pending_commit --a merged commit removes us--> inactive
//   inactive: kept in storage; answers epoch, members and state; refuses every message and
//   operation until a rejoin replaces it (stage_welcome with JoinMode::rejoin_replacing_removed).
enum class GroupState : std::uint8_t { operational, pending_commit, inactive };

// How handshake messages (proposals, commits) travel.
enum class WireFormatPolicy : std::uint8_t {
  // Sent as PrivateMessage; a PublicMessage received is refused before anything is decrypted.
  ciphertext_only,
  // Sent as PrivateMessage; PublicMessage handshakes of members are accepted on receipt.
  accept_public_handshakes,
};

struct GroupConfig {
  WireFormatPolicy wire_format_policy = WireFormatPolicy::ciphertext_only;
  // Past epochs whose message secrets are kept for late application messages.
  std::uint32_t max_past_epochs = 5;
  // Fixed here: the ratchet_tree extension goes into every GroupInfo of a welcome; private
  // messages carry no padding; no resumption PSKs are kept; the sender ratchets keep 5 skipped
  // keys and accept 1,000 generations ahead (schedule/secret_tree.h).
};

// A member as the tree shows it.
struct Member {
  tree::LeafIndex leaf;
  messages::Credential credential;
  Bytes signature_key;
  Bytes encryption_key;
};

// When our commits carry an UpdatePath.
enum class PathPolicy : std::uint8_t {
  // Always (the default): post-compromise security on every commit, and it renews our leaf.
  always,
  // Only when RFC 9420 §12.4 requires one (Update, Remove, GroupContextExtensions, or no
  // proposals at all).
  when_required,
};

struct CommitParams {
  std::vector<messages::KeyPackage> adds{};  // one Add by value each, in this order
  std::vector<tree::LeafIndex> removes{};    // then one Remove by value each, in this order
  Bytes authenticated_data{};                // the commit's authenticated_data (signed, in the clear)
  PathPolicy path = PathPolicy::always;
  std::uint64_t now = 0;                     // seconds since 1970, for the added key packages' lifetimes
};

struct CommitOutput {
  Bytes commit;                  // the MLSMessage
  std::optional<Bytes> welcome;  // the MLSMessage of the welcome, when members were added
};

// Standalone proposals this member sends (included by reference in a later commit).
struct ProposeAdd {
  messages::KeyPackage key_package;
  std::uint64_t now = 0;
};
struct ProposeRemove {
  tree::LeafIndex removed;
};
struct ProposeUpdate {};
using ProposalParams = std::variant<ProposeAdd, ProposeRemove, ProposeUpdate>;

// One proposal a commit covers, with the leaf of the member who proposed it (the committer for
// proposals by value).
struct CoveredProposal {
  messages::Proposal proposal;
  tree::LeafIndex sender;
  bool by_reference = false;
};

// A commit validated and computed into the next epoch, not applied yet.
class StagedCommit {
 public:
  [[nodiscard]] tree::LeafIndex sender() const;
  [[nodiscard]] const std::vector<CoveredProposal>& proposals() const;
  // The new leaf of the commit's UpdatePath, if it has one.
  [[nodiscard]] const messages::LeafNode* path_leaf() const;
  // Members added (their leaves in the new tree) and removed (as they were before the commit,
  // in proposal order; leaves already blank are skipped).
  [[nodiscard]] const std::vector<Member>& added() const;
  [[nodiscard]] const std::vector<Member>& removed() const;
  [[nodiscard]] bool removes_self() const;
  [[nodiscard]] std::uint64_t new_epoch() const;
  [[nodiscard]] const Bytes& authenticated_data() const;

  explicit StagedCommit(std::shared_ptr<const detail::StagedCommitData> data) : data_(std::move(data)) {}
  [[nodiscard]] const std::shared_ptr<const detail::StagedCommitData>& data() const { return data_; }

 private:
  std::shared_ptr<const detail::StagedCommitData> data_;
};

enum class MessageKind : std::uint8_t {
  application,      // application_data of a member, of the current or a kept past epoch
  proposal,         // a member's proposal, stored on merge for our next commit
  commit,           // another member's commit, staged
  own_commit,       // our own pending commit coming back (equal bytes), merged on merge
  own_message,      // anything else this member sent itself; merging it changes nothing
};

// An incoming message after stage(): what it is, who sent it, and the state it leads to.
struct StagedMessage {
  MessageKind kind = MessageKind::own_message;
  std::uint64_t epoch = 0;                       // the epoch the message was sent in
  tree::LeafIndex sender;                        // the sender's leaf (in that epoch)
  std::optional<messages::Credential> sender_credential;  // absent for own messages
  Bytes sender_signature_key;                    // the key that verified it (that epoch's leaf)
  Bytes authenticated_data;
  Bytes application_data;
  // PrivateMessages: the sender's ratchet generation and the reuse guard from the sender data, which
  // with the epoch and the sender pick the content's key and nonce.
  std::uint32_t generation = 0;
  std::array<std::uint8_t, 4> reuse_guard{};
  std::optional<messages::Proposal> proposal;
  std::optional<StagedCommit> commit;            // commit and own_commit

  // The state this message leads to (opaque to callers): a whole new state (proposals,
  // commits), or only the one sender's ratchets it consumed (application messages).
  std::shared_ptr<detail::GroupData> next;
  std::shared_ptr<detail::StagedKeys> keys;
  std::uint64_t base_revision = 0;  // the state it was staged from
};

// Whether a join may replace a stored state of the same group.
enum class JoinMode : std::uint8_t {
  first_join,                // any stored state of the group refuses the welcome (GroupExists)
  rejoin_replacing_removed,  // a stored state from which this member was removed is replaced
};

// A welcome decrypted and validated, not stored yet.
struct StagedWelcome {
  Bytes group_id;
  std::uint64_t epoch = 0;
  std::vector<Member> members;
  Bytes key_package_ref;
  // The state of the same group already stored (only a rejoin stages over one); join() replaces
  // it only when it is inactive.
  std::optional<GroupState> stored_state;
  bool keep_key_package = false;  // it carries the last-resort extension
  std::shared_ptr<detail::GroupData> data;
};

class Group {
 public:
  Group(Group&&) noexcept;
  Group& operator=(Group&&) noexcept;
  ~Group();

  struct CreateParams {
    Bytes group_id;
    messages::Credential credential;
    GroupConfig config;
    std::uint64_t now = 0;
  };
  // A one-member group at epoch 0 (RFC 9420 §11), stored. Refuses an id already stored
  // (GroupExists).
  [[nodiscard]] static Result<Group> create(const CreateParams& params, const crypto::SigningKey& signer,
                                            crypto::Random& rng, storage::GroupStore& store);

  // The stored group, nullopt when there is none.
  [[nodiscard]] static Result<std::optional<Group>> load(storage::GroupStore& store, BytesView group_id);

  // Decrypts and validates a welcome for one of our stored key packages (RFC 9420 §12.4.3.1)
  // and checks the store for a state of the same group (see JoinMode). Writes nothing.
  [[nodiscard]] static Result<StagedWelcome> stage_welcome(BytesView welcome_message, const GroupConfig& config,
                                                           JoinMode mode, storage::GroupStore& store);
  // Stores the joined group in one savepoint: the replaced state (if any) deleted, the new
  // state written, the used key package deleted (unless it is a last-resort one).
  [[nodiscard]] static Result<Group> join(const StagedWelcome& staged, storage::GroupStore& store);

  [[nodiscard]] const Bytes& group_id() const;
  [[nodiscard]] std::uint64_t epoch() const;
  [[nodiscard]] GroupState state() const;
  [[nodiscard]] tree::LeafIndex own_leaf() const;
  [[nodiscard]] const messages::GroupContext& context() const;
  [[nodiscard]] const tree::RatchetTree& tree() const;
  [[nodiscard]] const GroupConfig& config() const;
  [[nodiscard]] BytesView epoch_authenticator() const;
  // The members in leaf order (blank leaves skipped).
  [[nodiscard]] std::vector<Member> members() const;
  [[nodiscard]] std::optional<Member> member(tree::LeafIndex leaf) const;
  // Proposals received (or sent) this epoch and not yet committed.
  [[nodiscard]] std::size_t pending_proposals() const;
  [[nodiscard]] bool has_pending_commit() const;
  [[nodiscard]] std::optional<StagedCommit> pending_commit() const;

  // Builds a commit (Adds, then Removes, then every stored proposal by reference), signs it
  // with `signer`, protects it per the wire format policy and keeps it as the pending commit
  // with the next epoch and the commit's bytes. With no adds, no removes and no stored
  // proposals it is a self-update with a path. Refused in an inactive group.
  [[nodiscard]] Result<CommitOutput> commit(const CommitParams& params, const crypto::SigningKey& signer,
                                            crypto::Random& rng, storage::GroupStore& store);
  // Adopts the pending commit's epoch (WrongGroupState "there is no pending commit" without one).
  [[nodiscard]] Result<void> merge_pending_commit(storage::GroupStore& store);
  // Drops the pending commit, back to operational in the same epoch; without one, nothing happens.
  [[nodiscard]] Result<void> clear_pending_commit(storage::GroupStore& store);

  // Sends a proposal as a handshake message and keeps it in our own proposal store.
  [[nodiscard]] Result<Bytes> propose(const ProposalParams& params, const crypto::SigningKey& signer,
                                      crypto::Random& rng, storage::GroupStore& store);

  // An application message (PrivateMessage) of the current epoch. Refused in an inactive group
  // (WrongGroupState) and while received proposals are uncovered (ProposalsPending, RFC 9420
  // §12.4: a member MUST commit them before sending application data).
  [[nodiscard]] Result<Bytes> encrypt(BytesView plaintext, BytesView authenticated_data,
                                      const crypto::SigningKey& signer, crypto::Random& rng,
                                      storage::GroupStore& store);

  // Moves our own application and handshake ratchets of the current epoch `count` generations on
  // and stores them: the keys in between are never used. A member whose stored state may be older
  // than what it sent (a write lost in a power cut) steps past every generation it may have used;
  // receivers accept a gap of up to 1,000 generations (schedule/secret_tree.h). Refused in an
  // inactive group.
  [[nodiscard]] Result<void> skip_own_generations(std::uint32_t count, storage::GroupStore& store);

  // MLS-Exporter over the current epoch (refused when inactive), and over the epoch the
  // pending commit creates (WrongGroupState "there is no pending commit" without one).
  [[nodiscard]] Result<crypto::Secret> export_secret(std::string_view label, BytesView context,
                                                     std::size_t length) const;
  [[nodiscard]] Result<crypto::Secret> export_pending_secret(std::string_view label, BytesView context,
                                                             std::size_t length) const;

  // Validates an incoming MLSMessage (PublicMessage or PrivateMessage) of this group and
  // computes the state it leads to, touching nothing.
  [[nodiscard]] Result<StagedMessage> stage(BytesView message) const;
  // The same for a caller that has decoded the message already: `message` must be the decoding of
  // `message_bytes` (which a pending commit of ours is recognised by).
  [[nodiscard]] Result<StagedMessage> stage(const messages::MLSMessage& message, BytesView message_bytes) const;
  // Writes the staged state and adopts it. Fails only when the store fails; the staged message
  // must come from this group's current state.
  [[nodiscard]] Result<void> merge(const StagedMessage& staged, storage::GroupStore& store);

 private:
  explicit Group(std::shared_ptr<detail::GroupData> data);
  void adopt(std::shared_ptr<detail::GroupData> next);
  std::shared_ptr<detail::GroupData> data_;
};

}  // namespace mls::group
