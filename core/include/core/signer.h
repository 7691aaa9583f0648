#pragma once
// The device's Ed25519 signing key pair (signature scheme ed25519, 0x0807).

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>

#include "core/core_error.h"

namespace vesket::core {

inline constexpr std::uint16_t kEd25519Scheme = 0x0807;

// Fills the buffer with random bytes; false when the source failed.
using RandomSource = std::function<bool(std::span<std::uint8_t>)>;
// The operating system's random source.
[[nodiscard]] RandomSource system_random();

class SignatureKeyPair {
 public:
  using Key = std::array<std::uint8_t, 32>;

  // Derives the public key from a 32-byte private key (the seed).
  [[nodiscard]] static std::expected<SignatureKeyPair, CoreError> from_private(std::span<const std::uint8_t, 32> seed);
  // A key pair from stored halves, taken as they are.
  SignatureKeyPair(const Key& private_key, const Key& public_key);
  SignatureKeyPair(const SignatureKeyPair& other) = default;
  SignatureKeyPair& operator=(const SignatureKeyPair& other) = default;
  ~SignatureKeyPair();

  [[nodiscard]] const Key& private_key() const { return private_; }
  [[nodiscard]] const Key& public_key() const { return public_; }
  [[nodiscard]] std::uint16_t scheme() const { return kEd25519Scheme; }

 private:
  Key private_{};
  Key public_{};
};

// A fresh key pair from 32 bytes of the random source; the temporary seed is wiped.
[[nodiscard]] std::expected<SignatureKeyPair, CoreError> generate_signature_key_pair(const RandomSource& random);

}  // namespace vesket::core
