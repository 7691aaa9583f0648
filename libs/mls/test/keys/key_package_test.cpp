// Key packages: what create_key_package makes, the round trip through an MLSMessage, and one
// refusal per validation rule.

#include "mls/keys/key_package.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "mls/codec/codec.h"
#include "crypto/labeled.h"
#include "crypto/x25519.h"
#include "mls/messages/mls_message.h"
#include "tree/leaf_node.h"

namespace mls::keys {
namespace {

using messages::CipherSuite;
using messages::KeyPackage;

// Fixed clock value used both to build lifetimes and as "now" when validating, so every lifetime
// check in this file is deterministic.
constexpr std::uint64_t kNow = 1'700'000'000;
const Bytes kIdentity = {0x02, 0x75, 0x31, 0x01, 0x64};  // user "u1", device "d"

// Derives a signing key from 32 bytes all equal to `seed`, so the same seed always yields the same
// key; seed 7 is the fixture's signer and seed 9 a stranger.
crypto::SigningKey signer_of(std::uint8_t seed) { return *crypto::SigningKey::from_seed(Bytes(32, seed)); }

// Signs the leaf and then the package again after a test changed them.
void resign(KeyPackage& kp, const crypto::SigningKey& signer) {
  // The leaf is signed first because the package's to-be-signed bytes contain the whole leaf node,
  // its signature included; signing the package first would leave a package signature over the old
  // leaf. For a key_package-source leaf the empty group id and default leaf index do not enter the
  // signed bytes.
  ASSERT_TRUE(tree::sign_leaf_node(kp.leaf_node, signer, {}, tree::LeafIndex{}));
  kp.signature = *crypto::sign_with_label(signer, "KeyPackageTBS", *messages::key_package_tbs(kp));
}

// Every test builds packages from one OS random source and the fixed seed-7 signer, so packages
// differ only in their freshly drawn keys.
class KeyPackages : public ::testing::Test {
 protected:
  // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions returning void.
  KeyPackageBundle make(messages::Lifetime lifetime = default_lifetime(kNow)) {
    auto bundle = create_key_package(kIdentity, signer_, lifetime, rng_);
    EXPECT_TRUE(bundle) << bundle.error().message();
    return std::move(*bundle);
  }
  crypto::OsRandom rng_;
  crypto::SigningKey signer_ = signer_of(7);
};

TEST_F(KeyPackages, CreatedPackageRoundTripsAndValidates) {
  const auto bundle = make();
  const KeyPackage& kp = bundle.key_package;
  EXPECT_EQ(kp.cipher_suite, CipherSuite::MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519);
  EXPECT_TRUE(kp.extensions.empty());
  EXPECT_TRUE(kp.leaf_node.extensions.empty());
  EXPECT_EQ(kp.leaf_node.source(), messages::LeafNodeSource::key_package);
  // The default lifetime starts an hour back (3,600 s) to tolerate clock skew and ends 7,257,600 s
  // ahead, which is 84 days of 86,400 s.
  EXPECT_EQ(kp.leaf_node.lifetime()->not_before, kNow - 3600);
  EXPECT_EQ(kp.leaf_node.lifetime()->not_after, kNow + 7'257'600);
  EXPECT_EQ(kp.leaf_node.capabilities, tree::default_capabilities());
  EXPECT_EQ(std::get<messages::BasicCredential>(kp.leaf_node.credential.content).identity, kIdentity);
  EXPECT_EQ(kp.leaf_node.signature_key, signer_.public_key());
  EXPECT_NE(kp.init_key, kp.leaf_node.encryption_key);
  // Each private key returned in the bundle must map to the public key published in the package,
  // or the holder could not decrypt a Welcome or a path secret.
  EXPECT_EQ(*crypto::x25519_public_key(bundle.init_private_key), kp.init_key);
  EXPECT_EQ(*crypto::x25519_public_key(bundle.encryption_private_key), kp.leaf_node.encryption_key);

  auto bytes = codec::encode(messages::MLSMessage{kp});
  ASSERT_TRUE(bytes);
  auto message = messages::decode_mls_message(*bytes);
  ASSERT_TRUE(message);
  const auto* decoded = std::get_if<KeyPackage>(&message->content);
  ASSERT_NE(decoded, nullptr);
  // The package is validated after the encode and decode round trip, so validation works on
  // exactly the bytes a peer would receive.
  EXPECT_TRUE(validate_key_package(*decoded, kNow));

  // The reference is RefHash over the encoded KeyPackage, and the same for the decoded copy.
  auto ref = key_package_ref(kp);
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->size(), 32U);
  EXPECT_EQ(*ref, *crypto::make_key_package_ref(*codec::encode(kp)));
  EXPECT_EQ(*ref, *key_package_ref(*decoded));

