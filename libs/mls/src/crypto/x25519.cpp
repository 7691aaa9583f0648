#include "mls/crypto/x25519.h"

#include "crypto/openssl_util.h"
#include "crypto/pkey.h"
#include "mls/crypto/suite.h"

namespace mls::crypto {

Result<Bytes> x25519_public_key(BytesView private_key) {
  auto key = ossl::x25519_private(private_key);
  if (!key) {
    return std::unexpected(std::move(key.error()));
  }
  return ossl::raw_public_key(key->get(), kX25519KeySize);
}

Result<Secret> x25519(BytesView private_key, BytesView peer_public_key) {
  auto key = ossl::x25519_private(private_key);
  if (!key) {
    return std::unexpected(std::move(key.error()));
  }
  return ossl::x25519_derive(key->get(), peer_public_key);
}

}  // namespace mls::crypto
