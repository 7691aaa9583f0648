/*
 * Builds Ed25519 signing key pairs with OpenSSL. `system_random` fills buffers from OpenSSL's
 * private random generator. `generate_signature_key_pair` draws a 32-byte seed from a given source
 * and passes it to `from_private`, which derives the matching public key. Each temporary copy of
 * the seed or private key is wiped with OPENSSL_cleanse, and a pair wipes its own private key when
 * it is destroyed.
 */
#include "core/signer.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace vesket::core {

namespace {
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
}  // namespace

RandomSource system_random() {
  return [](std::span<std::uint8_t> out) {
    // An empty buffer counts as filled, and OpenSSL is not called for it.
    return out.empty() || RAND_priv_bytes(out.data(), static_cast<int>(out.size())) == 1;
  };
}

SignatureKeyPair::SignatureKeyPair(const Key& private_key, const Key& public_key)
    : private_(private_key), public_(public_key) {}

SignatureKeyPair::~SignatureKeyPair() { OPENSSL_cleanse(private_.data(), private_.size()); }

std::expected<SignatureKeyPair, CoreError> SignatureKeyPair::from_private(std::span<const std::uint8_t, 32> seed) {
  std::unique_ptr<EVP_PKEY, PkeyFree> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  Key public_key{};
  std::size_t size = public_key.size();
  // A key OpenSSL could not build, a failed public-key read, or a public key of another length all
  // end here, reported as a storage error.
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), public_key.data(), &size) != 1 || size != public_key.size()) {
    return std::unexpected(CoreError::storage("the signing key could not be derived"));
  }
  Key private_key{};
  std::copy(seed.begin(), seed.end(), private_key.begin());
  SignatureKeyPair pair(private_key, public_key);
  OPENSSL_cleanse(private_key.data(), private_key.size());
  return pair;
}

std::expected<SignatureKeyPair, CoreError> generate_signature_key_pair(const RandomSource& random) {
  SignatureKeyPair::Key seed{};
  if (!random(seed)) {
    return std::unexpected(CoreError::storage("the system random source failed"));
  }
  auto pair = SignatureKeyPair::from_private(seed);
  OPENSSL_cleanse(seed.data(), seed.size());
  return pair;
}

}  // namespace vesket::core
