// Device identities inside basic credentials, and their JSON form.

#include <string>

#include "core/client.h"
#include "mls/codec/codec.h"

namespace vesket::core {

namespace {

// The identity field of a basic credential: two MLS variable-length vectors.
struct IdentityWire {
  mls::Bytes user_id;
  mls::Bytes device_id;
  static constexpr auto wire = mls::codec::fields(&IdentityWire::user_id, &IdentityWire::device_id);
};

// A continuation byte has 10 as its top two bits, so it lies in 0x80..0xBF: 0xA9 & 0xC0 gives 0x80
// and passes, while 0xC3 & 0xC0 gives 0xC0 and fails.
bool continuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

// Validates UTF-8 and describes the first fault as the standard decoder does: an invalid sequence with
// its length in bytes, or a sequence the input ends inside of.
std::optional<std::string> utf8_fault(BytesView bytes) {
  // i stays on the lead byte of the sequence being checked, and both lambdas capture it by
  // reference, so every message names the index where the faulty sequence starts.
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  auto invalid = [&](std::size_t length) {
    return "invalid utf-8 sequence of " + std::to_string(length) + " bytes from index " + std::to_string(i);
  };
  auto incomplete = [&] { return "incomplete utf-8 byte sequence from index " + std::to_string(i); };
  while (i < n) {
    const std::uint8_t b = bytes[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t width = 0;
    // The lead byte sets the width. 0xC0, 0xC1, 0xF5..0xFF and a stray continuation byte get no
    // width and are refused as one invalid byte.
    if (b >= 0xC2 && b <= 0xDF) width = 2;
    else if (b >= 0xE0 && b <= 0xEF) width = 3;
    else if (b >= 0xF0 && b <= 0xF4) width = 4;
    if (width == 0) return invalid(1);
    // A lead byte that is the last byte of the input is reported as incomplete, not invalid.
    if (i + 1 >= n) return incomplete();
    const std::uint8_t second = bytes[i + 1];
    bool second_ok = continuation(second);
    // These four lead bytes narrow the second byte's range. E0 and F0 refuse overlong forms, ED
    // refuses surrogates and F4 refuses code points above U+10FFFF.
    if (b == 0xE0) second_ok = second >= 0xA0 && second <= 0xBF;
    else if (b == 0xED) second_ok = second >= 0x80 && second <= 0x9F;
    else if (b == 0xF0) second_ok = second >= 0x90 && second <= 0xBF;
    else if (b == 0xF4) second_ok = second >= 0x80 && second <= 0x8F;
    // When the second byte is bad, the lead byte alone is the invalid sequence.
    if (!second_ok) return invalid(1);
    for (std::size_t k = 2; k < width; ++k) {
      if (i + k >= n) return incomplete();
      // k counts the lead byte and the good continuations before the bad one. For E2 82 41, k is
      // 2, giving "invalid utf-8 sequence of 2 bytes". The end-of-input check comes first, so E2
      // 82 at the end is incomplete instead.
      if (!continuation(bytes[i + k])) return invalid(k);
    }
    i += width;
  }
  return std::nullopt;
}

}  // namespace

// Builds the inverse of what member_identity reads, the two strings as two vectors. A codec
// failure comes back as an invalid error carrying the codec's text.
std::expected<Bytes, CoreError> identity_bytes(const DeviceIdentity& identity) {
  IdentityWire value{mls::Bytes(identity.user_id().begin(), identity.user_id().end()),
                     mls::Bytes(identity.device_id().begin(), identity.device_id().end())};
  auto encoded = mls::codec::encode(value);
  if (!encoded) return std::unexpected(CoreError::invalid(encoded.error().message()));
  return std::move(*encoded);
}

// Only basic credentials are read. user_id is checked before device_id, so its UTF-8 fault is the
// one reported. Whatever DeviceIdentity::make returns is passed back unchanged, including its own
// refusals.
std::expected<DeviceIdentity, CoreError> member_identity(const mls::messages::Credential& credential) {
  const auto* basic = std::get_if<mls::messages::BasicCredential>(&credential.content);
  if (basic == nullptr) return std::unexpected(CoreError::invalid("Wrong credential type."));
  auto decoded = mls::codec::decode<IdentityWire>(basic->identity);
  if (!decoded) return std::unexpected(CoreError::invalid(decoded.error().message()));
  if (auto fault = utf8_fault(decoded->user_id)) return std::unexpected(CoreError::invalid(*fault));
  if (auto fault = utf8_fault(decoded->device_id)) return std::unexpected(CoreError::invalid(*fault));
  return DeviceIdentity::make(std::string(decoded->user_id.begin(), decoded->user_id.end()),
                              std::string(decoded->device_id.begin(), decoded->device_id.end()));
}

}  // namespace vesket::core
