// The codec on its own: §2.1.2 length headers, the derived encode/decode of a small struct
// family, and the display texts of the failure names.

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "mls/bytes.h"
#include "mls/codec/codec.h"
#include "mls/codec/debug.h"
#include "mls/error.h"

namespace mls::codec::test_types {

// wire_known decides which Colour values decode. Any other byte is refused as UnknownValue with
// the value as its detail, as the unknown-colour row shows for 07.
enum class Colour : std::uint8_t { red = 1, green = 2 };
constexpr bool wire_known(Colour c) { return c == Colour::red || c == Colour::green; }

enum class Shape : std::uint16_t { dot = 1, line = 2 };  // unchecked: any value decodes

struct Dot {
  std::uint32_t x = 0;
  // The wire list gives the encoding order of the struct; here a single uint32.
  static constexpr auto wire = codec::fields(&Dot::x);
};
struct Line {
  Bytes points;
  static constexpr auto wire = codec::fields(&Line::points);
};
using Figure = std::variant<Dot, Line>;
// Tags are matched to the variant's alternatives by position: Dot to dot and Line to line. Since
// Shape is 16 bits, a tag takes two bytes, as the "0002" of the figure part shows.
constexpr std::array<Shape, 2> wire_tags(const Figure*) { return {Shape::dot, Shape::line}; }

struct Sample {
  std::uint8_t a = 0;
  std::uint16_t b = 0;
  std::uint64_t c = 0;
  std::array<std::uint8_t, 2> fixed{};
  Bytes blob;
  std::vector<std::uint16_t> numbers;
  std::optional<Dot> maybe;
  Colour colour = Colour::red;
  Shape shape = Shape::dot;
  Figure figure;
  // The order of these member pointers is the wire order that kSampleParts spells out byte by
  // byte.
  static constexpr auto wire = codec::fields(&Sample::a, &Sample::b, &Sample::c, &Sample::fixed, &Sample::blob,
                                             &Sample::numbers, &Sample::maybe, &Sample::colour, &Sample::shape,
                                             &Sample::figure);
};

using codec::operator==;

}  // namespace mls::codec::test_types

namespace mls::codec {
namespace {

using test_types::Sample;

// Test-only helper for literal hex; it assumes the text is valid and takes the value directly.
Bytes hex(std::string_view text) { return from_hex(text).value(); }

// A vector header for `length`, followed by as many bytes, so that only the header is judged.
Bytes with_content(std::string_view header, std::size_t length) {
  Bytes out = hex(header);
  // Fills the content with 0xab so the body is never short, leaving the header as the only thing
  // under test.
  out.resize(out.size() + length, 0xab);
  return out;
}

// Each row sits at or next to a size boundary. One byte covers 0 to 63, two bytes with prefix 01
// cover 64 to 16383, and four bytes with prefix 10 cover the rest. For example 15293 is 0x3bbd,
// which becomes 0x7bbd once the 01 prefix is set.
TEST(Varint, HeadersRoundTripAtTheBoundaries) {
  struct Row {
    std::uint32_t length;
    const char* header;
  };
  const Row rows[] = {{0, "00"},          {37, "25"},          {63, "3f"},          {64, "4040"},
                      {15293, "7bbd"},    {16383, "7fff"},     {16384, "80004000"}, {494878333, "9d7f3e7d"},
                      {kMaxVectorLength, "bfffffff"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.header);
    Writer w;
    ASSERT_TRUE(w.write_varint(row.length).has_value());
    EXPECT_EQ(to_hex(w.take()), row.header);
    const Bytes header = hex(row.header);
    Reader r(header);
    auto value = r.read_varint();
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, row.length);
    // The reader must consume exactly the header, with no bytes left over.
    EXPECT_TRUE(r.empty());
  }
}

TEST(Varint, MalformedHeadersAreRefused) {
  struct Row {
    const char* name;
    Bytes input;
    Errc want;
  };
  // Non-minimal headers, such as 63 or 0 in two bytes and 64 or 16383 in four, are refused, as is
  // the 11 prefix. Running out of bytes is a different failure, EndOfStream.
  const Row rows[] = {
      {"prefix-11", with_content("c0", 0), Errc::InvalidVectorLength},
      {"prefix-11-max", with_content("ffffffffffffffff", 0), Errc::InvalidVectorLength},
      {"two-bytes-for-63", with_content("403f", 63), Errc::InvalidVectorLength},
      {"two-bytes-for-0", with_content("4000", 0), Errc::InvalidVectorLength},
      {"four-bytes-for-64", with_content("80000040", 64), Errc::InvalidVectorLength},
      {"four-bytes-for-16383", with_content("80003fff", 16383), Errc::InvalidVectorLength},
      {"empty", {}, Errc::EndOfStream},
      {"truncated-two-byte", hex("40"), Errc::EndOfStream},
      {"truncated-four-byte", hex("800040"), Errc::EndOfStream},
      {"content-shorter-than-header", with_content("05", 4), Errc::EndOfStream},
      // A hostile header claiming ~1 GiB over a few bytes fails before anything is allocated.
      {"huge-claim", with_content("bfffffff", 3), Errc::EndOfStream},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto blob = decode<Bytes>(row.input);
    ASSERT_FALSE(blob.has_value());
    EXPECT_EQ(blob.error().code, row.want);
  }
}

TEST(Varint, TooLongVectorCannotBeWritten) {
  Writer w;
  // One past kMaxVectorLength, the largest value the four-byte form can carry.
  auto r = w.write_varint(std::uint64_t{kMaxVectorLength} + 1);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, Errc::InvalidVectorLength);
}

