#pragma once
// Sizes and identifiers of the one cipher suite in operation:
// MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519 (RFC 9420 §17.1, value 0x0001).

#include <cstddef>
#include <cstdint>

namespace mls::crypto {

inline constexpr std::uint16_t kCipherSuite = 0x0001;
inline constexpr std::uint16_t kSignatureScheme = 0x0807;  // ed25519

inline constexpr std::size_t kHashSize = 32;       // SHA-256 output, KDF.Nh
inline constexpr std::size_t kAeadKeySize = 16;    // AES-128-GCM, AEAD.Nk
inline constexpr std::size_t kAeadNonceSize = 12;  // AEAD.Nn
inline constexpr std::size_t kAeadTagSize = 16;
inline constexpr std::size_t kX25519KeySize = 32;  // private and public keys, DH output
inline constexpr std::size_t kEd25519SeedSize = 32;
inline constexpr std::size_t kEd25519PublicKeySize = 32;
inline constexpr std::size_t kEd25519SignatureSize = 64;

}  // namespace mls::crypto
