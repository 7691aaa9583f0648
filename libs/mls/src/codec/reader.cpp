/*
 * Decodes MLS wire data from a byte span, tracking the read position in pos_. read_uint,
 * read_bytes and read_varint check the remaining length first and advance pos_ only on success.
 * read_vector builds on read_varint and read_bytes.
 */
#include "mls/codec/reader.h"

namespace mls::codec {

Result<std::uint64_t> Reader::read_uint(std::size_t width) {
  if (remaining() < width) return fail(Errc::EndOfStream);
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    // Big-endian: bytes 01 02 read with width 2 give 258.
    value = (value << 8) | data_[pos_ + i];
  }
  pos_ += width;
  return value;
}

Result<BytesView> Reader::read_bytes(std::size_t n) {
  if (remaining() < n) return fail(Errc::EndOfStream);
  BytesView out = data_.subspan(pos_, n);
  pos_ += n;
  return out;
}

Result<std::uint32_t> Reader::read_varint() {
  if (empty()) return fail(Errc::EndOfStream);
  const std::uint8_t first = data_[pos_];
  const unsigned prefix = first >> 6;
  // Top bits 11 would select an 8-byte form, which is refused; 00, 01 and 10 select 1, 2 or 4
  // bytes.
  if (prefix == 3) return fail(Errc::InvalidVectorLength);
  const std::size_t length = std::size_t{1} << prefix;
  if (remaining() < length) return fail(Errc::EndOfStream);
  // The first byte's low six bits are the value's top bits. For example, 0x40 0x25 gives 37, which
  // the check below refuses because it fits one byte (below 64).
  std::uint32_t value = first & 0x3f;
  for (std::size_t i = 1; i < length; ++i) {
    value = (value << 8) | data_[pos_ + i];
  }
  // Minimal encoding only: a value that fits the next shorter form is malformed.
  if (prefix >= 1 && value < (std::uint32_t{1} << (8 * (length / 2) - 2))) {
    return fail(Errc::InvalidVectorLength);
  }
  pos_ += length;
  return value;
}

// The returned reader spans only the vector's content; its finish() tells whether that content was
// fully consumed.
Result<Reader> Reader::read_vector() {
  auto length = read_varint();
  if (!length) return std::unexpected(length.error());
  auto content = read_bytes(*length);
  if (!content) return std::unexpected(content.error());
  return Reader(*content);
}

Result<void> Reader::finish() const {
  if (!empty()) return fail(Errc::TrailingData);
  return {};
}

}  // namespace mls::codec
