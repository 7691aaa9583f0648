#pragma once
// The whole state of a group on this member, as Group holds it and the store persists it.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mls/group/group.h"
#include "schedule/key_schedule.h"
#include "schedule/secret_tree.h"
#include "tree/treekem.h"

namespace mls::group::detail {

// A sender's leaf as it was in some epoch: what identifies and verifies its messages.
struct LeafIdentity {
  Bytes signature_key;
  messages::Credential credential;
};

// The leaves of a past epoch that differ from the current tree, by leaf (nullopt: blank then), in a
// sorted vector: every commit copies the overrides of each kept epoch, which in a group that grew by
// thousands of members hold thousands of entries.
class LeafOverrides {
 public:
  using value_type = std::pair<std::uint32_t, std::optional<LeafIdentity>>;
  using const_iterator = std::vector<value_type>::const_iterator;

  [[nodiscard]] const_iterator begin() const { return entries_.begin(); }
  [[nodiscard]] const_iterator end() const { return entries_.end(); }
  [[nodiscard]] std::size_t size() const { return entries_.size(); }
  [[nodiscard]] const_iterator find(std::uint32_t leaf) const {
    const auto it = lower_bound(leaf);
    return it != entries_.end() && it->first == leaf ? it : entries_.end();
  }
  [[nodiscard]] bool contains(std::uint32_t leaf) const { return find(leaf) != end(); }
  // Adds the entry unless the leaf has one already (as std::map::emplace).
  void emplace(std::uint32_t leaf, std::optional<LeafIdentity> identity) {
    const auto it = lower_bound(leaf);
    if (it != entries_.end() && it->first == leaf) return;
    entries_.insert(it, value_type{leaf, std::move(identity)});
  }
  void clear() { entries_.clear(); }
  template <class Pred>
  friend std::size_t erase_if(LeafOverrides& overrides, Pred pred) {
    return std::erase_if(overrides.entries_, pred);
  }

 private:
  template <class Entries>
  static auto lower_bound_in(Entries& entries, std::uint32_t leaf) {
    return std::lower_bound(entries.begin(), entries.end(), leaf,
                            [](const value_type& entry, std::uint32_t l) { return entry.first < l; });
  }
  [[nodiscard]] const_iterator lower_bound(std::uint32_t leaf) const { return lower_bound_in(entries_, leaf); }
  [[nodiscard]] std::vector<value_type>::iterator lower_bound(std::uint32_t leaf) { return lower_bound_in(entries_, leaf); }
  std::vector<value_type> entries_;
};

// The message secrets of one epoch: what opens its PrivateMessages and verifies their senders.
struct EpochKeys {
  messages::GroupContext context;
  crypto::Secret sender_data_secret;
  crypto::Secret membership_key;
  schedule::SecretTree secret_tree{tree::LeafCount{0}, crypto::Secret{}};
  // Past epochs only: the leaves that differ from the current tree (nullopt: blank then).
  LeafOverrides leaf_overrides;

  [[nodiscard]] std::uint64_t epoch() const { return context.epoch; }
};

// The secrets of the current epoch other than the message secrets.
struct CurrentSecrets {
  crypto::Secret init_secret;
  crypto::Secret exporter_secret;
  crypto::Secret epoch_authenticator;
  crypto::Secret confirmation_key;
  crypto::Secret resumption_psk;
  crypto::Secret external_secret;
};

struct StoredProposal {
  Bytes ref;
  messages::Proposal proposal;
  tree::LeafIndex sender;
};

struct GroupData {
  GroupConfig config;
  GroupState state = GroupState::operational;
  messages::GroupContext context;
  tree::RatchetTree tree;
  tree::TreeKemPrivate keys;
  Bytes interim_transcript_hash;
  Bytes confirmation_tag;
  CurrentSecrets secrets;
  EpochKeys current;
  std::deque<EpochKeys> past;  // newest first
  std::vector<StoredProposal> proposals;
  // Leaf private keys of our own Update proposals of this epoch, by proposal ref (hex).
  std::map<std::string, crypto::Secret> own_updates;
  // Our pending commit: its MLSMessage bytes and what it leads to.
  struct Pending {
    Bytes message;
    std::shared_ptr<const StagedCommitData> staged;
  };
  std::optional<Pending> pending;
  // Bumped whenever the state is replaced, so that a stale StagedMessage is refused.
  std::uint64_t revision = 0;
};

// What a received PrivateMessage consumed: its sender's branch of one epoch's secret tree
// (schedule::SecretTree::branch), applied to that epoch's tree on merge.
struct StagedKeys {
  std::uint64_t epoch = 0;
  tree::LeafIndex leaf;
  schedule::SecretTree branch{tree::LeafCount{0}, crypto::Secret{}};
};

struct StagedCommitData {
  std::shared_ptr<GroupData> next;
  tree::LeafIndex sender;
  std::vector<CoveredProposal> proposals;
  std::optional<messages::LeafNode> path_leaf;
  std::vector<Member> added;
  std::vector<Member> removed;
  bool removes_self = false;
  std::uint64_t new_epoch = 0;
  Bytes authenticated_data;
};

// Version 1's storage form (group_codec.cpp), read to convert it.
[[nodiscard]] Result<std::shared_ptr<GroupData>> from_rows(const storage::GroupRows& rows);

}  // namespace mls::group::detail
