// The primitives the message benchmarks are made of, to see where their time goes, and Ed25519 and
// X25519 called directly through OpenSSL 3.0 (as the library called them before) and through libsodium
// (as it calls them now), on the same inputs.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <cstdlib>

#include "crypto/aead.h"
#include "mls/crypto/ed25519.h"
#include "crypto/hash.h"
#include "crypto/x25519.h"

namespace {

using namespace mls;

void BM_HkdfExtract(benchmark::State& state) {
  // Fixed-filled inputs make every iteration hash the same bytes, and DoNotOptimize keeps each
  // result live so the call cannot be dropped.
  const Bytes salt(32, 1), ikm(32, 2);
  for (auto _ : state) benchmark::DoNotOptimize(crypto::hkdf_extract(salt, ikm));
}
BENCHMARK(BM_HkdfExtract);

void BM_HkdfExpand(benchmark::State& state) {
  const Bytes prk(32, 1), info(40, 2);
  // The expand step is asked for 32 bytes of output, derived from a 32-byte pseudorandom key and
  // 40 bytes of info.
  for (auto _ : state) benchmark::DoNotOptimize(crypto::hkdf_expand(prk, info, 32));
}
BENCHMARK(BM_HkdfExpand);

void BM_HmacSha256(benchmark::State& state) {
  const Bytes key(32, 1), data(100, 2);
  for (auto _ : state) benchmark::DoNotOptimize(crypto::hmac_sha256(key, data));
}
BENCHMARK(BM_HmacSha256);

void BM_X25519PublicKey(benchmark::State& state) {
  // Only public-key derivation from one fixed 32-byte scalar is timed here.
  const Bytes sk(32, 7);
  for (auto _ : state) benchmark::DoNotOptimize(crypto::x25519_public_key(sk));
}
BENCHMARK(BM_X25519PublicKey);

void BM_X25519(benchmark::State& state) {
  const Bytes sk(32, 7);
  // The peer public key is derived once before timing starts, so the loop times only the
  // shared-secret computation.
  const Bytes pk = *crypto::x25519_public_key(Bytes(32, 9));
  for (auto _ : state) benchmark::DoNotOptimize(crypto::x25519(sk, pk));
}
BENCHMARK(BM_X25519);

void BM_Aes128GcmSeal1KiB(benchmark::State& state) {
  // A 16-byte key gives AES-128, and a 12-byte nonce is the usual GCM nonce size.
  const Bytes key(16, 1), nonce(12, 2), aad(40, 3), pt(1024, 4);
  for (auto _ : state) benchmark::DoNotOptimize(crypto::aead_seal(key, nonce, aad, pt));
}
BENCHMARK(BM_Aes128GcmSeal1KiB);

void BM_Ed25519Sign1KiB(benchmark::State& state) {
  const auto key = *crypto::SigningKey::from_seed(Bytes(32, 5));
  // 1100 bytes rather than 1024, for a 1 KiB payload plus its framing.
  const Bytes msg(1100, 1);
  for (auto _ : state) benchmark::DoNotOptimize(key.sign(msg));
}
BENCHMARK(BM_Ed25519Sign1KiB);

void BM_Ed25519Verify1KiB(benchmark::State& state) {
  const auto key = *crypto::SigningKey::from_seed(Bytes(32, 5));
  const Bytes msg(1100, 1);
  // Signing once outside the loop means the loop verifies a known-good signature and times only
  // verification.
  const Bytes sig = *key.sign(msg);
  for (auto _ : state) benchmark::DoNotOptimize(crypto::ed25519_verify(key.public_key(), msg, sig));
}
BENCHMARK(BM_Ed25519Verify1KiB);

// Ed25519 over a 1 KiB message (an application message with its framing), and over 200 KiB (the
// GroupInfo of a welcome into 1,000 members, whose tree it carries): OpenSSL through EVP, building the
// key and the context on each call as a verifier of many senders does, against libsodium.
struct Ed25519Inputs {
  // Aggregate initialization sets the first byte to 5 and the other 31 to zero.
  unsigned char seed[32] = {5};
  unsigned char public_key[32] = {};
  // libsodium's 64-byte Ed25519 secret key: the seed followed by the public key.
  unsigned char secret_key[64] = {};
  Bytes message;
  unsigned char signature[64] = {};
  // The message is `size` bytes of 0x61, with size taken from the benchmark argument.
  explicit Ed25519Inputs(std::size_t size) : message(size, 0x61) {
    // No libsodium call may run before sodium_init succeeds, so a failure stops the run.
    if (sodium_init() < 0) std::abort();
    crypto_sign_ed25519_seed_keypair(public_key, secret_key, seed);
    // The signature is made once here and shared by the OpenSSL and libsodium verifiers, so both
    // check identical bytes.
    crypto_sign_ed25519_detached(signature, nullptr, message.data(), message.size(), secret_key);
  }
};

void BM_Ed25519VerifyOpenSsl(benchmark::State& state) {
  // range(0) is the Arg value: 1024 or 200 * 1024 = 204800 bytes.
  const Ed25519Inputs in(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, in.public_key, 32);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Ed25519 takes no separate digest, so the digest argument is null and EVP_DigestVerify
    // handles the whole message in one call.
    if (EVP_DigestVerifyInit_ex(ctx, nullptr, nullptr, nullptr, nullptr, key, nullptr) != 1 ||
        EVP_DigestVerify(ctx, in.signature, 64, in.message.data(), in.message.size()) != 1) {
      // A rejected signature aborts the run, so a failing fast path is never timed as a
      // verification.
      std::abort();
    }
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
  }
}
// Wall-clock time in microseconds, the same settings as the other library comparisons, so their
// rows line up.
BENCHMARK(BM_Ed25519VerifyOpenSsl)->Arg(1024)->Arg(200 * 1024)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_Ed25519VerifyLibsodium(benchmark::State& state) {
  const Ed25519Inputs in(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    if (crypto_sign_ed25519_verify_detached(in.signature, in.message.data(), in.message.size(), in.public_key) != 0) {
      std::abort();
    }
  }
}
BENCHMARK(BM_Ed25519VerifyLibsodium)->Arg(1024)->Arg(200 * 1024)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_Ed25519SignOpenSsl(benchmark::State& state) {
  const Ed25519Inputs in(static_cast<std::size_t>(state.range(0)));
  // OpenSSL's raw Ed25519 private key is the 32-byte seed, not libsodium's 64-byte form. Unlike
  // verify, the key is built once before the loop, so only context setup and signing are timed.
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, in.seed, 32);
  unsigned char signature[64];
  for (auto _ : state) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // length goes in as the buffer capacity and comes back as the signature length.
    std::size_t length = sizeof signature;
    if (EVP_DigestSignInit_ex(ctx, nullptr, nullptr, nullptr, nullptr, key, nullptr) != 1 ||
        EVP_DigestSign(ctx, signature, &length, in.message.data(), in.message.size()) != 1) {
      std::abort();
    }
    EVP_MD_CTX_free(ctx);
  }
  EVP_PKEY_free(key);
}
BENCHMARK(BM_Ed25519SignOpenSsl)->Arg(1024)->Arg(200 * 1024)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_Ed25519SignLibsodium(benchmark::State& state) {
  const Ed25519Inputs in(static_cast<std::size_t>(state.range(0)));
  unsigned char signature[64];
  for (auto _ : state) {
    crypto_sign_ed25519_detached(signature, nullptr, in.message.data(), in.message.size(), in.secret_key);
  }
}
BENCHMARK(BM_Ed25519SignLibsodium)->Arg(1024)->Arg(200 * 1024)->UseRealTime()->Unit(benchmark::kMicrosecond);

