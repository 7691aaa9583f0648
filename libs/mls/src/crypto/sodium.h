#pragma once
// libsodium, which does the suite's Ed25519 signatures and X25519 key agreement: it is set up once
// per process before its first use (sodium_init picks the fastest implementations for the CPU and
// may be called from any thread, any number of times).

#include "mls/error.h"

namespace mls::crypto::sodium {

// False when libsodium could not be set up (then none of its functions may be called).
[[nodiscard]] bool ready();

// CryptoError "`what`: libsodium could not be initialised".
[[nodiscard]] Error unavailable(const char* what);

}  // namespace mls::crypto::sodium
