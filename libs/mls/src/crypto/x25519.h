#pragma once
// X25519 (RFC 7748) for the DHKEM of the suite.

#include "mls/bytes.h"
#include "mls/crypto/secret.h"
#include "mls/error.h"

namespace mls::crypto {

// The public key of a 32-byte private key.
[[nodiscard]] Result<Bytes> x25519_public_key(BytesView private_key);

// X25519(private_key, peer_public_key). An all-zero result (a small-order peer key) is refused
// with CryptoError, as RFC 9180 §7.1.4 requires.
[[nodiscard]] Result<Secret> x25519(BytesView private_key, BytesView peer_public_key);

}  // namespace mls::crypto
