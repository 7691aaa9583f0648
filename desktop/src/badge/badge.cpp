/*
 * Draws the 32 × 32 unread badge into an RGBA buffer. A disc with a smoothed edge is painted
 * first; then up to two glyphs are painted over it in white, each glyph cell widened into a square
 * block of pixels and the text centred. badge_text chooses the text for a count.
 */
#include "badge/badge.h"

#include <algorithm>
#include <cmath>

namespace vesket::desktop::badge {
namespace {

// 3 × 5 glyphs, one byte per row from the top; bit 2 is the left column.
constexpr std::array<std::array<std::uint8_t, 5>, 11> kGlyphs{{
    {0x07, 0x05, 0x05, 0x05, 0x07},  // 0
    {0x02, 0x06, 0x02, 0x02, 0x07},  // 1
    {0x07, 0x01, 0x07, 0x04, 0x07},  // 2
    {0x07, 0x01, 0x07, 0x01, 0x07},  // 3
    {0x05, 0x05, 0x07, 0x01, 0x01},  // 4
    {0x07, 0x04, 0x07, 0x01, 0x07},  // 5
    {0x07, 0x04, 0x07, 0x05, 0x07},  // 6
    {0x07, 0x01, 0x02, 0x02, 0x02},  // 7
    {0x07, 0x05, 0x07, 0x05, 0x07},  // 8
    {0x07, 0x05, 0x07, 0x01, 0x07},  // 9
    {0x00, 0x02, 0x07, 0x02, 0x00},  // +
}};

// The disc's colour as red, green and blue bytes.
constexpr std::uint8_t kDisc[3] = {0xE5, 0x48, 0x4D};

const std::array<std::uint8_t, 5>* glyph(char c) {
  if (c >= '0' && c <= '9') return &kGlyphs[static_cast<std::size_t>(c - '0')];
  if (c == '+') return &kGlyphs[10];
  return nullptr;
}

// Writes the pixel at byte offset (y * 32 + x) * 4 without a bounds check, so callers keep x and y
// within 0 to 31.
void put(Image& image, int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  const auto at = static_cast<std::size_t>((y * kSize + x) * 4);
  image[at] = r;
  image[at + 1] = g;
  image[at + 2] = b;
  image[at + 3] = a;
}

}  // namespace

std::string badge_text(std::uint32_t count) {
  if (count == 0) return {};
  if (count >= 10) return "9+";
  return std::string(1, static_cast<char>('0' + count));
}

Image draw_badge(std::string_view text) {
  Image image{};
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const float dx = static_cast<float>(x) + 0.5f - 16.0f;
      const float dy = static_cast<float>(y) + 0.5f - 16.0f;
      // Coverage is how far the pixel centre lies inside radius 16 around (16, 16), clamped to
      // 0..1. For example, a centre at distance 15.5 gets 0.5, which becomes alpha 128.
      const float coverage = std::clamp(16.0f - std::sqrt(dx * dx + dy * dy), 0.0f, 1.0f);
      if (coverage > 0.0f) {
        const float alpha = std::clamp(std::round(coverage * 255.0f), 0.0f, 255.0f);
        put(image, x, y, kDisc[0], kDisc[1], kDisc[2], static_cast<std::uint8_t>(alpha));
      }
    }
  }
  // Characters after the second are ignored.
  const int length = static_cast<int>(std::min<std::size_t>(text.size(), 2));
  if (length == 0) return image;
  // Glyphs step four cells (three plus a gap). One glyph at scale 4 is 12 pixels wide, giving x0 =
  // 10 and y0 = 6. Two glyphs at scale 3 are 21 wide, giving x0 = 5 and y0 = 8.
  const int scale = length == 1 ? 4 : 3;
  const int x0 = (kSize - (4 * length - 1) * scale) / 2;
  const int y0 = (kSize - 5 * scale) / 2;
  for (int i = 0; i < length; ++i) {
    const auto* rows = glyph(text[static_cast<std::size_t>(i)]);
    if (rows == nullptr) continue;
    for (int r = 0; r < 5; ++r) {
      for (int c = 0; c < 3; ++c) {
        // Bit 2 - c selects column c counted from the left.
        if (((*rows)[static_cast<std::size_t>(r)] >> (2 - c) & 1) == 0) continue;
        const int left = x0 + 4 * scale * i + scale * c;
        const int top = y0 + scale * r;
        for (int y = top; y < top + scale; ++y) {
          for (int x = left; x < left + scale; ++x) put(image, x, y, 0xFF, 0xFF, 0xFF, 0xFF);
        }
      }
    }
  }
  return image;
}

}  // namespace vesket::desktop::badge
