/*
 * Turns authenticated MLS content into public or private wire messages and back. Signing covers
 * FramedContentTBS. Public messages from members add an HMAC membership tag. Private messages
 * encrypt the content with the sender's ratchet key from the secret tree, then encrypt the sender
 * data under a key derived from that ciphertext. The unprotect functions check group and epoch and
 * return UnverifiedContent, which must pass verify_content with the sender's signature key to
 * become AuthenticatedContent.
 */
#include "framing/framing.h"

#include <string>

#include "crypto/try.h"
#include "mls/codec/codec.h"
#include "crypto/aead.h"
#include "crypto/hash.h"
#include "crypto/labeled.h"
#include "crypto/suite.h"

namespace mls::framing {

using messages::AuthenticatedContent;
using messages::ContentType;
using messages::GroupContext;
using messages::SenderType;
using messages::WireFormat;

namespace {

constexpr std::string_view kSignatureLabel = "FramedContentTBS";

// The signature covers the group context only for member and new_member_commit senders. For any
// other sender type, the TBS is built with a null context.
const GroupContext* context_for(const messages::FramedContent& content,
                                const GroupContext& context) {
  const SenderType type = content.sender.sender_type();
  return type == SenderType::member || type == SenderType::new_member_commit ? &context : nullptr;
}

// The group id is compared in constant time. The epoch must match exactly, so older or newer
// epochs are rejected with both numbers in the text, e.g. "message is for epoch 4, not 5".
Result<void> check_epoch(BytesView group_id, std::uint64_t epoch, const GroupContext& context) {
  if (!crypto::constant_time_equal(group_id, context.group_id)) {
    return fail(Errc::ProtocolError, "message is for another group");
  }
  if (epoch != context.epoch) {
    return fail(Errc::ProtocolError, "message is for epoch " + std::to_string(epoch) +
                                         ", not " + std::to_string(context.epoch));
  }
  return {};
}

schedule::RatchetType ratchet_for(ContentType type) {
  return type == ContentType::application ? schedule::RatchetType::application
                                          : schedule::RatchetType::handshake;
}

// The key schedule nonce with the reuse guard XORed into its first four bytes.
Bytes guarded_nonce(const crypto::Secret& nonce, const std::array<std::uint8_t, 4>& guard) {
  // The nonce must have at least four bytes. The random guard makes two messages sealed under the
  // same key and generation still get different nonces.
  Bytes out = nonce.copy_bytes();
  for (std::size_t i = 0; i < guard.size(); ++i) {
    out[i] ^= guard[i];
  }
  return out;
}

// HMAC-SHA256 under the membership key over AuthenticatedContentTBM, which covers content, auth
// data and group context. Sender and receiver both compute it here, so they build identical input.
Result<Bytes> membership_tag(const AuthenticatedContent& content, BytesView membership_key,
                             const GroupContext& context) {
  MLS_TRY(tbm, messages::authenticated_content_tbm(content.content, content.auth, context));
  return crypto::hmac_sha256(membership_key, tbm);
}

}  // namespace

// The content is taken by value and moved into the result after signing, so the returned content
// is what was signed. The auth data gets only the signature, and its optional field is left unset.
Result<AuthenticatedContent> sign_content(WireFormat wire_format, messages::FramedContent content,
                                          const GroupContext& context,
                                          const crypto::SigningKey& key) {
  MLS_TRY(tbs, messages::framed_content_tbs(wire_format, content, context_for(content, context)));
  MLS_TRY(signature, crypto::sign_with_label(key, kSignatureLabel, tbs));
  return AuthenticatedContent{wire_format, std::move(content),
                              messages::FramedContentAuthData{std::move(signature), std::nullopt}};
}

// Rebuilds the TBS from the content and checks the signature against the key the caller supplies.
// On success, the content moves out of the consumed UnverifiedContent.
Result<AuthenticatedContent> verify_content(UnverifiedContent unverified,
                                            const GroupContext& context,
                                            BytesView sender_signature_key) {
  const AuthenticatedContent& c = unverified.content;
  MLS_TRY(tbs, messages::framed_content_tbs(c.wire_format, c.content, context_for(c.content, context)));
  MLS_CHECK(crypto::verify_with_label(sender_signature_key, kSignatureLabel, tbs, c.auth.signature));
  return std::move(unverified.content);
}

Result<messages::PublicMessage> protect_public(const AuthenticatedContent& content,
                                               BytesView membership_key,
                                               const GroupContext& context) {
  // The wire format is part of the signed TBS, so content signed for private framing is refused
  // here.
  if (content.wire_format != WireFormat::mls_public_message) {
    return fail(Errc::ProtocolError, "content was signed for another wire format");
  }
  if (content.content.content_type() == ContentType::application) {
    return fail(Errc::ProtocolError, "application data must be sent as a private message");
  }
  messages::PublicMessage out{content.content, content.auth, std::nullopt};
  if (content.content.sender.sender_type() == SenderType::member) {
    MLS_TRY(tag, membership_tag(content, membership_key, context));
    out.membership_tag = std::move(tag);
  }
  return out;
}

Result<UnverifiedContent> unprotect_public(const messages::PublicMessage& message,
                                           BytesView membership_key,
                                           const GroupContext& context) {
  // Group and epoch are checked before any tag work. Only the membership tag is checked here; the
  // signature is left to verify_content.
  MLS_CHECK(check_epoch(message.content.group_id, message.content.epoch, context));
  if (message.content.content_type() == ContentType::application) {
    return fail(Errc::ProtocolError, "application data in a public message");
  }
  AuthenticatedContent content{WireFormat::mls_public_message, message.content, message.auth};
  if (message.content.sender.sender_type() == SenderType::member) {
    if (!message.membership_tag) {
      return fail(Errc::ProtocolError, "member message without a membership tag");
    }
    MLS_TRY(expected, membership_tag(content, membership_key, context));
    // A constant-time comparison, so timing does not show how many leading bytes match.
    if (!crypto::constant_time_equal(expected, *message.membership_tag)) {
      return fail(Errc::ProtocolError, "membership tag does not match");
    }
  }
  return UnverifiedContent{std::move(content)};
}

Result<messages::PrivateMessage> protect_private(const AuthenticatedContent& content,
                                                 schedule::SecretTree& secret_tree,
                                                 BytesView sender_data_secret,
                                                 crypto::Random& rng) {
  const messages::FramedContent& framed = content.content;
  if (content.wire_format != WireFormat::mls_private_message) {
    return fail(Errc::ProtocolError, "content was signed for another wire format");
  }
  // The leaf index that selects the sender's ratchet is carried only by MemberSender.
  const auto* member = std::get_if<messages::MemberSender>(&framed.sender.content);
  if (member == nullptr) {
    return fail(Errc::ProtocolError, "only members send private messages");
  }
  const ContentType type = framed.content_type();
  MLS_TRY(plaintext, messages::encode_private_message_content(
                         messages::PrivateMessageContent{framed.content, content.auth, 0}));
  MLS_TRY(aad, codec::encode(messages::PrivateContentAAD{framed.group_id, framed.epoch, type,
                                                         framed.authenticated_data}));
  messages::SenderData sender_data{member->leaf_index, 0, {}};
  // Fresh random reuse guard for each message. The generation is set below from the key that the
  // ratchet returns.
  MLS_CHECK(rng.fill(sender_data.reuse_guard));
  // Its generation goes into the sender data so the receiver can ask its secret tree for the same
  // key.
  MLS_TRY(key, secret_tree.next(tree::LeafIndex{member->leaf_index}, ratchet_for(type)));
  sender_data.generation = key.generation;
  MLS_TRY(ciphertext, crypto::aead_seal(key.key, guarded_nonce(key.nonce, sender_data.reuse_guard),
                                        aad, plaintext));

  MLS_TRY(sd_plain, codec::encode(sender_data));
  MLS_TRY(sd_aad, codec::encode(messages::SenderDataAAD{framed.group_id, framed.epoch, type}));
  // The sender data key is derived from the content ciphertext, so the content must be sealed
  // first. The receiver derives the same key from the ciphertext it received.
  MLS_TRY(sd_key, schedule::sender_data_key(sender_data_secret, ciphertext));
  MLS_TRY(encrypted_sender_data, crypto::aead_seal(sd_key.key, sd_key.nonce, sd_aad, sd_plain));
  return messages::PrivateMessage{framed.group_id,
                                  framed.epoch,
                                  type,
                                  framed.authenticated_data,
                                  std::move(encrypted_sender_data),
                                  std::move(ciphertext)};
}

// Recovers the sender data first, because its leaf index, generation and reuse guard select the
// content key. A failed decryption is reported as a ProtocolError with its own text.
Result<UnverifiedContent> unprotect_private(const messages::PrivateMessage& message,
                                            schedule::SecretTree& secret_tree,
                                            BytesView sender_data_secret,
                                            const GroupContext& context) {
  MLS_CHECK(check_epoch(message.group_id, message.epoch, context));
  const ContentType type = message.content_type;

  MLS_TRY(sd_key, schedule::sender_data_key(sender_data_secret, message.ciphertext));
  MLS_TRY(sd_aad, codec::encode(messages::SenderDataAAD{message.group_id, message.epoch, type}));
  auto sd_plain = crypto::aead_open(sd_key.key, sd_key.nonce, sd_aad, message.encrypted_sender_data);
  if (!sd_plain) {
    return fail(Errc::ProtocolError, "sender data does not decrypt");
  }
  // Sender data that decrypts but does not decode returns the decoder's error.
  MLS_TRY(sender_data, codec::decode<messages::SenderData>(*sd_plain));
  return unprotect_private(message, secret_tree, sender_data, context);
}

// Can be called on its own with sender data already known, so it repeats the group and epoch
// check.
Result<UnverifiedContent> unprotect_private(const messages::PrivateMessage& message,
                                            schedule::SecretTree& secret_tree,
                                            const messages::SenderData& sender_data,
                                            const GroupContext& context) {
  MLS_CHECK(check_epoch(message.group_id, message.epoch, context));
  const ContentType type = message.content_type;

  MLS_TRY(aad, codec::encode(messages::PrivateContentAAD{message.group_id, message.epoch, type,
                                                         message.authenticated_data}));
  messages::PrivateMessageContent decrypted;
  // The key for that leaf, ratchet and generation is handed only to the callback, so the
  // ciphertext is decrypted and decoded there and the result is moved out into decrypted.
  MLS_CHECK(secret_tree.use_key(
      tree::LeafIndex{sender_data.leaf_index}, ratchet_for(type), sender_data.generation,
      [&](const schedule::KeyAndNonce& key) -> Result<void> {
        auto plaintext = crypto::aead_open(
            key.key, guarded_nonce(key.nonce, sender_data.reuse_guard), aad, message.ciphertext);
        if (!plaintext) {
          return fail(Errc::ProtocolError, "message content does not decrypt");
        }
        MLS_TRY(content, messages::decode_private_message_content(*plaintext, type));
        decrypted = std::move(content);
        return {};
      }));

  // The sender is rebuilt from the decrypted leaf index, and group, epoch and authenticated data
  // come from the message header. No signature is checked here, hence UnverifiedContent.
  return UnverifiedContent{AuthenticatedContent{
      WireFormat::mls_private_message,
      messages::FramedContent{message.group_id, message.epoch,
                              messages::Sender{messages::MemberSender{sender_data.leaf_index}},
                              message.authenticated_data, std::move(decrypted.content)},
      std::move(decrypted.auth)}};
}

}  // namespace mls::framing
