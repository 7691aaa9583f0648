#include "crypto/sodium.h"

#include <sodium.h>

#include <string>

namespace mls::crypto::sodium {

bool ready() {
  // sodium_init answers 0 the first time, 1 when it had already run, -1 on failure.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

Error unavailable(const char* what) {
  return Error{Errc::CryptoError, std::string(what) + ": libsodium could not be initialised"};
}

}  // namespace mls::crypto::sodium
