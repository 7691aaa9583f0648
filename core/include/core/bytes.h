#pragma once
// Byte strings of the messaging core and checks on the texts they hold.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesket::core {

using Bytes = std::vector<std::uint8_t>;
using BytesView = std::span<const std::uint8_t>;

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
[[nodiscard]] bool is_utf8(BytesView bytes);

// How much of an outside value an error text quotes: the text itself when it is at most `max` bytes, else
// its first bytes (never cutting a UTF-8 sequence in two) followed by "...".
inline constexpr std::size_t kQuotedPrefixBytes = 128;
[[nodiscard]] std::string text_prefix(std::string_view text, std::size_t max = kQuotedPrefixBytes);

}  // namespace vesket::core
