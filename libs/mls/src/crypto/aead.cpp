/*
 * AES-128-GCM sealing and opening through OpenSSL's EVP cipher interface. init checks the key and
 * nonce sizes and builds a fresh cipher context for one direction, used for a single call. Seal
 * feeds the associated data and plaintext, then appends the tag after the ciphertext. Open takes
 * the tag from the last kAeadTagSize bytes of its input.
 */
#include "crypto/aead.h"

#include <climits>

#include <openssl/core_names.h>
#include <openssl/err.h>

#include "crypto/openssl_util.h"
#include "crypto/suite.h"

namespace mls::crypto {
namespace {

Result<ossl::CipherCtxPtr> init(BytesView key, BytesView nonce, bool encrypt) {
  if (key.size() != kAeadKeySize || nonce.size() != kAeadNonceSize) {
    return fail(Errc::CryptoError, "aead key or nonce of wrong size");
  }
  const auto& alg = ossl::algorithms();
  ossl::CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  // alg.ok is false when the shared algorithm set could not be loaded. That failure is reported
  // like a failed context allocation or init.
  if (!alg.ok || !ctx ||
      EVP_CipherInit_ex2(ctx.get(), alg.aes128gcm, key.data(), nonce.data(), encrypt ? 1 : 0,
                         nullptr) != 1) {
    return std::unexpected(ossl::openssl_error("aead init failed"));
  }
  return ctx;
}

bool update_aad(EVP_CIPHER_CTX* ctx, BytesView aad) {
  int len = 0;
  // With a null output buffer the update only absorbs associated data; empty aad is skipped
  // instead of being passed to OpenSSL.
  return aad.empty() || EVP_CipherUpdate(ctx, nullptr, &len, aad.data(),
                                         static_cast<int>(aad.size())) == 1;
}

// OpenSSL takes lengths as int, so inputs are held 64 bytes below INT_MAX before the casts further
// down.
bool fits_int(BytesView v) { return v.size() <= static_cast<std::size_t>(INT_MAX) - 64; }

}  // namespace

Result<Bytes> aead_seal(BytesView key, BytesView nonce, BytesView aad, BytesView plaintext) {
  if (!fits_int(aad) || !fits_int(plaintext)) {
    return fail(Errc::CryptoError, "aead input too large");
  }
  auto ctx = init(key, nonce, true);
  if (!ctx) {
    return std::unexpected(std::move(ctx.error()));
  }
  // Ciphertext and tag share one buffer: for a 5-byte plaintext, bytes 0–4 hold the ciphertext and
  // bytes 5–20 the 16-byte tag.
  Bytes out(plaintext.size() + kAeadTagSize);
  int len = 0;
  int fin = 0;
  // GCM emits exactly one ciphertext byte per plaintext byte, which the len + fin check enforces
  // before the tag is written right behind them.
  if (!update_aad(ctx->get(), aad) ||
      (!plaintext.empty() && EVP_CipherUpdate(ctx->get(), out.data(), &len, plaintext.data(),
                                              static_cast<int>(plaintext.size())) != 1) ||
      EVP_CipherFinal_ex(ctx->get(), out.data() + len, &fin) != 1 ||
      static_cast<std::size_t>(len + fin) != plaintext.size() ||
      EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kAeadTagSize),
                          out.data() + plaintext.size()) != 1) {
    return std::unexpected(ossl::openssl_error("aead seal failed"));
  }
  return out;
}

Result<Bytes> aead_open(BytesView key, BytesView nonce, BytesView aad, BytesView ciphertext) {
  if (ciphertext.size() < kAeadTagSize) {
    return fail(Errc::CryptoError, "aead ciphertext shorter than its tag");
  }
  if (!fits_int(aad) || !fits_int(ciphertext)) {
    return fail(Errc::CryptoError, "aead input too large");
  }
  auto ctx = init(key, nonce, false);
  if (!ctx) {
    return std::unexpected(std::move(ctx.error()));
  }
  const std::size_t body = ciphertext.size() - kAeadTagSize;
  Bytes out(body);
  int len = 0;
  // The expected tag has to be set before EVP_CipherFinal_ex, because that final call is where GCM
  // compares it.
  if (!update_aad(ctx->get(), aad) ||
      (body != 0 && EVP_CipherUpdate(ctx->get(), out.data(), &len, ciphertext.data(),
                                     static_cast<int>(body)) != 1) ||
      EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kAeadTagSize),
                          const_cast<std::uint8_t*>(ciphertext.data() + body)) != 1) {
    return std::unexpected(ossl::openssl_error("aead open failed"));
  }
  int fin = 0;
  if (EVP_CipherFinal_ex(ctx->get(), out.data() + len, &fin) != 1) {
    // A tag mismatch is an expected outcome for altered input. The error queue is cleared so it
    // leaves no stale OpenSSL errors, and it is reported apart from setup failures.
    ERR_clear_error();
    return fail(Errc::CryptoError, "aead authentication failed");
  }
  return out;
}

}  // namespace mls::crypto
