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

// Every byte string of every answer passes through here: the output is sized once and written in place.
std::string encode_base64url(std::span<const std::uint8_t> bytes) {
  const std::size_t whole = bytes.size() / 3;
  const std::size_t rest = bytes.size() % 3;
  std::string out(whole * 4 + (rest == 0 ? 0 : rest + 1), '\0');
  char* o = out.data();
  const std::uint8_t* in = bytes.data();
  for (std::size_t g = 0; g < whole; ++g, in += 3, o += 4) {
    const std::uint32_t v = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = kAlphabet[(v >> 6) & 63];
    o[3] = kAlphabet[v & 63];
  }
  if (rest == 1) {
    o[0] = kAlphabet[in[0] >> 2];
    o[1] = kAlphabet[(in[0] & 3) << 4];
  } else if (rest == 2) {
    const std::uint32_t v = (std::uint32_t{in[0]} << 8) | in[1];
    o[0] = kAlphabet[v >> 10];
    o[1] = kAlphabet[(v >> 4) & 63];
    o[2] = kAlphabet[(v & 15) << 2];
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

  // Every character is in the alphabet now: whole groups of four decode to three bytes each, written in
  // place into an output sized once.
  auto value = [&](std::size_t i) { return static_cast<std::uint32_t>(kValues[static_cast<unsigned char>(text[i])]); };
  const std::size_t whole = n / 4;
  const std::size_t tail = n % 4;  // 0, 2 or 3 characters
  Bytes out(whole * 3 + (tail == 0 ? 0 : tail - 1));
  std::uint8_t* o = out.data();
  for (std::size_t g = 0; g < whole; ++g, o += 3) {
    const std::size_t i = g * 4;
    const std::uint32_t v = (value(i) << 18) | (value(i + 1) << 12) | (value(i + 2) << 6) | value(i + 3);
    o[0] = static_cast<std::uint8_t>(v >> 16);
    o[1] = static_cast<std::uint8_t>(v >> 8);
    o[2] = static_cast<std::uint8_t>(v);
  }
  std::uint32_t spare = 0;  // the low bits of the last character that carry no byte
  if (tail == 2) {
    const std::uint32_t v = (value(n - 2) << 6) | value(n - 1);
    o[0] = static_cast<std::uint8_t>(v >> 4);
    spare = v & 15;
  } else if (tail == 3) {
    const std::uint32_t v = (value(n - 3) << 12) | (value(n - 2) << 6) | value(n - 1);
    o[0] = static_cast<std::uint8_t>(v >> 10);
    o[1] = static_cast<std::uint8_t>(v >> 2);
    spare = v & 3;
  }
  if (spare != 0) {
    unsigned char last = static_cast<unsigned char>(text[n - 1]);
    return std::unexpected("Invalid last symbol " + std::to_string(static_cast<unsigned>(last)) + ", offset " +
                           std::to_string(n - 1) + ".");
  }
  return out;
}

}  // namespace vesket::desktop
