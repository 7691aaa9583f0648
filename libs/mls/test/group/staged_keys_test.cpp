// Application messages are staged on one sender's branch of the secret tree and merged by
// absorbing that branch: the tree must end up exactly as if the keys had been taken from it
// directly, whatever the order of senders, generations and failures.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "schedule/secret_tree.h"

namespace mls::schedule {
namespace {

using tree::LeafCount;
using tree::LeafIndex;

struct Use {
  std::uint32_t leaf;
  RatchetType type;
  std::uint32_t generation;
};

std::string describe(const SecretTree::State& s) {
  std::string out = "leaves " + std::to_string(s.leaves.value) + "\n";
  for (const auto& [index, secret] : s.nodes) out += "node " + std::to_string(index) + " " + to_hex(secret.view()) + "\n";
  auto ratchet = [&](const HashRatchet::State& r) {
    out += "  " + to_hex(r.secret.view()) + " next " + std::to_string(r.next) + (r.exhausted ? " exhausted" : "");
    for (const auto& k : r.skipped) out += " skipped " + std::to_string(k.generation) + " " + to_hex(k.key.view());
    out += "\n";
  };
  for (const auto& [leaf, pair] : s.ratchets) {
    out += "ratchets " + std::to_string(leaf) + "\n";
    ratchet(pair.first);
    ratchet(pair.second);
  }
  return out;
}

TEST(StagedKeys, BranchThenAbsorbMatchesDirectUse) {
  const Bytes root(32, 0x5a);
  struct Case {
    std::uint32_t leaves;
    std::vector<Use> uses;
  };
  const std::vector<Case> cases = {
      {1, {{0, RatchetType::application, 0}, {0, RatchetType::application, 3}, {0, RatchetType::handshake, 0}}},
      // Neighbouring leaves: the second derives from a sibling the first one left behind.
      {7, {{3, RatchetType::application, 0}, {2, RatchetType::application, 0}, {6, RatchetType::handshake, 2},
           {3, RatchetType::application, 1}, {0, RatchetType::application, 8}, {0, RatchetType::application, 4}}},
      // Out of order, skipped keys, a used generation refused, a leaf outside the tree refused.
      {1000, {{999, RatchetType::application, 6}, {999, RatchetType::application, 2}, {999, RatchetType::application, 2},
              {0, RatchetType::application, 0}, {511, RatchetType::handshake, 1}, {512, RatchetType::application, 0},
              {1000, RatchetType::application, 0}, {999, RatchetType::application, 1007},
              {999, RatchetType::application, 5}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("leaves " + std::to_string(c.leaves));
    SecretTree direct(LeafCount{c.leaves}, Secret(root));
    SecretTree staged(LeafCount{c.leaves}, Secret(root));
    for (const Use& u : c.uses) {
      SCOPED_TRACE("leaf " + std::to_string(u.leaf) + " generation " + std::to_string(u.generation));
      Bytes direct_key;
      Bytes staged_key;
      auto keep = [](Bytes& into) {
        return [&into](const KeyAndNonce& k) -> Result<void> {
          into = k.key.copy_bytes();
          return {};
        };
      };
      // A refused message leaves the group's state as it was, whatever the tree derived on the way.
      SecretTree work = direct;
      auto d = work.use_key(LeafIndex{u.leaf}, u.type, u.generation, keep(direct_key));
      SecretTree branch = staged.branch(LeafIndex{u.leaf});
      auto s = branch.use_key(LeafIndex{u.leaf}, u.type, u.generation, keep(staged_key));
      ASSERT_EQ(d.has_value(), s.has_value());
      if (!d) {
        EXPECT_EQ(d.error().message(), s.error().message());
        continue;  // a refused message is never merged
      }
      EXPECT_EQ(direct_key, staged_key);
      direct = std::move(work);
      staged.absorb(LeafIndex{u.leaf}, std::move(branch));
      ASSERT_EQ(describe(direct.state()), describe(staged.state()));
    }
  }
}

TEST(StagedKeys, AFailedUseOnABranchLeavesTheTreeAsItWas) {
  SecretTree tree(LeafCount{8}, Secret(Bytes(32, 1)));
  const std::string before = describe(tree.state());
  SecretTree branch = tree.branch(LeafIndex{5});
  auto refused = branch.use_key(LeafIndex{5}, RatchetType::application, 0,
                                [](const KeyAndNonce&) -> Result<void> { return fail(Errc::ProtocolError, "no"); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(before, describe(tree.state()));
}

}  // namespace
}  // namespace mls::schedule
