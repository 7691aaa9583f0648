/*
 * Builds and checks MLS key packages. create_key_package makes fresh HPKE init and encryption key
 * pairs, signs a leaf node holding the encryption key, then signs the whole package under the
 * "KeyPackageTBS" label. validate_key_package runs those checks in reverse on a received package,
 * and key_package_ref hashes its encoding into a reference.
 */
#include "mls/keys/key_package.h"

#include <string>

#include "crypto/try.h"
#include "mls/codec/codec.h"
#include "mls/crypto/hpke.h"
#include "crypto/labeled.h"
#include "crypto/suite.h"
#include "tree/leaf_node.h"
#include "tree/validation.h"

namespace mls::keys {
namespace {

using messages::CipherSuite;

constexpr std::string_view kKeyPackageTbsLabel = "KeyPackageTBS";

// Suites whose signatures (Ed25519) and HPKE keys (X25519) this library can check.
bool checkable_suite(CipherSuite suite) {
  // Both suites listed here pass the leaf and signature checks in validate_key_package, but only
  // the AES-GCM suite is accepted at its end.
  return suite == CipherSuite::MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519 ||
         suite == CipherSuite::MLS_128_DHKEMX25519_CHACHA20POLY1305_SHA256_Ed25519;
}

std::unexpected<Error> another_suite() {
  return fail(Errc::UnsupportedCiphersuite, "key package uses another ciphersuite");
}

// Checks run in this order: the interval is well-formed, it spans at most kMaxLifetimeRange, and
// then `now` lies inside it. Both ends are inclusive, so now == not_after still passes.
Result<void> check_lifetime(const messages::Lifetime& lifetime, std::uint64_t now) {
  if (lifetime.not_before > lifetime.not_after) {
    return fail(Errc::ProtocolError, "key package lifetime ends before it begins");
  }
  if (lifetime.not_after - lifetime.not_before > kMaxLifetimeRange) {
    return fail(Errc::ProtocolError, "key package lifetime is longer than 400 days");
  }
  if (now < lifetime.not_before) return fail(Errc::ProtocolError, "key package is not valid yet");
  if (now > lifetime.not_after) return fail(Errc::ProtocolError, "key package has expired");
  return {};
}

}  // namespace

messages::Lifetime default_lifetime(std::uint64_t now) {
  // The start is clamped at 0 so that a `now` smaller than kLifetimeBefore cannot wrap around to a
  // huge unsigned value.
  return {now > kLifetimeBefore ? now - kLifetimeBefore : 0, now + kLifetimeAfter};
}

Result<KeyPackageBundle> create_key_package(BytesView identity, const crypto::SigningKey& signer,
                                            messages::Lifetime lifetime, crypto::Random& rng) {
  MLS_TRY(init, crypto::hpke::generate_key_pair(rng));
  MLS_TRY(encryption, crypto::hpke::generate_key_pair(rng));
  // The keys are redrawn until they differ, because validate_key_package refuses a package whose
  // init key equals its leaf encryption key.
  while (encryption.public_key == init.public_key) {
    MLS_TRY(again, crypto::hpke::generate_key_pair(rng));
    encryption = std::move(again);
  }

  messages::LeafNode leaf;
  leaf.encryption_key = encryption.public_key;
  leaf.signature_key = signer.public_key();
  leaf.credential = messages::Credential{messages::BasicCredential{Bytes(identity.begin(), identity.end())}};
  leaf.capabilities = tree::default_capabilities();
  leaf.leaf_node_source = messages::KeyPackageSource{lifetime};
  MLS_CHECK(tree::sign_leaf_node(leaf, signer, {}, tree::LeafIndex{}));

  messages::KeyPackage kp;
  kp.version = messages::ProtocolVersion::mls10;
  // Every package created here uses the AES-GCM suite, whatever suite the caller's groups use.
  kp.cipher_suite = CipherSuite::MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519;
  kp.init_key = init.public_key;
  kp.leaf_node = std::move(leaf);
  MLS_TRY(tbs, messages::key_package_tbs(kp));
  MLS_TRY(signature, crypto::sign_with_label(signer, kKeyPackageTbsLabel, tbs));
  kp.signature = std::move(signature);
  return KeyPackageBundle{std::move(kp), std::move(init.private_key), std::move(encryption.private_key)};
}

Result<void> validate_key_package(const messages::KeyPackage& kp, std::uint64_t now) {
  if (kp.version != messages::ProtocolVersion::mls10) {
    return fail(Errc::ProtocolError, "key package version is not mls10");
  }
  if (!checkable_suite(kp.cipher_suite)) return another_suite();
  MLS_CHECK(tree::validate_leaf_node(kp.leaf_node, messages::LeafNodeSource::key_package, kp.cipher_suite, {},
                                     tree::LeafIndex{}));
  // The lifetime is checked only after validate_leaf_node has accepted the leaf as coming from a
  // key package.
  MLS_CHECK(check_lifetime(*kp.leaf_node.lifetime(), now));
  MLS_TRY(tbs, messages::key_package_tbs(kp));
  // The package signature is checked with the leaf's own signature key, so one key binds both the
  // leaf and the package.
  if (!crypto::verify_with_label(kp.leaf_node.signature_key, kKeyPackageTbsLabel, tbs, kp.signature)) {
    return fail(Errc::InvalidSignature, "key package signature is not valid");
  }
  if (kp.init_key.size() != crypto::kX25519KeySize) {
    return fail(Errc::ProtocolError, "key package init key is not a valid public key");
  }
  if (kp.init_key == kp.leaf_node.encryption_key) {
    return fail(Errc::ProtocolError, "key package init key equals its leaf encryption key");
  }
  // A ChaCha20 package reaches this point only after every other check has passed, so a faulty one
  // reports its specific error first.
  if (kp.cipher_suite != CipherSuite::MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519) return another_suite();
  return {};
}

Result<Bytes> key_package_ref(const messages::KeyPackage& key_package) {
  // The whole encoding, signature included, goes into the reference, so two packages that differ
  // only in their signature get different references.
  MLS_TRY(encoded, codec::encode(key_package));
  return crypto::make_key_package_ref(encoded);
}

}  // namespace mls::keys
