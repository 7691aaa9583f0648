#pragma once
// Message framing: senders, framed content, its authentication data, public and private
// messages and the structures their cryptography runs over (RFC 9420 §6, §8.2).
//
// Three structures depend on context that is not in their own bytes, and have hand-written
// codecs: FramedContentAuthData (its confirmation tag exists only for commits), PublicMessage
// (its membership tag exists only for member senders) and PrivateMessageContent (its content
// type is in the enclosing PrivateMessage; its padding runs to the end of the plaintext).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>

#include "mls/messages/common.h"
#include "mls/messages/group_context.h"
#include "mls/messages/proposal.h"

namespace mls::messages {

// enum {
//     reserved(0),
//     member(1),
//     external(2),
//     new_member_proposal(3),
//     new_member_commit(4),
//     (255)
// } SenderType;                                                      RFC 9420 §6
enum class SenderType : std::uint8_t {
  reserved = 0,
  member = 1,
  external = 2,
  new_member_proposal = 3,
  new_member_commit = 4,
};

// The sender-dependent part of a Sender.
struct MemberSender {
  std::uint32_t leaf_index = 0;
  static constexpr auto wire = codec::fields(&MemberSender::leaf_index);
};
struct ExternalSenderIndex {
  std::uint32_t sender_index = 0;
  static constexpr auto wire = codec::fields(&ExternalSenderIndex::sender_index);
};
struct NewMemberProposalSender {
  static constexpr auto wire = codec::fields();
};
struct NewMemberCommitSender {
  static constexpr auto wire = codec::fields();
};

using SenderContent = std::variant<MemberSender, ExternalSenderIndex, NewMemberProposalSender, NewMemberCommitSender>;
constexpr std::array<SenderType, 4> wire_tags(const SenderContent*) {
  return {SenderType::member, SenderType::external, SenderType::new_member_proposal, SenderType::new_member_commit};
}

// struct {
//     SenderType sender_type;
//     select (Sender.sender_type) {
//         case member:
//             uint32 leaf_index;
//         case external:
//             uint32 sender_index;
//         case new_member_commit:
//         case new_member_proposal:
//             struct{};
//     };
// } Sender;                                                          RFC 9420 §6
struct Sender {
  SenderContent content;
  static constexpr auto wire = codec::fields(&Sender::content);

  [[nodiscard]] SenderType sender_type() const {
    return wire_tags(static_cast<const SenderContent*>(nullptr))[content.index()];
  }
};

// enum {
//     reserved(0),
//     application(1),
//     proposal(2),
//     commit(3),
//     (255)
// } ContentType;                                                     RFC 9420 §6
//
// A closed list: any other value is UnknownValue(n) wherever a ContentType is read.
enum class ContentType : std::uint8_t { reserved = 0, application = 1, proposal = 2, commit = 3 };
constexpr bool wire_known(ContentType type) {
  return type == ContentType::application || type == ContentType::proposal || type == ContentType::commit;
}

// case application: opaque application_data<V>;
struct ApplicationData {
  Bytes application_data;
  static constexpr auto wire = codec::fields(&ApplicationData::application_data);
};

using FramedContentBody = std::variant<ApplicationData, Proposal, Commit>;
constexpr std::array<ContentType, 3> wire_tags(const FramedContentBody*) {
  return {ContentType::application, ContentType::proposal, ContentType::commit};
}
[[nodiscard]] inline ContentType content_type_of(const FramedContentBody& body) {
  return wire_tags(static_cast<const FramedContentBody*>(nullptr))[body.index()];
}

// struct {
//     opaque group_id<V>;
//     uint64 epoch;
//     Sender sender;
//     opaque authenticated_data<V>;
//
//     ContentType content_type;
//     select (FramedContent.content_type) {
//         case application:
//           opaque application_data<V>;
//         case proposal:
//           Proposal proposal;
//         case commit:
//           Commit commit;
//     };
// } FramedContent;                                                   RFC 9420 §6
struct FramedContent {
  Bytes group_id;
  std::uint64_t epoch = 0;
  Sender sender;
  Bytes authenticated_data;
  FramedContentBody content;
  static constexpr auto wire = codec::fields(&FramedContent::group_id, &FramedContent::epoch, &FramedContent::sender,
                                             &FramedContent::authenticated_data, &FramedContent::content);

