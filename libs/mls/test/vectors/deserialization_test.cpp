// RFC 9420 test vectors "deserialization": variable-length vector headers.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "mls/bytes.h"
#include "mls/codec/codec.h"

namespace mls::codec {
namespace {

// Each entry must decode to exactly its length, use up the whole header, and re-encode to the same
// bytes, so both reading and writing are checked against the same reference.
TEST(DeserializationVectors, HeadersDecodeToTheirLengthAndBack) {
  std::ifstream in(std::string(VESKET_TESTDATA_DIR) + "/mls/deserialization.json");
  ASSERT_TRUE(in) << "cannot open deserialization.json";
  const auto entries = nlohmann::json::parse(in);
  std::size_t run = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    const auto& entry = entries[i];
    // A malformed hex field throws from value() and ends the test instead of skipping the entry.
    const Bytes header = from_hex(entry.at("vlbytes_header").get<std::string>()).value();
    const auto length = entry.at("length").get<std::uint32_t>();

    Reader r(header);
    auto value = r.read_varint();
    ASSERT_TRUE(value.has_value()) << "vlbytes_header: " << value.error().message();
    EXPECT_EQ(*value, length) << "length";
    // If bytes remain, the varint read stopped before the end of the header, so the length alone
    // must account for every header byte.
    EXPECT_TRUE(r.empty()) << "vlbytes_header has bytes after the header";

    Writer w;
    // The writer must choose the same header width the vector publishes for this length.
    ASSERT_TRUE(w.write_varint(length).has_value());
    EXPECT_EQ(to_hex(w.take()), to_hex(header)) << "vlbytes_header re-encoded";
    ++run;
  }
  // Without this guard, an empty vector file would pass with nothing checked.
  EXPECT_GT(run, 0U);
}

}  // namespace
}  // namespace mls::codec
