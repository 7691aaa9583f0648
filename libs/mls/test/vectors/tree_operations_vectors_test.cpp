// RFC 9420 test vectors "tree-operations": an Add, Update or Remove applied to a ratchet tree
// gives the published tree, byte for byte, and the published tree hashes before and after.

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "crypto/vector_util.h"
#include "mls/codec/codec.h"
#include "mls/messages/proposal.h"
#include "mls/tree/ratchet_tree.h"

namespace mls::tree {
namespace {

using test::hex_field;
using test::to_hex;

// Dispatches on the proposal's alternative. An Add goes wherever add_leaf places it, and the
// returned slot is kept only for its error. An Update replaces the sender's leaf. A Remove uses
// the index carried in the proposal.
Result<void> apply(RatchetTree& tree, const messages::Proposal& proposal, LeafIndex sender) {
  if (const auto* add = std::get_if<messages::Add>(&proposal.content)) {
    auto slot = tree.add_leaf(add->key_package.leaf_node);
    if (!slot) return std::unexpected(slot.error());
    return {};
  }
  if (const auto* update = std::get_if<messages::Update>(&proposal.content)) {
    return tree.update_leaf(sender, update->leaf_node);
  }
  if (const auto* remove = std::get_if<messages::Remove>(&proposal.content)) {
    return tree.remove_leaf(LeafIndex{remove->removed});
  }
  // Any other proposal type fails the entry with LibraryError instead of being skipped.
  return fail(Errc::LibraryError, "unexpected proposal type in vector");
}

TEST(TreeOperationsVectors, Suite1Entries) {
  const auto entries = test::suite1_entries(test::load_vector_file("mls/tree-operations.json"));
  ASSERT_FALSE(entries.empty());
  std::size_t run = 0;
  for (const auto& [index, v] : entries) {
    SCOPED_TRACE("entry " + std::to_string(index));
    auto tree = RatchetTree::decode(hex_field(v, "tree_before"));
    ASSERT_TRUE(tree) << "field tree_before: " << tree.error().message();
    // Checking the hash before the change separates decoding or hashing faults from faults in the
    // operation itself.
    auto before = tree->root_tree_hash();
    ASSERT_TRUE(before);
    EXPECT_EQ(to_hex(*before), v.at("tree_hash_before").get<std::string>()) << "field tree_hash_before";

    auto proposal = codec::decode<messages::Proposal>(hex_field(v, "proposal"));
    ASSERT_TRUE(proposal) << "field proposal: " << proposal.error().message();
    // The published sender is narrowed to 32 bits, and only an Update uses it.
    const LeafIndex sender{static_cast<std::uint32_t>(test::uint_field(v, "proposal_sender"))};
    auto applied = apply(*tree, *proposal, sender);
    ASSERT_TRUE(applied) << applied.error().message();

    // Comparing the full encoding checks where an added leaf landed and what the change did to
    // every other node, not just the root hash.
    auto after = tree->encode();
    ASSERT_TRUE(after);
    EXPECT_EQ(to_hex(*after), v.at("tree_after").get<std::string>()) << "field tree_after";
    auto after_hash = tree->root_tree_hash();
    ASSERT_TRUE(after_hash);
    EXPECT_EQ(to_hex(*after_hash), v.at("tree_hash_after").get<std::string>()) << "field tree_hash_after";

    // The cached hashes after the change equal those of the same tree decoded afresh.
    auto fresh = RatchetTree::decode(*after);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(*fresh->root_tree_hash(), *after_hash) << "cached tree hash went stale";
    ++run;
  }
  // This guards against an empty vector file passing with nothing checked.
  EXPECT_GT(run, 0U);
}

}  // namespace
}  // namespace mls::tree
