/*
 * Pins the base64url codec. A table of decode inputs fixes which texts decode and the exact
 * refusal text for each. Round trips fix the unpadded output length. An exhaustive comparison with
 * a bit-by-bit encoder covers every last-byte value for lengths 0 through 7.
 */
#include "desktop/base64url.h"

#include <gtest/gtest.h>

namespace vesket::desktop {
namespace {

TEST(Base64Url, DecodeTable) {
  struct Row {
    const char* name;
    const char* text;
    Bytes bytes;         // when ok
    const char* reason;  // when refused
  };
  // Refusals give the byte value and zero-based offset. Spare bits in the last symbol must be
  // zero, so "AB" is refused while "AA" decodes. A trailing "=" group is a padding error, and "="
  // anywhere else is a symbol error. Lengths of 1 or 5 cannot hold whole bytes.
  const Row rows[] = {
      {"empty", "", {}, nullptr},
      {"one-zero-byte", "AA", {0x00}, nullptr},
      {"url-alphabet", "-_8", {0xFB, 0xFF}, nullptr},
      {"three-bytes", "AQID", {1, 2, 3}, nullptr},
      {"spare-bits", "AB", {}, "Invalid last symbol 66, offset 1."},
      {"spare-bits-pair", "AAB", {}, "Invalid last symbol 66, offset 2."},
      {"spare-bits-after-groups", "AQIDAB", {}, "Invalid last symbol 66, offset 5."},
      {"pair-after-groups", "AQIDAQI", {1, 2, 3, 1, 2}, nullptr},
      {"padding", "AA==", {}, "Invalid padding"},
      {"padding-one", "AAA=", {}, "Invalid padding"},
      {"single-char", "A", {}, "Invalid input length: 1"},
      {"five-chars", "AAAAA", {}, "Invalid input length: 5"},
      {"plus-slash", "AA+/", {}, "Invalid symbol 43, offset 2."},
      {"space", "AA AA", {}, "Invalid symbol 32, offset 2."},
      {"newline", "AAAA\n", {}, "Invalid symbol 10, offset 4."},
      {"equals-inside", "A=AA", {}, "Invalid symbol 61, offset 1."},
      {"equals-then-data", "AA=A", {}, "Invalid symbol 61, offset 2."},
      {"padding-not-last-group", "AA==AAAA", {}, "Invalid symbol 61, offset 2."},
      {"non-ascii", "AA\xc3\xa9", {}, "Invalid symbol 195, offset 2."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto got = decode_base64url(row.text);
    if (row.reason == nullptr) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, row.bytes);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), row.reason);
    }
  }
}

TEST(Base64Url, EncodedLengthsAndRoundTrip) {
  for (std::size_t n : {0u, 1u, 2u, 3u, 16u, 32u, 100u}) {
    Bytes bytes(n);
    // i*37+250 wraps past 255 from i = 1, so both high and low byte values appear.
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 250);
    std::string text = encode_base64url(bytes);
    // Four characters per full group plus one more than the leftover bytes: 32 bytes give 10*4 + 3
    // = 43, and 16 give 5*4 + 2 = 22.
    EXPECT_EQ(text.size(), n / 3 * 4 + (n % 3 == 0 ? 0 : n % 3 + 1)) << n;
    EXPECT_EQ(text.find('='), std::string::npos);
    auto back = decode_base64url(text);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, bytes);
  }
  EXPECT_EQ(encode_base64url(Bytes(32)).size(), 43u);
  EXPECT_EQ(encode_base64url(Bytes(16)).size(), 22u);
  EXPECT_EQ(encode_base64url(Bytes{0xFB, 0xFF}), "-_8");
}

// The codec works on whole groups; a plain six-bits-at-a-time encoder is the reference it must agree with,
// for every byte value at every position of the last, partial group.
TEST(Base64Url, AgreesWithBitByBitReference) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  auto reference = [&](const Bytes& bytes) {
    std::string out;
    // At most 13 unread bits are pending at once, so the six masked bits are always still in acc.
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::uint8_t b : bytes) {
      acc = (acc << 8) | b;
      bits += 8;
      while (bits >= 6) {
        bits -= 6;
        out += alphabet[(acc >> bits) & 63];
      }
    }
    // Leftover bits are shifted up so zero bits fill the final symbol, the same zero-spare-bits
    // rule the decoder enforces.
    if (bits > 0) out += alphabet[(acc << (6 - bits)) & 63];
    return out;
  };
  for (std::size_t n = 0; n <= 7; ++n) {
    for (int value = 0; value < 256; ++value) {
      Bytes bytes(n);
      // Only the last byte takes all 256 values, so every ending of a partial group is tried with
      // every value.
      for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i + 1 == n ? value : value * 7 + i);
      SCOPED_TRACE(testing::Message() << n << " bytes, last " << value);
      const std::string text = encode_base64url(bytes);
      ASSERT_EQ(text, reference(bytes));
      auto back = decode_base64url(text);
      ASSERT_TRUE(back.has_value()) << back.error();
      ASSERT_EQ(*back, bytes);
    }
  }
}

}  // namespace
}  // namespace vesket::desktop
