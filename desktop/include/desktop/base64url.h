#pragma once
// Byte strings cross the command boundary as unpadded URL-safe base64 (RFC 4648 §5). Reading is strict:
// padding, characters outside the alphabet and non-zero spare bits are refused with the decoder's texts.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesket::desktop {

using Bytes = std::vector<std::uint8_t>;

// Encodes 4 characters per 3 bytes, 2 for a final single byte and 3 for a final pair, never "=".
[[nodiscard]] std::string encode_base64url(std::span<const std::uint8_t> bytes);

// Decodes strictly. The error is the reason text: "Invalid symbol {byte}, offset {pos}.",
// "Invalid input length: {len}", "Invalid padding" or "Invalid last symbol {byte}, offset {pos}.".
[[nodiscard]] std::expected<Bytes, std::string> decode_base64url(std::string_view text);

}  // namespace vesket::desktop
