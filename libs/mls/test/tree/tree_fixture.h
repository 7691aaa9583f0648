#pragma once
// A small group as the tree layer sees it: one public tree and each member's private TreeKEM
// keys, driven through adds, removes and commits with a path. After every commit each member
// must reach the committer's commit secret and tree, joiners must take their Welcome path
// secret, and the tree must pass the joiner's validation.

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "mls/crypto/random.h"
#include "mls/keys/key_package.h"
#include "mls/tree/ratchet_tree.h"
#include "tree/treekem.h"
#include "tree/validation.h"

namespace mls::tree::test {

inline constexpr std::uint64_t kNow = 1'700'000'000;

struct Member {
  crypto::SigningKey signer;
  keys::KeyPackageBundle bundle;
};

inline Member make_member(std::uint8_t n, crypto::Random& rng) {
  auto signer = crypto::SigningKey::from_seed(Bytes(32, n));
  auto bundle = keys::create_key_package(Bytes{n}, *signer, keys::default_lifetime(kNow), rng);
  return Member{*signer, std::move(*bundle)};
}

class TreeGroup {
 public:
  // A group of one: `creator`'s key-package leaf at leaf 0.
  explicit TreeGroup(std::uint8_t creator) {
    Member m = make_member(creator, rng_);
    tree_ = RatchetTree(m.bundle.key_package.leaf_node);
    privates_.emplace(0, TreeKemPrivate(LeafIndex{0}, m.bundle.encryption_private_key));
    members_.emplace(0, std::move(m));
  }

  [[nodiscard]] const RatchetTree& tree() const { return tree_; }
  [[nodiscard]] const TreeKemPrivate& private_keys(std::uint32_t leaf) const { return privates_.at(leaf); }
  [[nodiscard]] const Member& member(std::uint32_t leaf) const { return members_.at(leaf); }
  [[nodiscard]] std::uint64_t epoch() const { return epoch_; }
  [[nodiscard]] crypto::Random& rng() { return rng_; }

  // The context of the next epoch, tree hash still to be filled in.
  [[nodiscard]] messages::GroupContext provisional() const {
    messages::GroupContext c;
    c.cipher_suite = messages::CipherSuite::MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519;
    c.group_id = Bytes{'g', 'r', 'o', 'u', 'p'};
    c.epoch = epoch_ + 1;
    c.confirmed_transcript_hash = Bytes(32, static_cast<std::uint8_t>(epoch_));
    return c;
  }

  // An add-only commit (no path): the new members get only their leaf keys.
  std::vector<LeafIndex> add_without_path(const std::vector<std::uint8_t>& joiners) {
    std::vector<LeafIndex> added;
    for (const auto n : joiners) {
      Member m = make_member(n, rng_);
      const LeafIndex leaf = *tree_.add_leaf(m.bundle.key_package.leaf_node);
      privates_.insert_or_assign(leaf.value, TreeKemPrivate(leaf, m.bundle.encryption_private_key));
      members_.insert_or_assign(leaf.value, std::move(m));
      added.push_back(leaf);
    }
    ++epoch_;
    check_invariants();
    return added;
  }

  // A commit by `committer` that removes `removed`, adds members seeded `joiners`, and carries a
  // path. Answers the leaves of the new members.
  std::vector<LeafIndex> commit(LeafIndex committer, const std::vector<std::uint8_t>& joiners = {},
                                const std::vector<LeafIndex>& removed = {}) {
    std::vector<Member> newcomers;
    for (const auto n : joiners) newcomers.push_back(make_member(n, rng_));
    auto apply_proposals = [&](RatchetTree& t) {
      for (const auto r : removed) EXPECT_TRUE(t.remove_leaf(r));
      std::vector<LeafIndex> added;
      for (const auto& m : newcomers) added.push_back(*t.add_leaf(m.bundle.key_package.leaf_node));
      return added;
    };

    RatchetTree next = tree_;
    const auto added = apply_proposals(next);
    auto created = create_update_path(next, committer, members_.at(committer.value).signer, provisional(), added, rng_);
    EXPECT_TRUE(created) << created.error().message();
    if (!created) return {};

    for (const auto& [leaf, priv] : privates_) {
      const bool gone = std::find(removed.begin(), removed.end(), LeafIndex{leaf}) != removed.end();
      if (leaf == committer.value || gone) continue;
      SCOPED_TRACE("member at leaf " + std::to_string(leaf));
      RatchetTree theirs = tree_;
      EXPECT_EQ(apply_proposals(theirs), added);
      TreeKemPrivate mine = priv;
      mine.forget_stale(theirs);
      auto applied = apply_update_path(theirs, mine, committer, created->update_path, provisional(), added);
      EXPECT_TRUE(applied) << applied.error().message();
      if (!applied) continue;
      EXPECT_TRUE(applied->commit_secret == created->commit_secret) << "commit secret";
      EXPECT_EQ(applied->provisional_context, created->provisional_context);
      EXPECT_EQ(theirs, next) << "tree after the commit";
      privates_.insert_or_assign(leaf, std::move(mine));
    }
    for (const auto r : removed) {
      privates_.erase(r.value);
      members_.erase(r.value);
    }
    privates_.insert_or_assign(committer.value, created->private_keys);
    for (std::size_t i = 0; i < added.size(); ++i) {
      const LeafIndex leaf = added[i];
      TreeKemPrivate joined(leaf, newcomers[i].bundle.encryption_private_key);
      auto secret = created->path_secret_for(leaf);
      EXPECT_TRUE(secret);
      EXPECT_TRUE(joined.implant(next, committer, *secret)) << "joiner at leaf " << leaf.value;
      privates_.insert_or_assign(leaf.value, std::move(joined));
      members_.insert_or_assign(leaf.value, std::move(newcomers[i]));
    }
    tree_ = std::move(next);
    last_path_ = std::move(*created);
    ++epoch_;
    check_invariants();
    return added;
  }

  [[nodiscard]] const CreatedPath& last_path() const { return *last_path_; }

  // Every member's keys match the tree, and a joiner would accept the tree.
  void check_invariants() const {
    for (const auto& [leaf, priv] : privates_) {
      auto consistent = priv.consistent(tree_);
      EXPECT_TRUE(consistent) << "leaf " << leaf << ": " << consistent.error().message();
    }
    messages::GroupContext context = provisional();
    context.tree_hash = *tree_.root_tree_hash();
    auto valid = validate_tree(tree_, context);
    EXPECT_TRUE(valid) << valid.error().message();
  }

 private:
  crypto::OsRandom rng_;
  RatchetTree tree_;
  std::map<std::uint32_t, TreeKemPrivate> privates_;
  std::map<std::uint32_t, Member> members_;
  std::optional<CreatedPath> last_path_;
  std::uint64_t epoch_ = 0;
};

}  // namespace mls::tree::test
