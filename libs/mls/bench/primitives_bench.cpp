// The primitives the message benchmarks are made of, to see where their time goes.

#include <benchmark/benchmark.h>

#include "mls/crypto/aead.h"
#include "mls/crypto/ed25519.h"
#include "mls/crypto/hash.h"
#include "mls/crypto/x25519.h"

namespace {

using namespace mls;

void BM_HkdfExtract(benchmark::State& state) {
  const Bytes salt(32, 1), ikm(32, 2);
  for (auto _ : state) benchmark::DoNotOptimize(crypto::hkdf_extract(salt, ikm));
}
BENCHMARK(BM_HkdfExtract);

void BM_HkdfExpand(benchmark::State& state) {
  const Bytes prk(32, 1), info(40, 2);
  for (auto _ : state) benchmark::DoNotOptimize(crypto::hkdf_expand(prk, info, 32));
}
BENCHMARK(BM_HkdfExpand);

void BM_HmacSha256(benchmark::State& state) {
  const Bytes key(32, 1), data(100, 2);
  for (auto _ : state) benchmark::DoNotOptimize(crypto::hmac_sha256(key, data));
}
BENCHMARK(BM_HmacSha256);

void BM_X25519PublicKey(benchmark::State& state) {
  const Bytes sk(32, 7);
  for (auto _ : state) benchmark::DoNotOptimize(crypto::x25519_public_key(sk));
}
BENCHMARK(BM_X25519PublicKey);

void BM_X25519(benchmark::State& state) {
  const Bytes sk(32, 7);
  const Bytes pk = *crypto::x25519_public_key(Bytes(32, 9));
  for (auto _ : state) benchmark::DoNotOptimize(crypto::x25519(sk, pk));
}
BENCHMARK(BM_X25519);

void BM_Aes128GcmSeal1KiB(benchmark::State& state) {
  const Bytes key(16, 1), nonce(12, 2), aad(40, 3), pt(1024, 4);
  for (auto _ : state) benchmark::DoNotOptimize(crypto::aead_seal(key, nonce, aad, pt));
}
BENCHMARK(BM_Aes128GcmSeal1KiB);

void BM_Ed25519Sign1KiB(benchmark::State& state) {
  const auto key = *crypto::SigningKey::from_seed(Bytes(32, 5));
  const Bytes msg(1100, 1);
  for (auto _ : state) benchmark::DoNotOptimize(key.sign(msg));
}
BENCHMARK(BM_Ed25519Sign1KiB);

void BM_Ed25519Verify1KiB(benchmark::State& state) {
  const auto key = *crypto::SigningKey::from_seed(Bytes(32, 5));
  const Bytes msg(1100, 1);
  const Bytes sig = *key.sign(msg);
  for (auto _ : state) benchmark::DoNotOptimize(crypto::ed25519_verify(key.public_key(), msg, sig));
}
BENCHMARK(BM_Ed25519Verify1KiB);

}  // namespace
