// SHA-256 through OpenSSL's one-shot EVP digest; HMAC-SHA256 (and so HKDF) on OpenSSL's SHA-256
// block functions directly. Those are marked deprecated in OpenSSL 3.0 in favour of EVP, but an HMAC
// of the short inputs the key schedule, the secret tree and HPKE feed it takes about a quarter of the
// time there (0.3 µs against 1.2 µs through an EVP_MAC context), and a commit to a thousand members
// runs some ten thousand of them.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "crypto/hash.h"

#include <array>
#include <initializer_list>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include "crypto/openssl_util.h"
#include "crypto/suite.h"

namespace mls::crypto {
namespace {

// OpenSSL treats a null key pointer as "no key"; an empty key must still point somewhere.
const std::uint8_t kEmpty[1] = {0};

const std::uint8_t* nonnull(BytesView v) { return v.empty() ? kEmpty : v.data(); }

constexpr std::size_t kBlockSize = 64;  // SHA-256's block

// HMAC-SHA256 (RFC 2104) over the concatenation of `parts`, written to `out` (kHashSize bytes). The
// padded keys and the hash states hold key material and are wiped before returning.
bool hmac_into(BytesView key, std::initializer_list<BytesView> parts, std::uint8_t* out) {
  std::array<std::uint8_t, kBlockSize> pad{};
  if (key.size() > kBlockSize) {
    SHA256(key.data(), key.size(), pad.data());
  } else if (!key.empty()) {
    std::copy(key.begin(), key.end(), pad.begin());
  }
  for (auto& b : pad) b ^= 0x36;
  SHA256_CTX ctx;
  std::array<std::uint8_t, kHashSize> inner{};
  bool ok = SHA256_Init(&ctx) == 1 && SHA256_Update(&ctx, pad.data(), pad.size()) == 1;
  for (BytesView part : parts) {
    if (ok && !part.empty()) ok = SHA256_Update(&ctx, part.data(), part.size()) == 1;
  }
  ok = ok && SHA256_Final(inner.data(), &ctx) == 1;
  for (auto& b : pad) b ^= 0x36 ^ 0x5c;
  ok = ok && SHA256_Init(&ctx) == 1 && SHA256_Update(&ctx, pad.data(), pad.size()) == 1 &&
       SHA256_Update(&ctx, inner.data(), inner.size()) == 1 && SHA256_Final(out, &ctx) == 1;
  OPENSSL_cleanse(pad.data(), pad.size());
  OPENSSL_cleanse(inner.data(), inner.size());
  OPENSSL_cleanse(&ctx, sizeof ctx);
  return ok;
}

}  // namespace

Result<Bytes> sha256(BytesView data) {
  const auto& alg = ossl::algorithms();
  if (!alg.ok) {
    return std::unexpected(ossl::openssl_error("sha256 unavailable"));
  }
  Bytes out(kHashSize);
  unsigned int len = 0;
  if (EVP_Digest(nonnull(data), data.size(), out.data(), &len, alg.sha256, nullptr) != 1 ||
      len != kHashSize) {
    return std::unexpected(ossl::openssl_error("sha256 failed"));
  }
  return out;
}

Result<Bytes> sha256(std::initializer_list<BytesView> parts) {
  const auto& alg = ossl::algorithms();
  ossl::MdCtxPtr ctx(EVP_MD_CTX_new());
  Bytes out(kHashSize);
  unsigned int len = 0;
  bool ok = alg.ok && ctx && EVP_DigestInit_ex2(ctx.get(), alg.sha256, nullptr) == 1;
  for (BytesView part : parts) {
    if (ok && !part.empty()) ok = EVP_DigestUpdate(ctx.get(), part.data(), part.size()) == 1;
  }
  if (!ok || EVP_DigestFinal_ex(ctx.get(), out.data(), &len) != 1 || len != kHashSize) {
    return std::unexpected(ossl::openssl_error("sha256 failed"));
  }
  return out;
}

Result<Bytes> hmac_sha256(BytesView key, BytesView data) {
  Bytes out(kHashSize);
  if (!hmac_into(key, {data}, out.data())) {
    return std::unexpected(ossl::openssl_error("hmac failed"));
  }
  return out;
}

Result<Secret> hkdf_extract(BytesView salt, BytesView ikm) {
  // RFC 5869: a missing salt is HashLen zero bytes.
  static constexpr std::array<std::uint8_t, kHashSize> kZeroSalt{};
  if (salt.empty()) {
    salt = kZeroSalt;
  }
  // RFC 5869 §2.2: PRK = HMAC-Hash(salt, IKM).
  Secret prk(kHashSize);
  if (!hmac_into(salt, {ikm}, prk.data())) {
    return std::unexpected(ossl::openssl_error("hkdf extract failed"));
  }
  return prk;
}

Result<Secret> hkdf_expand(BytesView prk, BytesView info, std::size_t length) {
  if (length > 255 * kHashSize) {
    return fail(Errc::CryptoError, "hkdf expand length too large");
  }
  if (length == 0) {
    return Secret{};
  }
  // RFC 5869 §2.3: T(i) = HMAC-Hash(PRK, T(i-1) | info | i), the output the first `length` bytes of
  // T(1) | T(2) | ...; the blocks are made in a wiped buffer.
  const std::size_t blocks = (length + kHashSize - 1) / kHashSize;
  Secret t(blocks * kHashSize);
  for (std::size_t i = 0; i < blocks; ++i) {
    const std::uint8_t counter = static_cast<std::uint8_t>(i + 1);
    const BytesView previous = i == 0 ? BytesView{} : BytesView(t.data() + (i - 1) * kHashSize, kHashSize);
    if (!hmac_into(prk, {previous, info, BytesView(&counter, 1)}, t.data() + i * kHashSize)) {
      return std::unexpected(ossl::openssl_error("hkdf expand failed"));
    }
  }
  if (length == t.size()) {
    return t;
  }
  return Secret(BytesView(t.data(), length));
}

}  // namespace mls::crypto
