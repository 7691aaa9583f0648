#pragma once
// The unread badge: a red disc with the count in white, drawn pixel by pixel (no font or image library).

#include <array>
#include <cstdint>
#include <string>

namespace vesket::desktop::badge {

inline constexpr int kSize = 32;
using Image = std::array<std::uint8_t, kSize * kSize * 4>;  // straight RGBA, rows top to bottom

// "" for 0, the digit for 1 to 9, "9+" for 10 and more.
[[nodiscard]] std::string badge_text(std::uint32_t count);

// Draws the badge for a text of one or two glyphs from "0123456789+"; other characters draw nothing.
[[nodiscard]] Image draw_badge(std::string_view text);

}  // namespace vesket::desktop::badge
