#pragma once
// Secret key material: wiped from memory when destroyed or overwritten, never printed.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "mls/bytes.h"

namespace mls::crypto {

class Secret {
 public:
  Secret() = default;
  // `size` zero bytes.
  explicit Secret(std::size_t size);
  explicit Secret(BytesView bytes);
  // Takes over the buffer; the caller's vector is left empty.
  explicit Secret(Bytes&& bytes) noexcept;

  Secret(const Secret& other);
  Secret& operator=(const Secret& other);
  Secret(Secret&& other) noexcept;
  Secret& operator=(Secret&& other) noexcept;
  ~Secret();

  [[nodiscard]] std::size_t size() const { return bytes_.size(); }
  [[nodiscard]] bool empty() const { return bytes_.empty(); }
  [[nodiscard]] const std::uint8_t* data() const { return bytes_.data(); }
  [[nodiscard]] std::uint8_t* data() { return bytes_.data(); }
  [[nodiscard]] BytesView view() const { return bytes_; }
  [[nodiscard]] std::span<std::uint8_t> mutable_view() { return bytes_; }
  // Secrets are read by the primitives through a view; no copy is made.
  operator BytesView() const { return bytes_; }  // NOLINT(google-explicit-constructor)

  // A plain copy, for serialising into storage or comparing in tests.
  [[nodiscard]] Bytes copy_bytes() const { return bytes_; }

  // Constant-time comparison of contents.
  friend bool operator==(const Secret& a, const Secret& b);

 private:
  void wipe();
  Bytes bytes_;
};

// Serialised forms that hold secrets (the stored JSON of a group, an epoch or a key package) pass
// through ordinary strings and byte vectors on their way to and from storage; these move them into a
// Secret or overwrite them, so that no plain copy is left in freed memory.
// Copies `text` into a Secret, then overwrites and empties `text`.
[[nodiscard]] Secret take_text(std::string& text);
// The text a Secret holds (as written by take_text).
[[nodiscard]] std::string_view text_of(const Secret& secret);
// Overwrites with zeros, then empties.
void wipe(std::string& text);
void wipe(Bytes& bytes);

// Constant-time equality of two byte strings (length is not hidden).
[[nodiscard]] bool constant_time_equal(BytesView a, BytesView b);

}  // namespace mls::crypto
