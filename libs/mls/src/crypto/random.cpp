/*
 * Fills buffers from OpenSSL's RAND_bytes through OsRandom. It also wraps any Random source into
 * helpers that return a fresh Bytes or Secret of the requested size, or the source's error.
 */
#include "mls/crypto/random.h"

#include <climits>

#include <openssl/rand.h>

#include "crypto/openssl_util.h"

namespace mls::crypto {

Result<void> OsRandom::fill(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // RAND_bytes takes an int count, so a large request goes in pieces of at most INT_MAX bytes.
    // An empty span makes no call and succeeds.
    const std::size_t chunk = std::min<std::size_t>(out.size() - done, INT_MAX);
    if (RAND_bytes(out.data() + done, static_cast<int>(chunk)) != 1) {
      return std::unexpected(ossl::openssl_error("random generator failed"));
    }
    done += chunk;
  }
  return {};
}

Result<Bytes> random_bytes(Random& rng, std::size_t size) {
  Bytes out(size);
  if (auto r = rng.fill(out); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return out;
}

Result<Secret> random_secret(Random& rng, std::size_t size) {
  Secret out(size);
  if (auto r = rng.fill(out.mutable_view()); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return out;
}

}  // namespace mls::crypto
