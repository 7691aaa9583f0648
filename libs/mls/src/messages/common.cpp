/*
 * Holds an HPKE ciphertext, its KEM output and ciphertext kept back to back in one buffer, and
 * encodes it as two length-prefixed byte strings.
 */
#include "mls/messages/common.h"

#include <algorithm>

namespace mls::messages {

// kem_size_ marks where the KEM output ends and the ciphertext begins. Totals up to kInline bytes
// use the inline array, and anything larger goes to heap_.
HPKECiphertext::HPKECiphertext(BytesView kem_output, BytesView ciphertext)
    : size_(static_cast<std::uint32_t>(kem_output.size() + ciphertext.size())),
      kem_size_(static_cast<std::uint32_t>(kem_output.size())) {
  std::uint8_t* out = inline_.data();
  if (size_ > kInline) {
    heap_.resize(size_);
    out = heap_.data();
  }
  std::copy(kem_output.begin(), kem_output.end(), out);
  std::copy(ciphertext.begin(), ciphertext.end(), out + kem_output.size());
}

Result<void> HPKECiphertext::write_to(codec::Writer& w) const {
  if (auto r = w.write_varint(kem_output().size()); !r) return r;
  w.write_bytes(kem_output());
  if (auto r = w.write_varint(ciphertext().size()); !r) return r;
  w.write_bytes(ciphertext());
  return {};
}

Result<HPKECiphertext> HPKECiphertext::read_from(codec::Reader& r) {
  // read_vector limits a sub-reader to one length-prefixed field, and reading all it holds takes
  // exactly that field.
  auto kem = r.read_vector();
  if (!kem) return std::unexpected(kem.error());
  auto kem_bytes = kem->read_bytes(kem->remaining());
  if (!kem_bytes) return std::unexpected(kem_bytes.error());
  auto ct = r.read_vector();
  if (!ct) return std::unexpected(ct.error());
  auto ct_bytes = ct->read_bytes(ct->remaining());
  if (!ct_bytes) return std::unexpected(ct_bytes.error());
  return HPKECiphertext(*kem_bytes, *ct_bytes);
}

bool operator==(const HPKECiphertext& a, const HPKECiphertext& b) {
  // The split point is compared too. For example, a 32-byte KEM output with 16 bytes of ciphertext
  // differs from a 16/32 split even when the 48 bytes match.
  return a.kem_size_ == b.kem_size_ && std::ranges::equal(a.bytes(), b.bytes());
}

}  // namespace mls::messages