// X25519 key agreement with raw keys: OpenSSL needs a key object for each side.
void BM_X25519OpenSsl(benchmark::State& state) {
  // Only the first byte is 7 and the rest are zero, so this scalar differs from Bytes(32, 7) in
  // BM_X25519.
  const unsigned char private_key[32] = {7};
  const Bytes peer = *crypto::x25519_public_key(Bytes(32, 9));
  unsigned char out[32];
  for (auto _ : state) {
    // Both key objects and the derive context are built every iteration, and their cost is part of
    // the measured time.
    EVP_PKEY* own = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key, 32);
    EVP_PKEY* other = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer.data(), 32);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, own, nullptr);
    // Capacity in, shared-secret length out.
    std::size_t length = sizeof out;
    if (EVP_PKEY_derive_init(ctx) != 1 || EVP_PKEY_derive_set_peer(ctx, other) != 1 ||
        EVP_PKEY_derive(ctx, out, &length) != 1) {
      std::abort();
    }
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(other);
    EVP_PKEY_free(own);
  }
}
BENCHMARK(BM_X25519OpenSsl)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_X25519Libsodium(benchmark::State& state) {
  const unsigned char private_key[32] = {7};
  const Bytes peer = *crypto::x25519_public_key(Bytes(32, 9));
  unsigned char out[32];
  for (auto _ : state) {
    // libsodium returns nonzero when the result is all zeros, and that check aborts here.
    if (crypto_scalarmult_curve25519(out, private_key, peer.data()) != 0) std::abort();
  }
}
BENCHMARK(BM_X25519Libsodium)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
