#include "mls/crypto/hash.h"

#include <array>

#include <openssl/core_names.h>

#include "crypto/openssl_util.h"
#include "mls/crypto/suite.h"

namespace mls::crypto {
namespace {

// OpenSSL treats a null key pointer as "no key"; an empty key must still point somewhere.
const std::uint8_t kEmpty[1] = {0};

const std::uint8_t* nonnull(BytesView v) { return v.empty() ? kEmpty : v.data(); }

// OSSL_PARAM takes non-const pointers; the KDF only reads them.
void* param_ptr(BytesView v) { return const_cast<std::uint8_t*>(nonnull(v)); }

char kDigestName[] = "SHA256";

// One HKDF run in the given mode; `salt` is only passed for extraction.
Result<Secret> hkdf(int mode, BytesView key, BytesView salt_or_info, std::size_t length,
                    const char* what) {
  const auto& alg = ossl::algorithms();
  if (!alg.ok) {
    return std::unexpected(ossl::openssl_error("hkdf unavailable"));
  }
  ossl::KdfCtxPtr ctx(EVP_KDF_CTX_new(alg.hkdf));
  const char* second =
      mode == EVP_KDF_HKDF_MODE_EXTRACT_ONLY ? OSSL_KDF_PARAM_SALT : OSSL_KDF_PARAM_INFO;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode),
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, kDigestName, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, param_ptr(key), key.size()),
      OSSL_PARAM_construct_octet_string(second, param_ptr(salt_or_info), salt_or_info.size()),
      OSSL_PARAM_construct_end()};
  Secret out(length);
  if (!ctx || EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) {
    return std::unexpected(ossl::openssl_error(what));
  }
  return out;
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
  const auto& alg = ossl::algorithms();
  if (!alg.ok) {
    return std::unexpected(ossl::openssl_error("hmac unavailable"));
  }
  ossl::MacCtxPtr ctx(EVP_MAC_CTX_dup(alg.hmac_template));
  Bytes out(kHashSize);
  std::size_t len = 0;
  if (!ctx || EVP_MAC_init(ctx.get(), nonnull(key), key.size(), nullptr) != 1 ||
      EVP_MAC_update(ctx.get(), nonnull(data), data.size()) != 1 ||
      EVP_MAC_final(ctx.get(), out.data(), &len, out.size()) != 1 || len != kHashSize) {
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
  return hkdf(EVP_KDF_HKDF_MODE_EXTRACT_ONLY, ikm, salt, kHashSize, "hkdf extract failed");
}

Result<Secret> hkdf_expand(BytesView prk, BytesView info, std::size_t length) {
  if (length > 255 * kHashSize) {
    return fail(Errc::CryptoError, "hkdf expand length too large");
  }
  if (length == 0) {
    return Secret{};
  }
  return hkdf(EVP_KDF_HKDF_MODE_EXPAND_ONLY, prk, info, length, "hkdf expand failed");
}

}  // namespace mls::crypto
