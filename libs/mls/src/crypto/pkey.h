#pragma once
// Raw-key construction for X25519 and Ed25519 keys and the X25519 derivation, shared by the
// primitives and HPKE.

#include "crypto/openssl_util.h"
#include "mls/bytes.h"
#include "mls/crypto/secret.h"
#include "mls/error.h"

namespace mls::crypto::ossl {

[[nodiscard]] Result<PkeyPtr> x25519_private(BytesView private_key);
[[nodiscard]] Result<PkeyPtr> x25519_public(BytesView public_key);
// A key whose public half is already known: skips recomputing it from the private key. Only for
// pairs this library has just derived itself.
[[nodiscard]] Result<PkeyPtr> x25519_pair(BytesView private_key, BytesView public_key);
[[nodiscard]] Result<Bytes> raw_public_key(const EVP_PKEY* key, std::size_t size);
// Shared secret of `key` with the peer's raw public key; an all-zero output is refused.
[[nodiscard]] Result<Secret> x25519_derive(EVP_PKEY* key, BytesView peer_public_key);

}  // namespace mls::crypto::ossl