// Every field gets a distinct value so a misplaced byte shows. Shape 9 has no named enumerator,
// which exercises the unchecked enum.
Sample sample() {
  Sample s;
  s.a = 0x01;
  s.b = 0x0203;
  s.c = 0x0405060708090a0b;
  s.fixed = {0xc0, 0xc1};
  s.blob = {0xaa, 0xbb};
  s.numbers = {1, 0xffff};
  s.maybe = test_types::Dot{7};
  s.colour = test_types::Colour::green;
  s.shape = test_types::Shape{9};
  s.figure = test_types::Line{{0x10}};
  return s;
}

// The bytes of sample(), field by field, written out by hand from the presentation language.
const std::vector<std::string> kSampleParts = {
    "01",                // a
    "0203",              // b
    "0405060708090a0b",  // c
    "c0c1",              // fixed
    "02aabb",            // blob<V>
    "040001ffff",        // numbers<V>: 4 bytes
    "0100000007",        // optional<Dot>: present, x
    "02",                // colour
    "0009",              // shape (unchecked)
    "00020110",          // figure: tag line, points<V>
};

// The sample's hex with field `index` replaced by `replacement`.
std::string sample_hex(std::size_t index = 99, const std::string& replacement = "") {
  // The default index 99 is past every part, so nothing is replaced and the full good hex comes
  // back.
  std::string out;
  for (std::size_t i = 0; i < kSampleParts.size(); ++i) out += i == index ? replacement : kSampleParts[i];
  return out;
}

TEST(DerivedCodec, EncodesFieldsInOrderAndDecodesBack) {
  auto bytes = encode(sample());
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(to_hex(*bytes), sample_hex());
  // encoded_size must agree with the length actually written.
  EXPECT_EQ(encoded_size(sample()).value(), bytes->size());
  auto back = decode<Sample>(*bytes);
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(*back == sample());
  // Equality is field by field, so one extra element in `numbers` is enough to make the values
  // differ.
  Sample other = sample();
  other.numbers.push_back(3);
  EXPECT_FALSE(*back == other);
}

// Numbers print in decimal and byte arrays and blobs as 0x hex. Vectors appear in brackets, the
// present optional as its braced content, and the variant as its tag (2 for line) before its
// content.
TEST(DerivedCodec, DebugTextFollowsTheFieldList) {
  EXPECT_EQ(debug_string(sample()),
            "{1, 515, 289644378304612875, 0xc0c1, 0xaabb, [1, 65535], {7}, 2, 9, 2:{0x10}}");
}

