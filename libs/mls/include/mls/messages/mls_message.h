#pragma once
// The outer message of every MLS exchange (RFC 9420 §6).

#include <array>
#include <variant>

#include "mls/messages/common.h"
#include "mls/messages/content.h"
#include "mls/messages/key_package.h"
#include "mls/messages/welcome.h"

namespace mls::messages {

using MLSMessageContent = std::variant<PublicMessage, PrivateMessage, Welcome, GroupInfo, KeyPackage>;
constexpr std::array<WireFormat, 5> wire_tags(const MLSMessageContent*) {
  return {WireFormat::mls_public_message, WireFormat::mls_private_message, WireFormat::mls_welcome,
          WireFormat::mls_group_info, WireFormat::mls_key_package};
}

// struct {
//     ProtocolVersion version = mls10;
//     WireFormat wire_format;
//     select (MLSMessage.wire_format) {
//         case mls_public_message:
//             PublicMessage public_message;
//         case mls_private_message:
//             PrivateMessage private_message;
//         case mls_welcome:
//             Welcome welcome;
//         case mls_group_info:
//             GroupInfo group_info;
//         case mls_key_package:
//             KeyPackage key_package;
//     };
// } MLSMessage;                                                      RFC 9420 §6
//
// Always MLS 1.0: any other version reads as
// DecodingError("MlsMessage protocol version is not 1.0"); an unknown wire format reads as
// UnknownValue(n).
struct MLSMessage {
  MLSMessageContent content;

  [[nodiscard]] WireFormat wire_format() const {
    return wire_tags(static_cast<const MLSMessageContent*>(nullptr))[content.index()];
  }

  [[nodiscard]] Result<void> write_to(codec::Writer& w) const;
  [[nodiscard]] static Result<MLSMessage> read_from(codec::Reader& r);
  bool operator==(const MLSMessage&) const = default;
};

// One MLSMessage from the whole of `data` (TrailingData when bytes are left).
[[nodiscard]] Result<MLSMessage> decode_mls_message(BytesView data);

}  // namespace mls::messages
