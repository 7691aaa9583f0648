#include "desktop/base64url.h"

#include <array>
#include <string>

namespace vesket::desktop {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<std::int8_t, 256> make_values() {
  std::array<std::int8_t, 256> values{};
  values.fill(-1);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return values;
}
constexpr auto kValues = make_values();

std::string invalid_symbol(unsigned char c, std::size_t pos) {
  return "Invalid symbol " + std::to_string(static_cast<unsigned>(c)) + ", offset " + std::to_string(pos) + ".";
}

}  // namespace

std::string encode_base64url(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (rest == 2) {
    std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::expected<Bytes, std::string> decode_base64url(std::string_view text) {
  // Where padding could start: "=" is a padding character only in the last group at position 2 or 3.
  // Anywhere else it is an invalid symbol, like any character outside the alphabet. The first problem met
  // from the start of the string decides.
  const std::size_t n = text.size();
  std::size_t data_end = n;
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (kValues[c] >= 0) continue;
    if (c == '=') {
      // Padding may stand only in the final group of four, after at least two data characters, and be
      // followed by nothing but "=".
      std::size_t group_start = i - (i % 4);
      bool in_last_group = group_start + 4 >= n;
      bool after_two = (i % 4) >= 2;
      bool rest_is_padding = text.find_first_not_of('=', i) == std::string_view::npos;
      if (in_last_group && after_two && rest_is_padding) {
        data_end = i;
        break;
      }
    }
    return std::unexpected(invalid_symbol(c, i));
  }
  if (data_end % 4 == 1) return std::unexpected("Invalid input length: " + std::to_string(n));
  if (data_end != n) return std::unexpected(std::string("Invalid padding"));

  Bytes out;
  out.reserve(n / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < n; ++i) {
    acc = (acc << 6) | static_cast<std::uint32_t>(kValues[static_cast<unsigned char>(text[i])]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  if (bits > 0 && acc != 0) {
    unsigned char last = static_cast<unsigned char>(text[n - 1]);
    return std::unexpected("Invalid last symbol " + std::to_string(static_cast<unsigned>(last)) + ", offset " +
                           std::to_string(n - 1) + ".");
  }
  return out;
}

}  // namespace vesket::desktop
