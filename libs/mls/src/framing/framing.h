#pragma once
// Message framing (RFC 9420 §6): signing framed content, protecting it as a PublicMessage
// (membership tag) or a PrivateMessage (content and sender-data encryption), and the reverse.
//
// Sending:   sign_content -> (commit: caller sets auth.confirmation_tag) -> protect_public or
//            protect_private.
// Receiving: unprotect_public or unprotect_private -> UnverifiedContent -> verify_content with
//            the signature key of the sender's leaf -> AuthenticatedContent.
//
// What stays with the caller: choosing the epoch whose secrets open a message (the group id and
// epoch given here must match the message), finding the sender's leaf in the ratchet tree (a
// blank or missing leaf has no key and so cannot verify), and checking a commit's confirmation
// tag, which needs the next epoch's confirmation key.

#include "mls/bytes.h"
#include "mls/crypto/ed25519.h"
#include "mls/crypto/random.h"
#include "mls/error.h"
#include "mls/messages/content.h"
#include "mls/messages/group_context.h"
#include "schedule/secret_tree.h"

namespace mls::framing {

// Framed content whose signature has not been checked yet. Only verify_content turns it into an
// AuthenticatedContent.
struct UnverifiedContent {
  messages::AuthenticatedContent content;
};

// Signs `content` as it will travel in `wire_format`: SignWithLabel(., "FramedContentTBS",
// FramedContentTBS), with the group context for member and new_member_commit senders. The
// result has no confirmation tag; a commit needs one before it can be protected.
[[nodiscard]] Result<messages::AuthenticatedContent> sign_content(
    messages::WireFormat wire_format, messages::FramedContent content,
    const messages::GroupContext& context, const crypto::SigningKey& key);

// Checks the signature with the sender's signature public key.
[[nodiscard]] Result<messages::AuthenticatedContent> verify_content(
    UnverifiedContent unverified, const messages::GroupContext& context,
    BytesView sender_signature_key);

// PublicMessage of signed content; a member sender's message gets
// membership_tag = MAC(membership_key, AuthenticatedContentTBM). Application data is refused:
// it must be sent as a PrivateMessage.
[[nodiscard]] Result<messages::PublicMessage> protect_public(
    const messages::AuthenticatedContent& content, BytesView membership_key,
    const messages::GroupContext& context);

// Checks group id, epoch, that the content is not application data, and a member sender's
// membership tag (ProtocolError on any mismatch).
[[nodiscard]] Result<UnverifiedContent> unprotect_public(const messages::PublicMessage& message,
                                                         BytesView membership_key,
                                                         const messages::GroupContext& context);

// PrivateMessage of signed member content (RFC 9420 §6.3): the next key of the sender's
// handshake ratchet (proposals, commits) or application ratchet, a fresh reuse guard XORed into
// the nonce, no padding, and the sender data encrypted under keys drawn from
// sender_data_secret and the ciphertext sample.
[[nodiscard]] Result<messages::PrivateMessage> protect_private(
    const messages::AuthenticatedContent& content, schedule::SecretTree& secret_tree,
    BytesView sender_data_secret, crypto::Random& rng);

// Opens a PrivateMessage of the epoch described by `context`: decrypts the sender data, takes
// the key of the sender's generation from the secret tree (consumed only when the content
// decrypts), decrypts the content and refuses non-zero padding.
[[nodiscard]] Result<UnverifiedContent> unprotect_private(const messages::PrivateMessage& message,
                                                          schedule::SecretTree& secret_tree,
                                                          BytesView sender_data_secret,
                                                          const messages::GroupContext& context);

// The same for a caller that has decrypted the message's sender data already (with the epoch's
// sender data secret): the sender data is not opened a second time.
[[nodiscard]] Result<UnverifiedContent> unprotect_private(const messages::PrivateMessage& message,
                                                          schedule::SecretTree& secret_tree,
                                                          const messages::SenderData& sender_data,
                                                          const messages::GroupContext& context);

}  // namespace mls::framing
