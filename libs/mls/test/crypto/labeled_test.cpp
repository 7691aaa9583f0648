/*
 * Checks the labeled derivation, signing and encryption helpers against the cipher_suite 1 entries
 * of the crypto-basics vector file, and checks the two reference labels. Each entry holds one
 * sub-object per operation, and each block reads its inputs with the hex and number helpers and
 * compares the output as lowercase hex. Where an operation is random, or the vector holds only one
 * valid output, the test first accepts the published value, then round-trips its own output and
 * adds one negative case showing that the label or context is bound in.
 */
#include "crypto/labeled.h"

#include <gtest/gtest.h>

#include <string>

#include "crypto/vector_util.h"

namespace mls::crypto {
namespace {

using test::from_hex;
using test::hex_field;
using test::to_hex;
using test::uint_field;

// crypto-basics.json: every operation of each cipher_suite 1 entry, in the order the format
// document lists them.
TEST(CryptoBasicsVectors, Suite1Entries) {
  // suite1_entries keeps each entry's index in the file, so the trace points at the right element
  // even when entries for other suites are skipped.
  const auto entries = test::suite1_entries(test::load_vector_file("mls/crypto-basics.json"));
  ASSERT_FALSE(entries.empty());
  // Only encrypt_with_label draws from this, so its fresh ciphertext differs on each run.
  OsRandom rng;
  for (const auto& [index, v] : entries) {
    SCOPED_TRACE("entry " + std::to_string(index));
    {
      const auto& t = v.at("ref_hash");
      auto out = ref_hash(t.at("label").get<std::string>(), hex_field(t, "value"));
      ASSERT_TRUE(out.has_value()) << out.error().message();
      ASSERT_EQ(to_hex(*out), t.at("out").get<std::string>()) << "field ref_hash.out";
    }
    {
      const auto& t = v.at("expand_with_label");
      auto out = expand_with_label(hex_field(t, "secret"), t.at("label").get<std::string>(),
                                   hex_field(t, "context"), uint_field(t, "length"));
      ASSERT_TRUE(out.has_value()) << out.error().message();
      ASSERT_EQ(to_hex(out->view()), t.at("out").get<std::string>())
          << "field expand_with_label.out";
    }
    {
      const auto& t = v.at("derive_secret");
      auto out = derive_secret(hex_field(t, "secret"), t.at("label").get<std::string>());
      ASSERT_TRUE(out.has_value()) << out.error().message();
      ASSERT_EQ(to_hex(out->view()), t.at("out").get<std::string>()) << "field derive_secret.out";
    }
    {
      const auto& t = v.at("derive_tree_secret");
      // generation is narrowed to 32 bits for the call, while length stays a 64-bit value.
      auto out = derive_tree_secret(hex_field(t, "secret"), t.at("label").get<std::string>(),
                                    static_cast<std::uint32_t>(uint_field(t, "generation")),
                                    uint_field(t, "length"));
      ASSERT_TRUE(out.has_value()) << out.error().message();
      ASSERT_EQ(to_hex(out->view()), t.at("out").get<std::string>())
          << "field derive_tree_secret.out";
    }
    {
      const auto& t = v.at("sign_with_label");
      const std::string label = t.at("label").get<std::string>();
      const Bytes pub = hex_field(t, "pub");
      const Bytes content = hex_field(t, "content");
      // The vector's priv is a seed; the key derived from it must match pub before any signature
      // is tried.
      auto key = SigningKey::from_seed(hex_field(t, "priv"));
      ASSERT_TRUE(key.has_value()) << key.error().message();
      ASSERT_EQ(key->public_key(), pub) << "field sign_with_label.pub";
      // The published signature is verified, not compared with a fresh one.
      ASSERT_TRUE(verify_with_label(pub, label, content, hex_field(t, "signature")))
          << "field sign_with_label.signature";
      auto sig = sign_with_label(*key, label, content);
      ASSERT_TRUE(sig && verify_with_label(pub, label, content, *sig))
          << "field sign_with_label (own signature)";
      // One extra character in the label must break verification, so the label is part of what is
      // signed.
      ASSERT_FALSE(verify_with_label(pub, label + "x", content, *sig))
          << "the label must be covered by the signature";
    }
    {
      const auto& t = v.at("encrypt_with_label");
      const std::string label = t.at("label").get<std::string>();
      const Bytes priv = hex_field(t, "priv");
      const Bytes context = hex_field(t, "context");
      const Bytes plaintext = hex_field(t, "plaintext");
      // The published kem_output and ciphertext are opened first. Encryption is random, so a fresh
      // ciphertext cannot equal the vector's and is round-tripped instead.
      auto opened = decrypt_with_label(priv, label, context, hex_field(t, "kem_output"),
                                       hex_field(t, "ciphertext"));
      ASSERT_TRUE(opened.has_value()) << opened.error().message();
      ASSERT_EQ(*opened, plaintext) << "field encrypt_with_label.plaintext";
      auto sealed = encrypt_with_label(hex_field(t, "pub"), label, context, plaintext, rng);
      ASSERT_TRUE(sealed.has_value()) << sealed.error().message();
      auto again = decrypt_with_label(priv, label, context, sealed->kem_output, sealed->ciphertext);
      ASSERT_TRUE(again.has_value()) << again.error().message();
      ASSERT_EQ(*again, plaintext) << "field encrypt_with_label (own ciphertext)";
      // Opening with context {1} in place of the vector's context must fail.
      ASSERT_FALSE(decrypt_with_label(priv, label, Bytes{1}, sealed->kem_output,
                                      sealed->ciphertext))
          << "the context must be bound to the ciphertext";
    }
  }
}

TEST(RefHash, ReferenceLabelsAreTheRfcOnes) {
  const Bytes value{1, 2, 3};
  // Both reference helpers must equal ref_hash with these exact label strings, and for the same
  // input the two references must differ.
  EXPECT_EQ(*make_key_package_ref(value), *ref_hash("MLS 1.0 KeyPackage Reference", value));
  EXPECT_EQ(*make_proposal_ref(value), *ref_hash("MLS 1.0 Proposal Reference", value));
  EXPECT_NE(*make_key_package_ref(value), *make_proposal_ref(value));
}

}  // namespace
}  // namespace mls::crypto
