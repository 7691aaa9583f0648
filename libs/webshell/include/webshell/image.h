#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "webshell/config.h"
#include "webshell/error.h"

namespace webshell {

// Decodes a PNG image into straight RGBA pixels. Fails (code "image") on
// anything that is not a whole, readable PNG.
[[nodiscard]] std::expected<Icon, Error> decode_png(std::span<const std::uint8_t> png);

}  // namespace webshell
