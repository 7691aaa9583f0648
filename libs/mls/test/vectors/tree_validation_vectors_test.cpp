// RFC 9420 test vectors "tree-validation": resolutions and tree hashes of every node, parent
// hashes valid, every leaf's signature valid with the vector's group id, and the joiner's whole
// tree validation accepting each tree.

#include <gtest/gtest.h>

#include <string>

#include "crypto/vector_util.h"
#include "tree/leaf_node.h"
#include "mls/tree/ratchet_tree.h"
#include "tree/validation.h"

namespace mls::tree {
namespace {

using test::hex_field;
using test::to_hex;

TEST(TreeValidationVectors, Suite1Entries) {
  const auto entries = test::suite1_entries(test::load_vector_file("mls/tree-validation.json"));
  ASSERT_FALSE(entries.empty());
  std::size_t run = 0;
  for (const auto& [index, v] : entries) {
    SCOPED_TRACE("entry " + std::to_string(index));
    auto tree = RatchetTree::decode(hex_field(v, "tree"));
    ASSERT_TRUE(tree) << "field tree: " << tree.error().message();
    const auto& resolutions = v.at("resolutions");
    const auto& hashes = v.at("tree_hashes");
    // Both arrays have one item per node, indexed by node, so their sizes must equal the width.
    // These are asserts because the loop below indexes both arrays up to the width.
    ASSERT_EQ(resolutions.size(), tree->width()) << "field resolutions";
    ASSERT_EQ(hashes.size(), tree->width()) << "field tree_hashes";
    for (std::uint32_t i = 0; i < tree->width(); ++i) {
      SCOPED_TRACE("node " + std::to_string(i));
      std::vector<std::uint32_t> got;
      // The node order matters, because the result is compared as an ordered vector.
      for (const auto n : tree->resolution(NodeIndex{i})) got.push_back(n.value);
      EXPECT_EQ(got, resolutions[i].get<std::vector<std::uint32_t>>()) << "field resolutions";
      // Every node's hash is checked, not only the root's, so a mismatch points to the subtree
      // where it begins.
      auto hash = tree->tree_hash(NodeIndex{i});
      ASSERT_TRUE(hash);
      EXPECT_EQ(to_hex(*hash), hashes[i].get<std::string>()) << "field tree_hashes";
    }
    auto parent_hashes = tree->verify_parent_hashes();
    EXPECT_TRUE(parent_hashes) << "parent hashes: " << parent_hashes.error().message();
    const Bytes group_id = hex_field(v, "group_id");
    // The group id and leaf index are passed because the signed content of a leaf node can include
    // them, so a wrong index makes verification fail.
    for (const auto l : tree->members()) {
      auto signature = verify_leaf_node_signature(*tree->leaf_node(l), group_id, l);
      EXPECT_TRUE(signature) << "signature of leaf " << l.value << ": " << signature.error().message();
    }
    // The whole join-time validation accepts every published tree.
    messages::GroupContext context;
    context.cipher_suite = messages::CipherSuite::MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519;
    context.group_id = group_id;
    context.tree_hash = *tree->root_tree_hash();
    auto valid = validate_tree(*tree, context);
    EXPECT_TRUE(valid) << "validate_tree: " << valid.error().message();
    ++run;
  }
  EXPECT_GT(run, 0U);
}

}  // namespace
}  // namespace mls::tree
