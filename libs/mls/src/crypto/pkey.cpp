/*
 * Builds OpenSSL X25519 key objects from raw 32-byte arrays and runs the Diffie-Hellman derivation
 * on them. Each constructor checks the length before OpenSSL sees the bytes and turns an OpenSSL
 * refusal into openssl_error, so the result is either a usable PkeyPtr or an error. x25519_derive
 * builds the peer key through x25519_public, derives into a 32-byte Secret and refuses an all-zero
 * result.
 */
#include "crypto/pkey.h"

#include <array>

#include <openssl/core_names.h>

#include "mls/crypto/suite.h"

namespace mls::crypto::ossl {

Result<PkeyPtr> x25519_private(BytesView private_key) {
  if (private_key.size() != kX25519KeySize) {
    return fail(Errc::CryptoError, "x25519 private key must be 32 bytes");
  }
  PkeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(),
                                           private_key.size()));
  if (!key) {
    return std::unexpected(openssl_error("x25519 private key refused"));
  }
  return key;
}

Result<PkeyPtr> x25519_public(BytesView public_key) {
  if (public_key.size() != kX25519KeySize) {
    return fail(Errc::CryptoError, "x25519 public key must be 32 bytes");
  }
  PkeyPtr key(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, public_key.data(),
                                          public_key.size()));
  if (!key) {
    return std::unexpected(openssl_error("x25519 public key refused"));
  }
  return key;
}

// Loads both halves through EVP_PKEY_fromdata with a KEYPAIR selection, so OpenSSL stores the
// given public key instead of computing it. The public key must therefore belong to the private
// key.
Result<PkeyPtr> x25519_pair(BytesView private_key, BytesView public_key) {
  if (private_key.size() != kX25519KeySize || public_key.size() != kX25519KeySize) {
    return fail(Errc::CryptoError, "x25519 keys must be 32 bytes");
  }
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "X25519", nullptr));
  // OSSL_PARAM takes non-const pointers, hence the const_cast; the array ends with the terminator
  // that OpenSSL scans for.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY,
                                        const_cast<std::uint8_t*>(public_key.data()),
                                        public_key.size()),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PRIV_KEY,
                                        const_cast<std::uint8_t*>(private_key.data()),
                                        private_key.size()),
      OSSL_PARAM_construct_end()};
  EVP_PKEY* raw = nullptr;
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_KEYPAIR, params) != 1) {
    return std::unexpected(openssl_error("x25519 key pair refused"));
  }
  return PkeyPtr(raw);
}

// len is in/out, so a public half of any other length than size fails here instead of giving a
// short or partly filled buffer.
Result<Bytes> raw_public_key(const EVP_PKEY* key, std::size_t size) {
  Bytes out(size);
  std::size_t len = size;
  if (EVP_PKEY_get_raw_public_key(key, out.data(), &len) != 1 || len != size) {
    return std::unexpected(openssl_error("cannot read public key"));
  }
  return out;
}

Result<Secret> x25519_derive(EVP_PKEY* key, BytesView peer_public_key) {
  auto peer = x25519_public(peer_public_key);
  if (!peer) {
    return std::unexpected(std::move(peer.error()));
  }
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  Secret out(kX25519KeySize);
  std::size_t len = out.size();
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_derive_set_peer(ctx.get(), peer->get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), out.data(), &len) != 1 || len != kX25519KeySize) {
    return std::unexpected(openssl_error("x25519 failed"));
  }
  // Compared in constant time so the check's timing says nothing about the shared secret. An
  // all-zero output comes from a small-order peer key.
  static constexpr std::array<std::uint8_t, kX25519KeySize> kZero{};
  if (constant_time_equal(out, kZero)) {
    return fail(Errc::CryptoError, "x25519 produced the all-zero value");
  }
  return out;
}

}  // namespace mls::crypto::ossl
