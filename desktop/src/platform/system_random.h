#pragma once
// The operating system's own random source (getrandom on Linux, BCryptGenRandom on Windows).

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace vesket::desktop {

// Fills `bytes` entirely, or answers why the source failed.
[[nodiscard]] std::expected<void, std::string> system_random(std::span<std::uint8_t> bytes);

}  // namespace vesket::desktop
