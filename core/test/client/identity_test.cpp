/*
 * Tests the identity encoding. `identity_bytes` writes the user and device ids as two
 * length-prefixed vectors, and `member_identity` reads a basic credential back. Malformed fields
 * are refused, and each refusal carries the decoder's own error text.
 */
#include <gtest/gtest.h>

#include "core/client.h"
#include "support/devices.h"

namespace vesket::core {
namespace {

using test::identity;

mls::messages::Credential basic(Bytes identity_field) {
  return mls::messages::Credential{mls::messages::BasicCredential{std::move(identity_field)}};
}

TEST(IdentityBytes, TwoVectorsWithMinimalPrefixes) {
  // Length 2 then "u1", then length 1 then "d": a length under 64 takes a single prefix byte.
  EXPECT_EQ(identity_bytes(identity("u1", "d")).value(), (Bytes{0x02, 0x75, 0x31, 0x01, 0x64}));
  auto short_user = identity_bytes(identity(std::string(63, 'a'), "d")).value();
  EXPECT_EQ(short_user[0], 0x3F);
  // A length of 64 no longer fits one byte, so the two-byte form is used: it starts with 0x40 and
  // holds 64 in its low bits, which gives 0x40 0x40.
  auto long_user = identity_bytes(identity(std::string(64, 'a'), "d")).value();
  EXPECT_EQ(long_user[0], 0x40);
  EXPECT_EQ(long_user[1], 0x40);
  // Read back, each is the identity it was made from.
  for (const auto& id : {identity("u1", "d"), identity(std::string(64, 'a'), "d"), identity("ü", "🙂")}) {
    EXPECT_EQ(member_identity(basic(identity_bytes(id).value())).value(), id);
  }
}

TEST(MemberIdentity, RefusalsCarryTheDecoderTexts) {
  // A prefix starting with 0x80 is the four-byte form; here it holds 64, which the two-byte form
  // could carry, so the length is not minimal.
  Bytes long_prefix = {0x80, 0x00, 0x00, 0x40};
  long_prefix.insert(long_prefix.end(), 64, 'a');
  long_prefix.insert(long_prefix.end(), {0x01, 0x64});
  struct Case {
    const char* name;
    Bytes field;
    std::string message;
  } cases[] = {
      {"non-minimal length", long_prefix, "invalid input: InvalidVectorLength"},
      {"extra byte", {0x02, 0x75, 0x31, 0x01, 0x64, 0x00}, "invalid input: TrailingData"},
      {"cut short", {0x02, 0x75, 0x31, 0x02, 0x64}, "invalid input: EndOfStream"},
      {"empty device id", {0x02, 0x75, 0x31, 0x00}, "invalid input: user and device ids must not be empty"},
      {"empty user id", {0x00, 0x01, 0x64}, "invalid input: user and device ids must not be empty"},
      {"bad continuation", {0x02, 0xC3, 0x28, 0x01, 0x64},
       "invalid input: invalid utf-8 sequence of 1 bytes from index 0"},
      {"bad third byte", {0x03, 0x61, 0xE2, 0x82, 0x01, 0x64}, "invalid input: incomplete utf-8 byte sequence from index 1"},
      {"three-byte stop", {0x04, 0x61, 0xE2, 0x82, 0x41, 0x01, 0x64},
       "invalid input: invalid utf-8 sequence of 2 bytes from index 1"},
      {"lone continuation", {0x01, 0x64, 0x01, 0x80}, "invalid input: invalid utf-8 sequence of 1 bytes from index 0"},
  };
  // Every field must be refused, and its error text must match exactly.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = member_identity(basic(c.field));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), c.message);
  }
  // A credential of a type other than basic is refused.
  mls::messages::Credential x509{mls::messages::X509Credential{}};
  EXPECT_EQ(member_identity(x509).error().message(), "invalid input: Wrong credential type.");
}

}  // namespace
}  // namespace vesket::core