  [[nodiscard]] ContentType content_type() const { return content_type_of(content); }
};

// struct {
//     /* SignWithLabel(., "FramedContentTBS", FramedContentTBS) */
//     opaque signature<V>;
//     select (FramedContent.content_type) {
//         case commit:
//             /*
//               MAC(confirmation_key,
//                   GroupContext.confirmed_transcript_hash)
//             */
//             MAC confirmation_tag;
//         case application:
//         case proposal:
//             struct{};
//     };
// } FramedContentAuthData;                                           RFC 9420 §6.1
//
// confirmation_tag is present exactly when the content is a commit; writing anything else is an
// EncodingError.
struct FramedContentAuthData {
  Bytes signature;
  std::optional<MAC> confirmation_tag;
  bool operator==(const FramedContentAuthData&) const = default;
};

[[nodiscard]] Result<void> write_auth(codec::Writer& w, const FramedContentAuthData& auth, ContentType type);
[[nodiscard]] Result<FramedContentAuthData> read_auth(codec::Reader& r, ContentType type);

// struct {
//     ProtocolVersion version = mls10;
//     WireFormat wire_format;
//     FramedContent content;
//     select (FramedContentTBS.content.sender.sender_type) {
//         case member:
//         case new_member_commit:
//             GroupContext context;
//         case external:
//         case new_member_proposal:
//             struct{};
//     };
// } FramedContentTBS;                                                RFC 9420 §6.1
//
// The bytes a framed content's signature covers. `context` must be given exactly for member and
// new_member_commit senders (EncodingError otherwise).
[[nodiscard]] Result<Bytes> framed_content_tbs(WireFormat wire_format, const FramedContent& content,
                                               const GroupContext* context);

// struct {
//     WireFormat wire_format;
//     FramedContent content;
//     FramedContentAuthData auth;
// } AuthenticatedContent;                                            RFC 9420 §6
struct AuthenticatedContent {
  WireFormat wire_format = WireFormat::reserved;
  FramedContent content;
  FramedContentAuthData auth;

  [[nodiscard]] Result<void> write_to(codec::Writer& w) const;
  [[nodiscard]] static Result<AuthenticatedContent> read_from(codec::Reader& r);
  bool operator==(const AuthenticatedContent&) const = default;
};

// struct {
//   FramedContentTBS content_tbs;
//   FramedContentAuthData auth;
// } AuthenticatedContentTBM;                                         RFC 9420 §6.2
//
// The bytes a member's membership tag covers.
[[nodiscard]] Result<Bytes> authenticated_content_tbm(const FramedContent& content, const FramedContentAuthData& auth,
                                                      const GroupContext& context);

// struct {
//     FramedContent content;
//     FramedContentAuthData auth;
//     select (PublicMessage.content.sender.sender_type) {
//         case member:
//             MAC membership_tag;
//         case external:
//         case new_member_commit:
//         case new_member_proposal:
//             struct{};
//     };
// } PublicMessage;                                                   RFC 9420 §6.2
//
// membership_tag is present exactly for member senders; writing anything else is an
// EncodingError.
struct PublicMessage {
  FramedContent content;
  FramedContentAuthData auth;
  std::optional<MAC> membership_tag;

