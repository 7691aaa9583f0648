#include "mls/bytes.h"

#include <array>

namespace mls {
namespace {

// Each character's nibble value, 0xff for a character that is not a hex digit (a group's stored state
// holds its tree as several megabytes of hex, read and written through these).
constexpr std::array<std::uint8_t, 256> kNibbles = [] {
  std::array<std::uint8_t, 256> table{};
  table.fill(0xff);
  for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<std::uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) table[c] = static_cast<std::uint8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) table[c] = static_cast<std::uint8_t>(c - 'A' + 10);
  return table;
}();

}  // namespace

std::string to_hex(BytesView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  char* p = out.data();
  for (std::uint8_t b : bytes) {
    *p++ = kDigits[b >> 4];
    *p++ = kDigits[b & 0xf];
  }
  return out;
}

Result<Bytes> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return fail(Errc::InvalidInput, "odd hex length");
  Bytes out(hex.size() / 2);
  std::uint8_t bad = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::uint8_t hi = kNibbles[static_cast<unsigned char>(hex[2 * i])];
    const std::uint8_t lo = kNibbles[static_cast<unsigned char>(hex[2 * i + 1])];
    bad |= hi | lo;
    out[i] = static_cast<std::uint8_t>(hi << 4 | (lo & 0x0f));
  }
  // Valid nibbles are below 16; 0xff marks a character that is not a hex digit.
  if ((bad & 0xf0) != 0) return fail(Errc::InvalidInput, "not a hex digit");
  return out;
}

}  // namespace mls
