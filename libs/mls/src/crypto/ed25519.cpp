#include "mls/crypto/ed25519.h"

#include <openssl/err.h>

#include "crypto/openssl_util.h"
#include "crypto/pkey.h"
#include "mls/crypto/suite.h"

namespace mls::crypto {

struct SigningKey::Impl {
  ossl::PkeyPtr key;
  Secret seed;
  Bytes public_key;
};

SigningKey::SigningKey(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

Result<SigningKey> SigningKey::from_seed(BytesView seed) {
  if (seed.size() != kEd25519SeedSize) {
    return fail(Errc::CryptoError, "ed25519 private key must be 32 bytes");
  }
  ossl::PkeyPtr key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  if (!key) {
    return std::unexpected(ossl::openssl_error("ed25519 private key refused"));
  }
  auto pub = ossl::raw_public_key(key.get(), kEd25519PublicKeySize);
  if (!pub) {
    return std::unexpected(std::move(pub.error()));
  }
  auto impl = std::make_shared<Impl>(Impl{std::move(key), Secret(seed), std::move(*pub)});
  return SigningKey(std::move(impl));
}

Result<SigningKey> SigningKey::generate(Random& rng) {
  auto seed = random_secret(rng, kEd25519SeedSize);
  if (!seed) {
    return std::unexpected(std::move(seed.error()));
  }
  return from_seed(*seed);
}

Result<Bytes> SigningKey::sign(BytesView message) const {
  ossl::MdCtxPtr ctx(EVP_MD_CTX_new());
  Bytes sig(kEd25519SignatureSize);
  std::size_t len = sig.size();
  static const std::uint8_t kEmpty[1] = {0};
  const std::uint8_t* msg = message.empty() ? kEmpty : message.data();
  if (!ctx ||
      EVP_DigestSignInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr, impl_->key.get(),
                            nullptr) != 1 ||
      EVP_DigestSign(ctx.get(), sig.data(), &len, msg, message.size()) != 1 ||
      len != kEd25519SignatureSize) {
    return std::unexpected(ossl::openssl_error("ed25519 signing failed"));
  }
  return sig;
}

const Bytes& SigningKey::public_key() const { return impl_->public_key; }

const Secret& SigningKey::seed() const { return impl_->seed; }

Result<void> ed25519_verify(BytesView public_key, BytesView message, BytesView signature) {
  if (public_key.size() != kEd25519PublicKeySize) {
    return fail(Errc::InvalidSignature, "ed25519 public key must be 32 bytes");
  }
  if (signature.size() != kEd25519SignatureSize) {
    return fail(Errc::InvalidSignature, "ed25519 signature must be 64 bytes");
  }
  ossl::PkeyPtr key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(),
                                                public_key.size()));
  ossl::MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!key || !ctx) {
    ERR_clear_error();
    return fail(Errc::InvalidSignature, "ed25519 public key refused");
  }
  static const std::uint8_t kEmpty[1] = {0};
  const std::uint8_t* msg = message.empty() ? kEmpty : message.data();
  if (EVP_DigestVerifyInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr, key.get(),
                              nullptr) != 1 ||
      EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), msg, message.size()) !=
          1) {
    ERR_clear_error();
    return fail(Errc::InvalidSignature, "signature does not verify");
  }
  return {};
}

}  // namespace mls::crypto
