#pragma once
// Signatures in the minisign format: Ed25519 keys with an 8-byte key id, package signatures over the
// package's BLAKE2b-512 digest ("ED", the default) or over the package itself ("Ed", the legacy form),
// and a trusted comment bound to the package signature by a second, global signature.
//
// Public key: an optional line "untrusted comment: …", then base64 of "Ed" ‖ key id (8) ‖ key (32).
// Signature:  "untrusted comment: …"
//             base64 of algorithm ("ED" or "Ed") ‖ key id (8) ‖ signature (64)
//             "trusted comment: " followed by the trusted comment
//             base64 of the global signature (64) over signature ‖ trusted comment

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesket::desktop::update {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = true;  // "ED": the package's BLAKE2b-512 digest is signed
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// Reads a public key: the whole key file, or its base64 line alone.
[[nodiscard]] std::expected<PublicKey, std::string> parse_public_key(std::string_view text);
[[nodiscard]] std::expected<Signature, std::string> parse_signature(std::string_view text);

// Checks both signatures; answers the verified trusted comment.
[[nodiscard]] std::expected<std::string, std::string> verify(const PublicKey& key, const Signature& signature,
                                                             std::span<const std::uint8_t> message);

// Strict standard base64 (RFC 4648 §4, padded to a multiple of 4).
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text);
[[nodiscard]] std::string encode_base64(std::span<const std::uint8_t> bytes);

// BLAKE2b-512 of the message.
[[nodiscard]] std::expected<std::array<std::uint8_t, 64>, std::string> blake2b512(std::span<const std::uint8_t> message);

}  // namespace vesket::desktop::update
