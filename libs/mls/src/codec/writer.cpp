/*
 * Encodes big-endian integers, raw bytes and MLS variable-length integers into out_. While
 * counting_ is set, it only adds their sizes to counted_, which gives an encoding's length without
 * building it.
 */
#include "mls/codec/writer.h"

namespace mls::codec {

void Writer::write_uint(std::uint64_t value, std::size_t width) {
  if (counting_) {
    counted_ += width;
    return;
  }
  for (std::size_t i = width; i > 0; --i) {
    out_.push_back(static_cast<std::uint8_t>(value >> (8 * (i - 1))));
  }
}

void Writer::write_bytes(BytesView bytes) {
  if (counting_) {
    counted_ += bytes.size();
    return;
  }
  out_.insert(out_.end(), bytes.begin(), bytes.end());
}

Result<void> Writer::write_varint(std::uint64_t value) {
  // For example, 300 takes two bytes: 0x4000 | 300 = 0x412C, written as 41 2C. Any size other than
  // 1, 2 or 4 fails.
  switch (varint_size(value)) {
    case 1:
      write_uint(value, 1);
      return {};
    case 2:
      write_uint(value | 0x4000U, 2);
      return {};
    case 4:
      write_uint(value | 0x80000000U, 4);
      return {};
    default:
      return fail(Errc::InvalidVectorLength);
  }
}

}  // namespace mls::codec
