#include "mls/crypto/hash.h"

#include <array>
#include <initializer_list>

#include <openssl/core_names.h>

#include "crypto/openssl_util.h"
#include "mls/crypto/suite.h"

namespace mls::crypto {
namespace {

// OpenSSL treats a null key pointer as "no key"; an empty key must still point somewhere.
const std::uint8_t kEmpty[1] = {0};

const std::uint8_t* nonnull(BytesView v) { return v.empty() ? kEmpty : v.data(); }

// HMAC-SHA256 over the concatenation of `parts`, written to `out` (kHashSize bytes). The MAC context
// is copied from one made at start-up: OpenSSL's own HKDF looks the digest and HMAC up by name on
// every call, which costs more than the hashing of these short inputs.
bool hmac_into(BytesView key, std::initializer_list<BytesView> parts, std::uint8_t* out) {
  const auto& alg = ossl::algorithms();
  if (!alg.ok) {
    return false;
  }
  ossl::MacCtxPtr ctx(EVP_MAC_CTX_dup(alg.hmac_template));
  if (!ctx || EVP_MAC_init(ctx.get(), nonnull(key), key.size(), nullptr) != 1) {
    return false;
  }
  for (BytesView part : parts) {
    if (!part.empty() && EVP_MAC_update(ctx.get(), part.data(), part.size()) != 1) {
      return false;
    }
  }
  std::size_t len = 0;
  return EVP_MAC_final(ctx.get(), out, &len, kHashSize) == 1 && len == kHashSize;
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
