#pragma once
// Reading the TLS presentation language of RFC 9420 §2.1 from a byte span.
//
// Every read checks the remaining input first, so a claimed length never causes an allocation
// larger than the input itself.

#include <cstddef>
#include <cstdint>

#include "mls/bytes.h"
#include "mls/error.h"

namespace mls::codec {

class Reader {
 public:
  explicit Reader(BytesView data) : data_(data) {}
  // A reader only borrows its input: reading a temporary would leave it dangling.
  explicit Reader(Bytes&&) = delete;

  [[nodiscard]] std::size_t remaining() const { return data_.size() - pos_; }
  [[nodiscard]] bool empty() const { return remaining() == 0; }

  // A big-endian unsigned integer of 1, 2, 4 or 8 bytes.
  [[nodiscard]] Result<std::uint64_t> read_uint(std::size_t width);

  // The next n bytes (EndOfStream when fewer remain).
  [[nodiscard]] Result<BytesView> read_bytes(std::size_t n);

  // A §2.1.2 variable-length integer: minimal encoding only, prefix 0b11 refused.
  [[nodiscard]] Result<std::uint32_t> read_varint();

  // A vector's length header, then a reader over exactly that many following bytes.
  [[nodiscard]] Result<Reader> read_vector();

  // TrailingData unless everything was read.
  [[nodiscard]] Result<void> finish() const;

 private:
  BytesView data_;
  std::size_t pos_ = 0;
};

}  // namespace mls::codec