TEST(DerivedCodec, RefusesBrokenInputWithTheRightName) {
  const std::string good = sample_hex();
  struct Row {
    const char* name;
    std::string input;
    Error want;
  };
  // Each row breaks exactly one thing in otherwise good input. The whole Error is compared, detail
  // text included, so the rows with an empty detail expect none.
  const Row rows[] = {
      {"trailing-byte", good + "00", Error{Errc::TrailingData, ""}},
      {"truncated", good.substr(0, good.size() - 2), Error{Errc::EndOfStream, ""}},
      {"empty", "", Error{Errc::EndOfStream, ""}},
      {"optional-flag-2", sample_hex(6, "0200000007"),
       Error{Errc::DecodingError, "optional presence byte is neither 0 nor 1"}},
      {"unknown-colour", sample_hex(7, "07"), Error{Errc::UnknownValue, "7"}},
      {"unknown-variant-tag", sample_hex(9, "00030110"), Error{Errc::UnknownValue, "3"}},
      // numbers<V> claims 3 bytes: the second uint16 runs past the vector's end.
      {"element-past-vector-end", sample_hex(5, "030001ff"), Error{Errc::EndOfStream, ""}},
      {"non-minimal-inner-length", sample_hex(4, "4002aabb"), Error{Errc::InvalidVectorLength, ""}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto decoded = decode<Sample>(hex(row.input));
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), row.want);
  }
}

// The message depends on the code. Some codes show only their name, dropping any detail
// (InvalidInput, LibraryError). UnknownValue adds its detail bare in parentheses. Others quote the
// detail with quotes and backslashes escaped. InvalidSignature has a fixed text, and ProtocolError
// shows its detail alone.
TEST(ErrorText, CodecFailuresDisplayAsTheirNames) {
  struct Row {
    Error error;
    const char* want;
  };
  const Row rows[] = {
      {{Errc::EndOfStream, ""}, "EndOfStream"},
      {{Errc::TrailingData, ""}, "TrailingData"},
      {{Errc::InvalidVectorLength, ""}, "InvalidVectorLength"},
      {{Errc::UnknownValue, "5"}, "UnknownValue(5)"},
      {{Errc::DecodingError, "MlsMessage protocol version is not 1.0"},
       "DecodingError(\"MlsMessage protocol version is not 1.0\")"},
      {{Errc::DecodingError, "a \"quoted\" \\ text"}, "DecodingError(\"a \\\"quoted\\\" \\\\ text\")"},
      {{Errc::InvalidInput, "odd hex length"}, "InvalidInput"},
      {{Errc::EncodingError, "no tag"}, "EncodingError(\"no tag\")"},
      {{Errc::InvalidWriteLength, "wrote 3 bytes, expected 4"}, "InvalidWriteLength(\"wrote 3 bytes, expected 4\")"},
      {{Errc::LibraryError, "x"}, "LibraryError"},
      {{Errc::InvalidSignature, ""}, "invalid signature"},
      {{Errc::ProtocolError, "proposal list has two removes of one leaf"}, "proposal list has two removes of one leaf"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.error.message(), row.want);
  }
}

TEST(Hex, RoundTripsAndRefusesBadText) {
  // Output is always lower case, while upper-case input is accepted. Odd length, non-hex
  // characters, non-ASCII bytes and spaces are all refused as InvalidInput.
  EXPECT_EQ(to_hex(hex("00ffA0")), "00ffa0");
  EXPECT_EQ(from_hex("abc").error().code, Errc::InvalidInput);
  for (const char* bad : {"zz", "0g", "g0", "a\xc3", "0 "}) EXPECT_EQ(from_hex(bad).error().code, Errc::InvalidInput) << bad;
}

}  // namespace
}  // namespace mls::codec