  // Two packages never share keys.
  const auto other = make();
  // Same identity and signer, yet new random keys, so two packages never yield the same reference.
  EXPECT_NE(other.key_package.init_key, kp.init_key);
  EXPECT_NE(*key_package_ref(other.key_package), *ref);
}

TEST_F(KeyPackages, LifetimeEdgesAndOtherClientsRanges) {
  const auto kp = make().key_package;
  const auto& lifetime = *kp.leaf_node.lifetime();
  // Both lifetime ends are inclusive: validating at exactly not_before or not_after passes, and
  // one second outside either end fails.
  EXPECT_TRUE(validate_key_package(kp, lifetime.not_before));
  EXPECT_TRUE(validate_key_package(kp, lifetime.not_after));
  EXPECT_EQ(validate_key_package(kp, lifetime.not_after + 1),
            Result<void>(fail(Errc::ProtocolError, "key package has expired")));
  EXPECT_EQ(validate_key_package(kp, lifetime.not_before - 1),
            Result<void>(fail(Errc::ProtocolError, "key package is not valid yet")));
  // A phone's year-long package is an ordinary one; one meant to live 401 days is not.
  EXPECT_TRUE(validate_key_package(make({kNow, kNow + 365ULL * 86'400}).key_package, kNow));
  // A range of exactly kMaxLifetimeRange is accepted; one second more is refused.
  EXPECT_TRUE(validate_key_package(make({kNow, kNow + kMaxLifetimeRange}).key_package, kNow));
  EXPECT_EQ(validate_key_package(make({kNow, kNow + kMaxLifetimeRange + 1}).key_package, kNow),
            Result<void>(fail(Errc::ProtocolError, "key package lifetime is longer than 400 days")));
  // A lifetime whose end lies before its start is refused, even when "now" sits inside the span.
  EXPECT_EQ(validate_key_package(make({kNow + 10, kNow}).key_package, kNow),
            Result<void>(fail(Errc::ProtocolError, "key package lifetime ends before it begins")));
}

// One test row: `change` mutates a copy of a valid package, and `want` is the exact error, code
// and text, that validation must return.
struct Refusal {
  const char* name;
  std::function<void(KeyPackage&, const crypto::SigningKey&)> change;
  Error want;
};

TEST_F(KeyPackages, EachRuleRefusesItsCase) {
  const Refusal rows[] = {
      {"suite-3-valid",
       [](KeyPackage& kp, const crypto::SigningKey& s) {
         // Suite, capability list and both signatures are made consistent, so the only thing wrong
         // is the ciphersuite itself.
         kp.cipher_suite = CipherSuite::MLS_128_DHKEMX25519_CHACHA20POLY1305_SHA256_Ed25519;
         kp.leaf_node.capabilities.cipher_suites = {kp.cipher_suite};
         resign(kp, s);
       },
       {Errc::UnsupportedCiphersuite, "key package uses another ciphersuite"}},
      {"suite-2",
       [](KeyPackage& kp, const crypto::SigningKey&) {
         // Left unsigned, yet the error is about the suite, not the signature: this suite is
         // refused before any signature is checked. With the other suite, the bad-signature row
         // below shows the signature check comes first.
         kp.cipher_suite = CipherSuite::MLS_128_DHKEMP256_AES128GCM_SHA256_P256;
       },
       {Errc::UnsupportedCiphersuite, "key package uses another ciphersuite"}},
      {"suite-3-bad-signature",
       [](KeyPackage& kp, const crypto::SigningKey& s) {
         kp.cipher_suite = CipherSuite::MLS_128_DHKEMX25519_CHACHA20POLY1305_SHA256_Ed25519;
         kp.leaf_node.capabilities.cipher_suites = {kp.cipher_suite};
         resign(kp, s);
         kp.signature[3] ^= 1;
       },
       {Errc::InvalidSignature, "key package signature is not valid"}},
      {"version",
       [](KeyPackage& kp, const crypto::SigningKey& s) {
         // Re-signed so the signatures stay valid and only the version rule can fire.
         kp.version = static_cast<messages::ProtocolVersion>(2);
         resign(kp, s);
       },
       {Errc::ProtocolError, "key package version is not mls10"}},
      {"init-equals-encryption",
       [](KeyPackage& kp, const crypto::SigningKey& s) {
         // Re-signed after the copy so the refusal comes from the key-equality rule, not from a
         // stale signature.
         kp.init_key = kp.leaf_node.encryption_key;
         resign(kp, s);
       },
       {Errc::ProtocolError, "key package init key equals its leaf encryption key"}},
      {"init-key-short",
       [](KeyPackage& kp, const crypto::SigningKey& s) {
         // Dropping one byte leaves a key of the wrong length, which the public-key check refuses.
         kp.init_key.pop_back();
         resign(kp, s);
       },
       {Errc::ProtocolError, "key package init key is not a valid public key"}},
      {"package-signature-flipped",
       [](KeyPackage& kp, const crypto::SigningKey&) { kp.signature[10] ^= 0x40; },
       {Errc::InvalidSignature, "key package signature is not valid"}},
      {"init-key-flipped",
       [](KeyPackage& kp, const crypto::SigningKey&) { kp.init_key[0] ^= 1; },
       {Errc::InvalidSignature, "key package signature is not valid"}},
      {"leaf-signature-flipped",
       [](KeyPackage& kp, const crypto::SigningKey&) { kp.leaf_node.signature[0] ^= 1; },
       {Errc::InvalidSignature, "leaf node signature is not valid"}},
      {"signed-by-another-key",
       [](KeyPackage& kp, const crypto::SigningKey&) { resign(kp, signer_of(9)); },
       {Errc::InvalidSignature, "leaf node signature is not valid"}},
      {"leaf-source-update",
       [](KeyPackage& kp, const crypto::SigningKey& s) {
         // Re-signing an update-source leaf with an empty group id and default index gives a
         // signature that verifies, so only the source rule is left to fail.
         kp.leaf_node.leaf_node_source = messages::UpdateSource{};
         resign(kp, s);
       },
       {Errc::ProtocolError, "leaf node source is update, expected key_package"}},
      {"leaf-extension-unlisted",
       [](KeyPackage& kp, const crypto::SigningKey& s) {
         // Extension type 10 is present on the leaf but absent from its capabilities list.
         kp.leaf_node.extensions.push_back({static_cast<messages::ExtensionType>(0x000a), {}});
         resign(kp, s);
       },
       {Errc::ProtocolError, "leaf node extension 10 is not listed in its capabilities"}},
      {"credential-type-unlisted",
       [](KeyPackage& kp, const crypto::SigningKey& s) {
         // The credential is basic while the capabilities list only x509.
         kp.leaf_node.capabilities.credentials = {messages::CredentialType::x509};
         resign(kp, s);
       },
       {Errc::ProtocolError, "leaf node capabilities do not list its own credential type"}},
      {"suite-unlisted",
       [](KeyPackage& kp, const crypto::SigningKey& s) {
         // The list omits the package's own suite, which the error message names by its number.
         kp.leaf_node.capabilities.cipher_suites = {CipherSuite::MLS_128_DHKEMP256_AES128GCM_SHA256_P256};
         resign(kp, s);
       },
       {Errc::ProtocolError, "leaf node capabilities do not list cipher suite 1"}},
  };
  // Each row starts from a fresh copy of one valid package, so no change leaks into the next row.
  const auto valid = make().key_package;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    KeyPackage kp = valid;
    row.change(kp, signer_);
    EXPECT_EQ(validate_key_package(kp, kNow), Result<void>(std::unexpected(row.want)));
  }
  // Listed extensions are accepted, and unknown ones of the package itself are ignored.
  KeyPackage listed = valid;
  // Listing extension 10 in the capabilities makes the same leaf extension acceptable.
  listed.leaf_node.extensions.push_back({static_cast<messages::ExtensionType>(0x000a), {}});
  listed.leaf_node.capabilities.extensions = {static_cast<messages::ExtensionType>(0x000a)};
  // An unknown extension on the package itself, not the leaf, needs no capability entry.
  listed.extensions.push_back({static_cast<messages::ExtensionType>(0x0a0a), {1, 2}});
  resign(listed, signer_);
  EXPECT_TRUE(validate_key_package(listed, kNow));
}

}  // namespace
}  // namespace mls::keys
