// X25519 through libsodium: a scalar multiplication on raw 32-byte arrays, without the key objects
// OpenSSL 3.0 builds (and for the public half recomputes) on every call.

#include "crypto/x25519.h"

#include <sodium.h>

#include "crypto/sodium.h"
#include "crypto/suite.h"

namespace mls::crypto {

static_assert(crypto_scalarmult_curve25519_BYTES == kX25519KeySize);
static_assert(crypto_scalarmult_curve25519_SCALARBYTES == kX25519KeySize);

Result<Bytes> x25519_public_key(BytesView private_key) {
  if (private_key.size() != kX25519KeySize) {
    return fail(Errc::CryptoError, "x25519 private key must be 32 bytes");
  }
  if (!sodium::ready()) return std::unexpected(sodium::unavailable("x25519 private key refused"));
  Bytes out(kX25519KeySize);
  if (crypto_scalarmult_curve25519_base(out.data(), private_key.data()) != 0) {
    return fail(Errc::CryptoError, "x25519 private key refused");
  }
  return out;
}

Result<Secret> x25519(BytesView private_key, BytesView peer_public_key) {
  if (private_key.size() != kX25519KeySize) {
    return fail(Errc::CryptoError, "x25519 private key must be 32 bytes");
  }
  if (peer_public_key.size() != kX25519KeySize) {
    return fail(Errc::CryptoError, "x25519 public key must be 32 bytes");
  }
  if (!sodium::ready()) return std::unexpected(sodium::unavailable("x25519 failed"));
  Secret out(kX25519KeySize);
  // libsodium answers -1 for an all-zero output (and refuses the small-order points that give it
  // before multiplying).
  if (crypto_scalarmult_curve25519(out.data(), private_key.data(), peer_public_key.data()) != 0) {
    return fail(Errc::CryptoError, "x25519 produced the all-zero value");
  }
  return out;
}

}  // namespace mls::crypto
