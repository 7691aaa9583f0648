#pragma once
// Byte strings of the messaging core and their text form at the command boundary.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vesket::core {

using Bytes = std::vector<std::uint8_t>;
using BytesView = std::span<const std::uint8_t>;

// URL-safe base64 without padding: the form of every byte string that crosses the command boundary.
[[nodiscard]] std::string base64url(BytesView bytes);

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
[[nodiscard]] bool is_utf8(BytesView bytes);

}  // namespace vesket::core
