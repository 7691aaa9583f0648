#pragma once
// Ed25519 signatures (RFC 8032, pure variant).

#include <memory>

#include "mls/bytes.h"
#include "mls/crypto/random.h"
#include "mls/crypto/secret.h"
#include "mls/error.h"

namespace mls::crypto {

// A private signing key. Holds the prepared key so that repeated signing does not redo the
// public-key computation; copies share it.
class SigningKey {
 public:
  // From the 32-byte seed (RFC 8032's private key).
  [[nodiscard]] static Result<SigningKey> from_seed(BytesView seed);
  [[nodiscard]] static Result<SigningKey> generate(Random& rng);

  [[nodiscard]] Result<Bytes> sign(BytesView message) const;
  [[nodiscard]] const Bytes& public_key() const;
  [[nodiscard]] const Secret& seed() const;

 private:
  struct Impl;
  explicit SigningKey(std::shared_ptr<const Impl> impl);
  std::shared_ptr<const Impl> impl_;
};

// Verifies a 64-byte signature with a 32-byte public key. A malformed key or signature, or a
// signature that does not match, fails with InvalidSignature.
[[nodiscard]] Result<void> ed25519_verify(BytesView public_key, BytesView message,
                                          BytesView signature);

}  // namespace mls::crypto
