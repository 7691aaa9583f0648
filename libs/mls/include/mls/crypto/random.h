#pragma once
// Randomness enters the library only through this interface, so that tests can inject fixed
// bytes and reproduce published vectors.

#include <cstddef>
#include <span>

#include "mls/bytes.h"
#include "mls/crypto/secret.h"
#include "mls/error.h"

namespace mls::crypto {

class Random {
 public:
  virtual ~Random() = default;
  // Fills `out` completely or fails.
  [[nodiscard]] virtual Result<void> fill(std::span<std::uint8_t> out) = 0;
};

// The operating system's generator, through OpenSSL's RAND_bytes.
class OsRandom final : public Random {
 public:
  [[nodiscard]] Result<void> fill(std::span<std::uint8_t> out) override;
};

[[nodiscard]] Result<Bytes> random_bytes(Random& rng, std::size_t size);
[[nodiscard]] Result<Secret> random_secret(Random& rng, std::size_t size);

}  // namespace mls::crypto
