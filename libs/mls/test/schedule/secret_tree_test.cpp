/*
 * Checks the secret tree's sender-data keys and per-leaf ratchets against suite-1 vectors, then
 * the limits of a single hash ratchet and the separation of senders within a tree. The
 * RatchetLimits fixture builds every ratchet from one fixed secret and computes expected keys by
 * stepping a second ratchet with next, so keys reached through get, which skips ahead, stores
 * skipped keys and drops old ones, are compared with plain sequential stepping.
 */
#include "schedule/secret_tree.h"

#include <gtest/gtest.h>

#include <string>

#include "crypto/vector_util.h"

namespace mls::schedule {
namespace {

using test::hex_field;
using test::to_hex;
using test::uint_field;
using tree::LeafCount;
using tree::LeafIndex;

// secret-tree.json: the sender-data key and nonce, and for each leaf the handshake and
// application keys and nonces of the listed generations (asked for in order on one tree, so
// the later generation is reached by skipping ahead).
TEST(SecretTreeVectors, Suite1Entries) {
  const auto entries = test::suite1_entries(test::load_vector_file("mls/secret-tree.json"));
  ASSERT_FALSE(entries.empty());
  for (const auto& [index, v] : entries) {
    SCOPED_TRACE("entry " + std::to_string(index));
    const auto& sd = v.at("sender_data");
    auto sdk = sender_data_key(hex_field(sd, "sender_data_secret"), hex_field(sd, "ciphertext"));
    ASSERT_TRUE(sdk.has_value()) << sdk.error().message();
    ASSERT_EQ(to_hex(sdk->key.view()), sd.at("key").get<std::string>()) << "field sender_data.key";
    ASSERT_EQ(to_hex(sdk->nonce.view()), sd.at("nonce").get<std::string>())
        << "field sender_data.nonce";

    const auto& leaves = v.at("leaves");
    // The tree is sized to the vector's leaf count, so leaf indices run 0 to leaves.size() - 1.
    SecretTree st(LeafCount{static_cast<std::uint32_t>(leaves.size())},
                  Secret(hex_field(v, "encryption_secret")));
    for (std::uint32_t i = 0; i < leaves.size(); ++i) {
      for (const auto& g : leaves[i]) {
        const auto generation = static_cast<std::uint32_t>(uint_field(g, "generation"));
        SCOPED_TRACE("leaf " + std::to_string(i) + " generation " + std::to_string(generation));
        auto hs = st.get(LeafIndex{i}, RatchetType::handshake, generation);
        auto app = st.get(LeafIndex{i}, RatchetType::application, generation);
        ASSERT_TRUE(hs && app);
        ASSERT_EQ(to_hex(hs->key.view()), g.at("handshake_key").get<std::string>())
            << "field handshake_key";
        ASSERT_EQ(to_hex(hs->nonce.view()), g.at("handshake_nonce").get<std::string>())
            << "field handshake_nonce";
        ASSERT_EQ(to_hex(app->key.view()), g.at("application_key").get<std::string>())
            << "field application_key";
        ASSERT_EQ(to_hex(app->nonce.view()), g.at("application_nonce").get<std::string>())
            << "field application_nonce";
      }
    }
  }
}

// Sender-data sample: the first 32 bytes of the ciphertext, or all of a shorter one.
TEST(SenderDataKey, SampleIsTheFirstHashLengthBytes) {
  const Secret secret(Bytes(32, 3));
  // Trace with a 40-byte ciphertext: a change at byte 35 lies past the first 32 and leaves the key
  // alone, while one at byte 31 falls inside the sample and changes it.
  Bytes long_ct(40, 1);
  Bytes same_prefix = long_ct;
  same_prefix[35] = 9;
  EXPECT_TRUE(sender_data_key(secret, long_ct)->key == sender_data_key(secret, same_prefix)->key);
  Bytes other_prefix = long_ct;
  other_prefix[31] = 9;
  EXPECT_FALSE(sender_data_key(secret, long_ct)->key ==
               sender_data_key(secret, other_prefix)->key);
  // Ciphertexts of 5 and 6 bytes are sampled whole, so their different lengths give different
  // keys.
  EXPECT_FALSE(sender_data_key(secret, Bytes(5, 1))->key ==
               sender_data_key(secret, Bytes(6, 1))->key);
}

class RatchetLimits : public ::testing::Test {
 protected:
  // A reference ratchet stepped one generation at a time gives the expected keys.
  Bytes expected_key(std::uint32_t generation) {
    // Calls next `generation` times and keeps the key of the following call, which is the key of
    // that generation reached without any skipping.
    HashRatchet r(Secret(Bytes(32, 0x42)));
    for (std::uint32_t g = 0; g < generation; ++g) {
      (void)r.next();
    }
    return r.next()->key.copy_bytes();
  }
  HashRatchet fresh() { return HashRatchet(Secret(Bytes(32, 0x42))); }
};

TEST_F(RatchetLimits, ForwardDistanceBoundary) {
  auto r = fresh();
  // A fresh ratchet's next generation is 0, so this asks one step beyond the forward limit.
  auto refused = r.get(kMaxForwardDistance + 1);
  ASSERT_FALSE(refused.has_value()) << "+1,001 from a fresh ratchet";
  EXPECT_EQ(refused.error().code, Errc::ProtocolError);
  EXPECT_EQ(r.next_generation(), 0U) << "a refusal changes nothing";
  auto accepted = r.get(kMaxForwardDistance);
  ASSERT_TRUE(accepted.has_value()) << "+1,000 from a fresh ratchet";
  EXPECT_EQ(accepted->key.copy_bytes(), expected_key(kMaxForwardDistance));
  // The distance counts from the next generation after the highest one used.
  EXPECT_FALSE(r.get(2 * kMaxForwardDistance + 2).has_value());
  EXPECT_TRUE(r.get(2 * kMaxForwardDistance + 1).has_value());
}

TEST_F(RatchetLimits, OutOfOrderWindow) {
  struct Row {
    const char* name;
    std::uint32_t first;                 // generation received first
    std::vector<std::uint32_t> kept;     // later generations that still open
    std::vector<std::uint32_t> refused;  // later generations that are gone
  };
  // Trace for far-jump: receiving 20 first keeps only 15 to 19; 14 lies below that window, 0
  // further still, and 20 was already used. In sixth-back, receiving 6 keeps 1 to 5, so 0 is gone.
  const Row rows[] = {
      {"five-back-kept", 5, {0, 1, 2, 3, 4}, {5}},
      {"sixth-back-refused", 6, {1, 2, 3, 4, 5}, {0, 6}},
      {"far-jump", 20, {15, 16, 17, 18, 19}, {14, 0, 20}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto r = fresh();
    auto first = r.get(row.first);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->key.copy_bytes(), expected_key(row.first));
    EXPECT_LE(r.skipped_count(), kOutOfOrderTolerance);
    // Refusals run first, so the kept checks also show that a refused lookup leaves the stored
    // keys in place.
    for (auto g : row.refused) {
      EXPECT_FALSE(r.get(g).has_value()) << "generation " << g;
    }
    for (auto g : row.kept) {
      auto k = r.get(g);
      ASSERT_TRUE(k.has_value()) << "generation " << g;
      EXPECT_EQ(k->key.copy_bytes(), expected_key(g)) << "generation " << g;
      EXPECT_FALSE(r.get(g).has_value()) << "generation " << g << " used twice";
    }
  }
}

TEST_F(RatchetLimits, LaterJumpDropsKeysThatFallOutOfTheWindow) {
  auto r = fresh();
  ASSERT_TRUE(r.get(3).has_value());  // keeps 0, 1, 2
  // Storing 4, 5 and 6 pushes out 0 and 1, the oldest keys kept from the earlier jump.
  ASSERT_TRUE(r.get(7).has_value());  // window is now 2..6
  EXPECT_FALSE(r.get(0).has_value());
  EXPECT_FALSE(r.get(1).has_value());
  for (std::uint32_t g : {2U, 4U, 5U, 6U}) {
    EXPECT_TRUE(r.get(g).has_value()) << "generation " << g;
  }
  // Generation 3 was used by the first jump, so once 2, 4, 5 and 6 open nothing stays stored.
  EXPECT_EQ(r.skipped_count(), 0U);
}

TEST(SecretTree, SendersAreSeparateAndLeavesAreChecked) {
  SecretTree a(LeafCount{4}, Secret(Bytes(32, 1)));
  SecretTree b(LeafCount{4}, Secret(Bytes(32, 1)));
  // The sender's own ratchet and a receiver's copy agree generation by generation.
  for (std::uint32_t g = 0; g < 3; ++g) {
    // next hands out generations 0, 1, 2 in turn, while get on the other tree asks for each one
    // explicitly.
    auto sent = a.next(LeafIndex{2}, RatchetType::application);
    auto received = b.get(LeafIndex{2}, RatchetType::application, g);
    ASSERT_TRUE(sent && received);
    EXPECT_EQ(sent->generation, g);
    EXPECT_TRUE(sent->key == received->key);
    EXPECT_TRUE(sent->nonce == received->nonce);
  }
  EXPECT_FALSE(a.get(LeafIndex{1}, RatchetType::application, 0)->key ==
               a.get(LeafIndex{1}, RatchetType::handshake, 0)->key);
  EXPECT_FALSE(a.get(LeafIndex{0}, RatchetType::handshake, 0)->key ==
               a.get(LeafIndex{3}, RatchetType::handshake, 0)->key);
  // With four leaves, indices run 0 to 3, so leaf 4 is out of range and refused with
  // ProtocolError.
  auto outside = a.get(LeafIndex{4}, RatchetType::application, 0);
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error().code, Errc::ProtocolError);
}

}  // namespace
}  // namespace mls::schedule