  [[nodiscard]] Result<void> write_to(codec::Writer& w) const;
  [[nodiscard]] static Result<PublicMessage> read_from(codec::Reader& r);
  bool operator==(const PublicMessage&) const = default;
};

// struct {
//     opaque group_id<V>;
//     uint64 epoch;
//     ContentType content_type;
//     opaque authenticated_data<V>;
//     opaque encrypted_sender_data<V>;
//     opaque ciphertext<V>;
// } PrivateMessage;                                                  RFC 9420 §6.3
struct PrivateMessage {
  Bytes group_id;
  std::uint64_t epoch = 0;
  ContentType content_type = ContentType::application;
  Bytes authenticated_data;
  Bytes encrypted_sender_data;
  Bytes ciphertext;
  static constexpr auto wire =
      codec::fields(&PrivateMessage::group_id, &PrivateMessage::epoch, &PrivateMessage::content_type,
                    &PrivateMessage::authenticated_data, &PrivateMessage::encrypted_sender_data,
                    &PrivateMessage::ciphertext);
};

// struct {
//     select (PrivateMessage.content_type) {
//         case application:
//           opaque application_data<V>;
//         case proposal:
//           Proposal proposal;
//         case commit:
//           Commit commit;
//     };
//
//     FramedContentAuthData auth;
//     opaque padding[length_of_padding];
// } PrivateMessageContent;                                           RFC 9420 §6.3.1
//
// The content type is not in these bytes: it is the PrivateMessage's. `padding` counts the zero
// bytes after auth; on reading, any non-zero byte there is a DecodingError.
struct PrivateMessageContent {
  FramedContentBody content;
  FramedContentAuthData auth;
  std::size_t padding = 0;
  bool operator==(const PrivateMessageContent&) const = default;

  [[nodiscard]] ContentType content_type() const { return content_type_of(content); }
};

[[nodiscard]] Result<Bytes> encode_private_message_content(const PrivateMessageContent& content);
[[nodiscard]] Result<PrivateMessageContent> decode_private_message_content(BytesView plaintext, ContentType type);

// struct {
//     opaque group_id<V>;
//     uint64 epoch;
//     ContentType content_type;
//     opaque authenticated_data<V>;
// } PrivateContentAAD;                                               RFC 9420 §6.3.1
struct PrivateContentAAD {
  Bytes group_id;
  std::uint64_t epoch = 0;
  ContentType content_type = ContentType::application;
  Bytes authenticated_data;
  static constexpr auto wire = codec::fields(&PrivateContentAAD::group_id, &PrivateContentAAD::epoch,
                                             &PrivateContentAAD::content_type, &PrivateContentAAD::authenticated_data);
};

// struct {
//     uint32 leaf_index;
//     uint32 generation;
//     opaque reuse_guard[4];
// } SenderData;                                                      RFC 9420 §6.3.2
struct SenderData {
  std::uint32_t leaf_index = 0;
  std::uint32_t generation = 0;
  std::array<std::uint8_t, 4> reuse_guard{};
  static constexpr auto wire = codec::fields(&SenderData::leaf_index, &SenderData::generation, &SenderData::reuse_guard);
};

// struct {
//     opaque group_id<V>;
//     uint64 epoch;
//     ContentType content_type;
// } SenderDataAAD;                                                   RFC 9420 §6.3.2
struct SenderDataAAD {
  Bytes group_id;
  std::uint64_t epoch = 0;
  ContentType content_type = ContentType::application;
  static constexpr auto wire =
      codec::fields(&SenderDataAAD::group_id, &SenderDataAAD::epoch, &SenderDataAAD::content_type);
};

// struct {
//     WireFormat wire_format;
//     FramedContent content; /* with content_type == commit */
//     opaque signature<V>;
// } ConfirmedTranscriptHashInput;                                    RFC 9420 §8.2
struct ConfirmedTranscriptHashInput {
  WireFormat wire_format = WireFormat::reserved;
  FramedContent content;
  Bytes signature;
  static constexpr auto wire = codec::fields(&ConfirmedTranscriptHashInput::wire_format,
                                             &ConfirmedTranscriptHashInput::content,
                                             &ConfirmedTranscriptHashInput::signature);
};

// struct {
//     MAC confirmation_tag;
// } InterimTranscriptHashInput;                                      RFC 9420 §8.2
struct InterimTranscriptHashInput {
  MAC confirmation_tag;
  static constexpr auto wire = codec::fields(&InterimTranscriptHashInput::confirmation_tag);
};

}  // namespace mls::messages
