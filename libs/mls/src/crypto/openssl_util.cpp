#include "crypto/openssl_util.h"

#include <string>

#include <openssl/core_names.h>
#include <openssl/err.h>

namespace mls::crypto::ossl {

Error openssl_error(std::string_view what) {
  std::string detail(what);
  bool first = true;
  for (unsigned long code = ERR_get_error(); code != 0; code = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    detail += first ? ": " : "; ";
    detail += buf;
    first = false;
  }
  return Error{Errc::CryptoError, std::move(detail)};
}

namespace {

struct Owned : Algorithms {
  Owned() {
    sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    aes128gcm = EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr);
    hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (sha256 == nullptr || aes128gcm == nullptr || hmac == nullptr) {
      ERR_clear_error();
      return;
    }
    char digest[] = "SHA256";
    hmac_template = EVP_MAC_CTX_new(hmac);
    if (hmac_template != nullptr) {
      OSSL_PARAM params[] = {
          OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
          OSSL_PARAM_construct_end()};
      if (EVP_MAC_CTX_set_params(hmac_template, params) != 1) {
        EVP_MAC_CTX_free(hmac_template);
        hmac_template = nullptr;
      }
    }
    ok = hmac_template != nullptr;
    ERR_clear_error();
  }

  ~Owned() {
    EVP_MAC_CTX_free(hmac_template);
    EVP_MAC_free(hmac);
    EVP_CIPHER_free(aes128gcm);
    EVP_MD_free(sha256);
  }

  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
};

}  // namespace

const Algorithms& algorithms() {
  static const Owned owned;
  return owned;
}

}  // namespace mls::crypto::ossl
