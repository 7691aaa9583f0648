// Processing incoming group messages, and the device's rules on other members' commits.

#include <utility>

#include "client/client_internal.h"

namespace vesket::core {

namespace {

// Whether a current member of the group has the identity. Credentials that do not read as an
// identity name nobody: they do not fail the check for everyone else. The leaf the message came from
// is looked at first: it is the sender's unless a commit since gave it to another device.
bool has_member(const mls::group::Group& group, const DeviceIdentity& identity, mls::tree::LeafIndex likely) {
  const mls::tree::RatchetTree& tree = group.tree();
  auto holds = [&](mls::tree::LeafIndex leaf) {
    const mls::messages::LeafNode* node = tree.leaf_node(leaf);
    if (node == nullptr) return false;
    auto found = member_identity(node->credential);
    return found && *found == identity;
  };
  if (holds(likely)) return true;
  for (mls::tree::LeafIndex leaf : tree.members()) {
    if (holds(leaf)) return true;
  }
  return false;
}

bool is_commit(const mls::messages::MLSMessage& message) {
  if (const auto* priv = std::get_if<mls::messages::PrivateMessage>(&message.content)) {
    return priv->content_type == mls::messages::ContentType::commit;
  }
  if (const auto* pub = std::get_if<mls::messages::PublicMessage>(&message.content)) {
    return pub->content.content_type() == mls::messages::ContentType::commit;
  }
  return false;
}

struct Replacement {
  bool sender_is_member;
  std::uint32_t leaf;
  DeviceIdentity identity;
};

}  // namespace

std::expected<CommitDevices, CoreError> commit_devices(const mls::group::StagedCommit& commit) {
  CommitDevices out;
  for (const mls::group::CoveredProposal& covered : commit.proposals()) {
    if (const auto* add = std::get_if<mls::messages::Add>(&covered.proposal.content)) {
      auto identity = member_identity(add->key_package.leaf_node.credential);
      if (!identity) return std::unexpected(identity.error());
      out.added.push_back(std::move(*identity));
    }
  }
  // The library lists the removed members as the tree held them before the commit, in proposal order,
  // without leaves that were blank already.
  for (const mls::group::Member& member : commit.removed()) {
    auto identity = member_identity(member.credential);
    if (!identity) return std::unexpected(identity.error());
    out.removed.push_back(std::move(*identity));
  }
  return out;
}

std::expected<void, CoreError> check_commit(const mls::group::Group& group, const mls::group::StagedCommit& commit,
                                            bool sender_is_member, std::uint32_t sender_leaf) {
  std::vector<std::uint32_t> removed_leaves;
  for (const mls::group::CoveredProposal& covered : commit.proposals()) {
    if (const auto* remove = std::get_if<mls::messages::Remove>(&covered.proposal.content)) {
      removed_leaves.push_back(remove->removed);
    }
  }
  std::vector<DeviceIdentity> added;
  for (const mls::group::CoveredProposal& covered : commit.proposals()) {
    if (const auto* add = std::get_if<mls::messages::Add>(&covered.proposal.content)) {
      auto identity = member_identity(add->key_package.leaf_node.credential);
      if (!identity) return std::unexpected(identity.error());
      added.push_back(std::move(*identity));
    }
  }
  if (auto fresh = check_new_members(group, added, removed_leaves); !fresh) return fresh;

  std::vector<Replacement> replacements;
  for (const mls::group::CoveredProposal& covered : commit.proposals()) {
    if (const auto* update = std::get_if<mls::messages::Update>(&covered.proposal.content)) {
      auto identity = member_identity(update->leaf_node.credential);
      if (!identity) return std::unexpected(identity.error());
      // Proposals reach a commit only from members: the library accepts no other senders.
      replacements.push_back({true, covered.sender.value, std::move(*identity)});
    }
  }
  if (const mls::messages::LeafNode* path_leaf = commit.path_leaf()) {
    auto identity = member_identity(path_leaf->credential);
    if (!identity) return std::unexpected(identity.error());
    replacements.push_back({sender_is_member, sender_leaf, std::move(*identity)});
  }

  const mls::tree::RatchetTree& tree = group.tree();
  for (const Replacement& replacement : replacements) {
    const mls::messages::LeafNode* current =
        replacement.sender_is_member && replacement.leaf < tree.leaf_count().value
            ? tree.leaf_node(mls::tree::LeafIndex{replacement.leaf})
            : nullptr;
    if (current == nullptr) return std::unexpected(CoreError::invalid("an update to a leaf that is not in the group"));
    auto holder = member_identity(current->credential);
    if (!holder) return std::unexpected(holder.error());
    if (*holder != replacement.identity) {
      return std::unexpected(CoreError::invalid("a commit that gives a leaf to another device"));
    }
  }
  return {};
}

namespace detail {

std::expected<ProcessedMessage, CoreError> process_parsed(Client& client, const mls::messages::MLSMessage& message,
                                                          BytesView bytes) {
  const Bytes* group_id = message_group_id(message);
  if (group_id == nullptr) return std::unexpected(CoreError::invalid("Wrong wire format"));
  auto found = client.group_mut(*group_id);
  if (!found) return std::unexpected(found.error());
  mls::group::Group& group = **found;

  auto staged = group.stage(message, bytes);  // decoded once, by the caller
  if (!staged) return std::unexpected(mls_failure(staged.error()));

  auto merge = [&]() {
    return client.atomically([&]() -> std::expected<void, CoreError> {
      if (auto merged = group.merge(*staged, client.store()); !merged) return std::unexpected(from_mls(merged.error()));
      return {};
    });
  };

  if (staged->kind == mls::group::MessageKind::own_message) {
    // A commit of ours that is no longer pending (discarded, or replaced by a newer one) cannot be
    // adopted: the group moved to an epoch this device never computed. Failing here records it as
    // undecryptable, so that the device joins again rather than carrying on in the old epoch.
    if (is_commit(message)) {
      return std::unexpected(CoreError::mls("a commit of this device came back that it no longer holds as pending"));
    }
    return ProcessedOwn{};
  }

  if (!staged->sender_credential) return std::unexpected(CoreError::mls("a message without a sender credential"));
  auto sender = member_identity(*staged->sender_credential);
  if (!sender) return std::unexpected(sender.error());

  switch (staged->kind) {
    case mls::group::MessageKind::application: {
      // The sender is judged by identity in the current tree: a late message of an earlier epoch
      // names its sender by that epoch's leaf, which may since hold another device.
      if (!has_member(group, *sender, staged->sender)) {
        return std::unexpected(CoreError::invalid("an application message from outside the group"));
      }
      // One sender's consumed key: the library writes it in one statement (with the epoch's row in its
      // own savepoint, for a sender's first message of the epoch) and changes the group in memory only
      // once that succeeded, so no savepoint of the device's is needed around it.
      if (auto merged = group.merge(*staged, client.store()); !merged) return std::unexpected(from_mls(merged.error()));
      // The key that verified the message, from the sender's leaf in the message's epoch.
      return ProcessedApplication{std::move(*sender), staged->sender_signature_key, staged->application_data};
    }
    case mls::group::MessageKind::proposal: {
      if (auto merged = merge(); !merged) return std::unexpected(merged.error());
      return ProcessedProposal{std::move(*sender)};
    }
    case mls::group::MessageKind::commit: {
      const mls::group::StagedCommit& commit = *staged->commit;
      if (auto checked = check_commit(group, commit, true, staged->sender.value); !checked) {
        return std::unexpected(checked.error());
      }
      auto devices = commit_devices(commit);
      if (!devices) return std::unexpected(devices.error());
      if (auto merged = merge(); !merged) return std::unexpected(merged.error());
      if (commit.removes_self()) return ProcessedRemoved{std::move(*sender)};
      return ProcessedCommit{std::move(*sender), group.epoch(), std::move(devices->added), std::move(devices->removed),
                             staged->authenticated_data};
    }
    case mls::group::MessageKind::own_commit: {
      auto devices = commit_devices(*staged->commit);
      if (!devices) return std::unexpected(devices.error());
      if (auto merged = merge(); !merged) return std::unexpected(merged.error());
      return ProcessedCommit{std::move(*sender), group.epoch(), std::move(devices->added), std::move(devices->removed),
                             staged->authenticated_data};
    }
    case mls::group::MessageKind::own_message: break;
  }
  return ProcessedOwn{};
}

}  // namespace detail

}  // namespace vesket::core
