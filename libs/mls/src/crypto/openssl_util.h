#pragma once
// OpenSSL handles as owning pointers, the one conversion of the OpenSSL error queue into an
// mls::Error, and the algorithm objects fetched once per process.

#include <memory>
#include <string_view>

#include <openssl/evp.h>
#include <openssl/kdf.h>

#include "mls/error.h"

namespace mls::crypto::ossl {

template <auto Fn>
struct Deleter {
  template <typename T>
  void operator()(T* p) const {
    Fn(p);
  }
};

using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX_free>>;

// CryptoError whose detail is `what` followed by the reasons on OpenSSL's error queue, which is
// emptied.
[[nodiscard]] Error openssl_error(std::string_view what);

// Algorithms fetched from the default provider once and kept for the life of the process.
struct Algorithms {
  EVP_MD* sha256 = nullptr;
  EVP_CIPHER* aes128gcm = nullptr;
  bool ok = false;
};

// Null members and ok == false when the provider lacks an algorithm.
[[nodiscard]] const Algorithms& algorithms();

}  // namespace mls::crypto::ossl
