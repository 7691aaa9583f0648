/*
 * Encodes and decodes the top-level message envelope: a 2-byte protocol version followed by the
 * content.
 */
#include "mls/messages/mls_message.h"

namespace mls::messages {

Result<void> MLSMessage::write_to(codec::Writer& w) const {
  // The version is not taken from the object, so every encoding is written as 1.0.
  if (auto r = codec::write(w, ProtocolVersion::mls10); !r) return r;
  return codec::write(w, content);
}

Result<MLSMessage> MLSMessage::read_from(codec::Reader& r) {
  auto version = r.read_uint(2);
  if (!version) return std::unexpected(version.error());
  // Any other version is rejected before any content bytes are read.
  if (*version != static_cast<std::uint64_t>(ProtocolVersion::mls10)) {
    return decoding_error("MlsMessage protocol version is not 1.0");
  }
  MLSMessage out;
  if (auto e = codec::read(r, out.content); !e) return std::unexpected(e.error());
  return out;
}

Result<MLSMessage> decode_mls_message(BytesView data) { return codec::decode<MLSMessage>(data); }

}  // namespace mls::messages
