#pragma once
// Writing the TLS presentation language of RFC 9420 §2.1.
//
// A Writer either appends to its buffer or, made with counting(), only counts bytes. Vectors
// need their length before their content: write_vector writes the content and then puts the
// header of its length in front of it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "mls/bytes.h"
#include "mls/error.h"

namespace mls::codec {

// The largest vector length a §2.1.2 header can carry (2^30 - 1).
inline constexpr std::uint32_t kMaxVectorLength = (1U << 30) - 1;

// Bytes taken by the header of a vector of `length` bytes (1, 2 or 4); 0 when too large.
[[nodiscard]] constexpr std::size_t varint_size(std::uint64_t length) {
  if (length <= 63) return 1;
  if (length <= 16383) return 2;
  if (length <= kMaxVectorLength) return 4;
  return 0;
}

class Writer {
 public:
  Writer() = default;
  [[nodiscard]] static Writer counting() {
    Writer w;
    w.counting_ = true;
    return w;
  }

  void reserve(std::size_t n) {
    if (!counting_) out_.reserve(n);
  }

  // A big-endian unsigned integer of 1, 2, 4 or 8 bytes.
  void write_uint(std::uint64_t value, std::size_t width);
  void write_bytes(BytesView bytes);

  // A §2.1.2 variable-length integer in its minimal form; InvalidVectorLength above 2^30 - 1.
  [[nodiscard]] Result<void> write_varint(std::uint64_t value);

  // A vector: the length header of what `body(Writer&)` writes, then that content.
  template <class Body>
  [[nodiscard]] Result<void> write_vector(Body&& body);

  [[nodiscard]] std::size_t size() const { return counting_ ? counted_ : out_.size(); }
  [[nodiscard]] Bytes take() { return std::move(out_); }

 private:
  Bytes out_;
  std::size_t counted_ = 0;
  bool counting_ = false;
};

template <class Body>
Result<void> Writer::write_vector(Body&& body) {
  if (counting_) {
    const std::size_t start = counted_;
    if (auto r = body(*this); !r) return r;
    const std::size_t length = counted_ - start;
    if (varint_size(length) == 0) return fail(Errc::InvalidVectorLength);
    counted_ += varint_size(length);
    return {};
  }
  // The content is written after a one-byte header, which is widened in place once the content's
  // length is known. (Counting the content first would count every nested vector once more for each
  // vector around it: a commit's update path sits four vectors deep.)
  const std::size_t header = out_.size();
  out_.push_back(0);
  if (auto r = body(*this); !r) return r;
  const std::size_t length = out_.size() - header - 1;
  const std::size_t width = varint_size(length);
  if (width == 0) return fail(Errc::InvalidVectorLength);
  if (width > 1) out_.insert(out_.begin() + static_cast<std::ptrdiff_t>(header + 1), width - 1, std::uint8_t{0});
  const std::uint64_t prefix = width == 1 ? length : width == 2 ? (length | 0x4000U) : (length | 0x80000000U);
  for (std::size_t i = 0; i < width; ++i) {
    out_[header + i] = static_cast<std::uint8_t>(prefix >> (8 * (width - 1 - i)));
  }
  return {};
}

}  // namespace mls::codec
