// Ed25519 through libsodium: on the message sizes of MLS (application messages, proposals, leaf
// nodes) it signs about twice and verifies about 1.7 times as fast as OpenSSL 3.0's EVP interface,
// which rebuilds its key and context objects on every call (see bench/primitives_bench.cpp).
// Verification refuses what RFC 8032 §5.1.7 refuses (S not below the group order, encodings that
// do not decode) and, beyond it, public keys and R values of small order and non-canonical
// encodings; no honestly made key or signature is either.

#include "mls/crypto/ed25519.h"

#include <sodium.h>

#include "crypto/sodium.h"
#include "crypto/suite.h"

namespace mls::crypto {
namespace {

// An empty message may come as a null view; libsodium is handed a valid pointer either way.
const unsigned char* nonnull(BytesView message) {
  static const unsigned char kEmpty[1] = {0};
  return message.empty() ? kEmpty : message.data();
}

}  // namespace

static_assert(crypto_sign_ed25519_SEEDBYTES == kEd25519SeedSize);
static_assert(crypto_sign_ed25519_PUBLICKEYBYTES == kEd25519PublicKeySize);
static_assert(crypto_sign_ed25519_BYTES == kEd25519SignatureSize);

struct SigningKey::Impl {
  Secret seed;
  // libsodium's secret key: the seed followed by the public key (so signing does not recompute it).
  Secret expanded;
  Bytes public_key;
};

SigningKey::SigningKey(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

Result<SigningKey> SigningKey::from_seed(BytesView seed) {
  if (seed.size() != kEd25519SeedSize) {
    return fail(Errc::CryptoError, "ed25519 private key must be 32 bytes");
  }
  if (!sodium::ready()) return std::unexpected(sodium::unavailable("ed25519 private key refused"));
  Secret expanded(crypto_sign_ed25519_SECRETKEYBYTES);
  Bytes public_key(kEd25519PublicKeySize);
  if (crypto_sign_ed25519_seed_keypair(public_key.data(), expanded.data(), seed.data()) != 0) {
    return fail(Errc::CryptoError, "ed25519 private key refused");
  }
  auto impl = std::make_shared<Impl>(Impl{Secret(seed), std::move(expanded), std::move(public_key)});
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
  Bytes sig(kEd25519SignatureSize);
  if (crypto_sign_ed25519_detached(sig.data(), nullptr, nonnull(message), message.size(), impl_->expanded.data()) != 0) {
    return fail(Errc::CryptoError, "ed25519 signing failed");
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
  if (!sodium::ready()) return std::unexpected(sodium::unavailable("ed25519 verification failed"));
  if (crypto_sign_ed25519_verify_detached(signature.data(), nonnull(message), message.size(), public_key.data()) != 0) {
    return fail(Errc::InvalidSignature, "signature does not verify");
  }
  return {};
}

}  // namespace mls::crypto
