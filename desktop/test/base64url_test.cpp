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
  const Row rows[] = {
      {"empty", "", {}, nullptr},
      {"one-zero-byte", "AA", {0x00}, nullptr},
      {"url-alphabet", "-_8", {0xFB, 0xFF}, nullptr},
      {"three-bytes", "AQID", {1, 2, 3}, nullptr},
      {"spare-bits", "AB", {}, "Invalid last symbol 66, offset 1."},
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
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 250);
    std::string text = encode_base64url(bytes);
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

}  // namespace
}  // namespace vesket::desktop
