/*
 * Turns OpenSSL's per-thread error queue into a single CryptoError. It also fetches the SHA-256
 * and AES-128-GCM algorithm objects once, in a function-local static that every later call reuses
 * until the process exits.
 */
#include "crypto/openssl_util.h"

#include <string>

#include <openssl/core_names.h>
#include <openssl/err.h>

namespace mls::crypto::ossl {

// Drains every queued code, oldest first. With what = "seal" and two codes, the detail reads
// "seal: r1; r2"; with an empty queue it is just "seal".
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
    ok = sha256 != nullptr && aes128gcm != nullptr;
    // Clears errors left by a failed fetch so they do not turn up in the detail of an unrelated,
    // later openssl_error.
    ERR_clear_error();
  }

  ~Owned() {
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
