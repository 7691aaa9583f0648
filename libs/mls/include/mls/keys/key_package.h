#pragma once
// Key packages (RFC 9420 §10): creating one with its private keys, validating one received from
// another client, and its KeyPackageRef.
//
// Times are seconds since the Unix epoch and always come from the caller (no clock in here).

#include <cstdint>

#include "mls/bytes.h"
#include "mls/crypto/ed25519.h"
#include "mls/crypto/random.h"
#include "mls/crypto/secret.h"
#include "mls/error.h"
#include "mls/messages/key_package.h"

namespace mls::keys {

// A new key package is valid from an hour before its creation (clocks of other members may lag)
// to 84 days after it.
inline constexpr std::uint64_t kLifetimeBefore = 3'600;
inline constexpr std::uint64_t kLifetimeAfter = 7'257'600;

// The longest lifetime range (not_after - not_before) accepted from another client. RFC 9420
// §7.2 asks every application to set one. Ours is generous on purpose: key packages come from
// other clients (phones among them) whose lifetimes may be longer than our own 84 days and one
// hour; 400 days accepts any ordinary choice up to a year plus slack, and still refuses leaves
// that claim to live for decades.
inline constexpr std::uint64_t kMaxLifetimeRange = 400ULL * 24 * 3'600;

// [now - kLifetimeBefore, now + kLifetimeAfter] (not_before clamped at 0).
[[nodiscard]] messages::Lifetime default_lifetime(std::uint64_t now);

// A key package and the private keys its owner keeps until a Welcome names it.
struct KeyPackageBundle {
  messages::KeyPackage key_package;
  crypto::Secret init_private_key;
  crypto::Secret encryption_private_key;
};

// A key package of suite 0x0001 for MLS 1.0: a basic credential with `identity`, the signer's
// public key, the default capabilities (tree/leaf_node.h), source key_package with `lifetime`,
// no extensions in the leaf or the package, a fresh HPKE init key pair and a fresh leaf
// encryption key pair (drawn again in the unlikely case that they coincide), the leaf signed and
// then the package.
[[nodiscard]] Result<KeyPackageBundle> create_key_package(BytesView identity, const crypto::SigningKey& signer,
                                                          messages::Lifetime lifetime, crypto::Random& rng);

// Validation of a key package received from another client (RFC 9420 §10.1), at time `now`:
//   - version mls10 ("key package version is not mls10");
//   - cipher suite 0x0001 (UnsupportedCiphersuite "key package uses another ciphersuite"); a
//     package of 0x0003, which has the same signature and key types, is checked in full first
//     and then refused with that text, other suites straight away;
//   - its leaf node (tree/validation.h validate_leaf_node, source key_package);
//   - the lifetime: not_before <= now <= not_after, a range of at most kMaxLifetimeRange;
//   - the package's signature with the leaf's signature key;
//   - init key a valid public key and different from the leaf's encryption key.
// Extensions of the package itself are not held against the leaf's capabilities: RFC 9420 §10
// says unknown ones MUST be ignored (other clients may send GREASE or last-resort markers).
// Refusals are ProtocolError (InvalidSignature for signatures) with the texts given here and in
// key_package.cpp.
[[nodiscard]] Result<void> validate_key_package(const messages::KeyPackage& key_package, std::uint64_t now);

// KeyPackageRef = RefHash("MLS 1.0 KeyPackage Reference", KeyPackage) (RFC 9420 §5.2).
[[nodiscard]] Result<Bytes> key_package_ref(const messages::KeyPackage& key_package);

}  // namespace mls::keys
