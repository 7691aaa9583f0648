#pragma once
// Byte strings as the library passes them around, and hex text for tests and debug output.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mls/error.h"

namespace mls {

using Bytes = std::vector<std::uint8_t>;
using BytesView = std::span<const std::uint8_t>;

// Lower-case hex, two digits per byte.
[[nodiscard]] std::string to_hex(BytesView bytes);

// Reads hex in either case; an odd length or a non-hex digit is InvalidInput.
[[nodiscard]] Result<Bytes> from_hex(std::string_view hex);

}  // namespace mls
