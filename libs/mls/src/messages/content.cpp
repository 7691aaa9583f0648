/*
 * Encodes and decodes MLS framed content and its authentication data in public messages,
 * private-message plaintexts, and signed or MACed inputs. Optional fields travel with no presence
 * flag: the content type decides the confirmation tag and the sender type decides the group
 * context and membership tag. The writers therefore check that each optional is set exactly when
 * it belongs, so that whatever is written can be read back by the matching reader.
 */
#include "mls/messages/content.h"

namespace mls::messages {
namespace {

// Reads the body of a framed content whose type is known from elsewhere (no tag on the wire).
Result<FramedContentBody> read_body(codec::Reader& r, ContentType type) {
  FramedContentBody body;
  Result<void> read;
  // A private message's plaintext carries no content-type tag, so the caller passes the type. Any
  // value other than these three is refused as unknown.
  switch (type) {
    case ContentType::application:
      read = codec::read(r, body.emplace<ApplicationData>());
      break;
    case ContentType::proposal:
      read = codec::read(r, body.emplace<Proposal>());
      break;
    case ContentType::commit:
      read = codec::read(r, body.emplace<Commit>());
      break;
    default:
      return unknown_value(static_cast<std::uint64_t>(type));
  }
  if (!read) return std::unexpected(read.error());
  return body;
}

bool needs_group_context(SenderType type) {
  // Only member and new_member_commit senders sign over the group context as well.
  return type == SenderType::member || type == SenderType::new_member_commit;
}

Result<void> write_tbs(codec::Writer& w, WireFormat wire_format, const FramedContent& content,
                       const GroupContext* context) {
  // The protocol version is written as a fixed 2-byte integer ahead of the wire format and the
  // content.
  w.write_uint(static_cast<std::uint16_t>(ProtocolVersion::mls10), 2);
  if (auto r = codec::write(w, wire_format); !r) return r;
  if (auto r = codec::write(w, content); !r) return r;
  const bool needs_context = needs_group_context(content.sender.sender_type());
  // The context pointer must be non-null exactly when the sender type needs it, so a caller cannot
  // sign over the wrong input by mistake.
  if (needs_context && context == nullptr) return fail(Errc::EncodingError, "this sender's content needs the group context");
  if (!needs_context && context != nullptr) return fail(Errc::EncodingError, "this sender's content has no group context");
  if (context != nullptr) return codec::write(w, *context);
  return {};
}

}  // namespace

Result<void> write_auth(codec::Writer& w, const FramedContentAuthData& auth, ContentType type) {
  const bool is_commit = type == ContentType::commit;
  // A confirmation tag is required for a commit and refused otherwise, because read_auth reads one
  // only when the type is commit.
  if (is_commit && !auth.confirmation_tag) return fail(Errc::EncodingError, "a commit needs a confirmation tag");
  if (!is_commit && auth.confirmation_tag) return fail(Errc::EncodingError, "only a commit has a confirmation tag");
  if (auto r = codec::write(w, auth.signature); !r) return r;
  if (is_commit) return codec::write(w, *auth.confirmation_tag);
  return {};
}

Result<FramedContentAuthData> read_auth(codec::Reader& r, ContentType type) {
  FramedContentAuthData auth;
  if (auto e = codec::read(r, auth.signature); !e) return std::unexpected(e.error());
  if (type == ContentType::commit) {
    if (auto e = codec::read(r, auth.confirmation_tag.emplace()); !e) return std::unexpected(e.error());
  }
  return auth;
}

Result<Bytes> framed_content_tbs(WireFormat wire_format, const FramedContent& content, const GroupContext* context) {
  codec::Writer w;
  if (auto r = write_tbs(w, wire_format, content, context); !r) return std::unexpected(r.error());
  return w.take();
}

Result<void> AuthenticatedContent::write_to(codec::Writer& w) const {
  if (auto r = codec::write(w, wire_format); !r) return r;
  if (auto r = codec::write(w, content); !r) return r;
  return write_auth(w, auth, content.content_type());
}

Result<AuthenticatedContent> AuthenticatedContent::read_from(codec::Reader& r) {
  AuthenticatedContent out;
  if (auto e = codec::read(r, out.wire_format); !e) return std::unexpected(e.error());
  if (auto e = codec::read(r, out.content); !e) return std::unexpected(e.error());
  auto auth = read_auth(r, out.content.content_type());
  if (!auth) return std::unexpected(auth.error());
  out.auth = std::move(*auth);
  return out;
}

Result<Bytes> authenticated_content_tbm(const FramedContent& content, const FramedContentAuthData& auth,
                                        const GroupContext& context) {
  codec::Writer w;
  // The membership MAC always covers the public-message wire format together with the context, so
  // a member sender is the only sender that passes write_tbs here.
  if (auto r = write_tbs(w, WireFormat::mls_public_message, content, &context); !r) return std::unexpected(r.error());
  if (auto r = write_auth(w, auth, content.content_type()); !r) return std::unexpected(r.error());
  return w.take();
}

Result<void> PublicMessage::write_to(codec::Writer& w) const {
  const bool is_member = content.sender.sender_type() == SenderType::member;
  // The membership tag follows the same rule as the confirmation tag, keyed on the sender type: it
  // must be present exactly for member senders.
  if (is_member && !membership_tag) return fail(Errc::EncodingError, "a member's public message needs a membership tag");
  if (!is_member && membership_tag) {
    return fail(Errc::EncodingError, "only a member's public message has a membership tag");
  }
  if (auto r = codec::write(w, content); !r) return r;
  if (auto r = write_auth(w, auth, content.content_type()); !r) return r;
  if (is_member) return codec::write(w, *membership_tag);
  return {};
}

Result<PublicMessage> PublicMessage::read_from(codec::Reader& r) {
  PublicMessage out;
  if (auto e = codec::read(r, out.content); !e) return std::unexpected(e.error());
  auto auth = read_auth(r, out.content.content_type());
  if (!auth) return std::unexpected(auth.error());
  out.auth = std::move(*auth);
  if (out.content.sender.sender_type() == SenderType::member) {
    if (auto e = codec::read(r, out.membership_tag.emplace()); !e) return std::unexpected(e.error());
  }
  return out;
}

Result<Bytes> encode_private_message_content(const PrivateMessageContent& content) {
  codec::Writer w;
  // Writes the body with no type tag, matching read_body, which takes its type from the caller.
  auto body = std::visit([&](const auto& alternative) { return codec::write(w, alternative); }, content.content);
  if (!body) return std::unexpected(body.error());
  if (auto r = write_auth(w, content.auth, content.content_type()); !r) return std::unexpected(r.error());
  Bytes out = w.take();
  // Padding is appended as zero bytes after the auth data.
  out.resize(out.size() + content.padding, 0);
  return out;
}

Result<PrivateMessageContent> decode_private_message_content(BytesView plaintext, ContentType type) {
  codec::Reader r(plaintext);
  PrivateMessageContent out;
  auto body = read_body(r, type);
  if (!body) return std::unexpected(body.error());
  out.content = std::move(*body);
  auto auth = read_auth(r, type);
  if (!auth) return std::unexpected(auth.error());
  out.auth = std::move(*auth);
  // Whatever follows the auth data counts as padding. Any nonzero byte fails the decode, and the
  // padding's length is kept so that the message re-encodes to the same bytes.
  auto padding = r.read_bytes(r.remaining());
  if (!padding) return std::unexpected(padding.error());
  for (std::uint8_t b : *padding) {
    if (b != 0) return decoding_error("PrivateMessageContent padding is not all zero");
  }
  out.padding = padding->size();
  return out;
}

}  // namespace mls::messages
