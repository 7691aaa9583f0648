/*
 * Checks message framing two ways: against the suite-1 entries of message-protection.json, and
 * against hand-built tampered or malformed messages. Each vector entry becomes an EpochFixture
 * holding the group context, the signing key and the epoch secrets. Opening always runs in two
 * steps: unprotect_public or unprotect_private first, then verify_content against the fixture's
 * public key. Protecting and opening a private message both move a SecretTree's ratchet. So every
 * sender and every receiver gets its own fresh tree, built from the same encryption secret, which
 * makes their generations line up.
 */
#include "framing/framing.h"

#include <gtest/gtest.h>

#include <string>

#include "crypto/fixed_random.h"
#include "crypto/vector_util.h"
#include "mls/codec/codec.h"
#include "crypto/aead.h"
#include "crypto/suite.h"
#include "mls/messages/mls_message.h"

namespace mls::framing {
namespace {

using messages::AuthenticatedContent;
using messages::ContentType;
using messages::FramedContent;
using messages::FramedContentBody;
using messages::GroupContext;
using messages::WireFormat;
using schedule::SecretTree;
using test::hex_field;
using test::to_hex;
using tree::LeafCount;

// Leaf index of the only sender in these tests. Every framed content names this member, and the
// padding test derives its keys for this same leaf.
constexpr std::uint32_t kSender = 1;

// The fixed inputs of one message-protection vector entry.
struct EpochFixture {
  GroupContext context;
  crypto::SigningKey signer;
  Bytes signature_pub;
  Bytes encryption_secret;
  Bytes sender_data_secret;
  Bytes membership_key;

  // Two leaves, seeded only by the epoch's encryption secret. Each call starts at generation 0, so
  // two trees made this way derive the same keys in the same order.
  SecretTree fresh_tree() const {
    return SecretTree(LeafCount{2}, crypto::Secret(encryption_secret));
  }
};

// The cipher suite is fixed because the test only loads suite-1 entries. The signing key is
// rebuilt from the entry's private seed, and the context's extensions are left empty.
EpochFixture setup_from(const nlohmann::json& v) {
  return EpochFixture{
      GroupContext{messages::ProtocolVersion::mls10,
                   messages::CipherSuite::MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519,
                   hex_field(v, "group_id"), test::uint_field(v, "epoch"), hex_field(v, "tree_hash"),
                   hex_field(v, "confirmed_transcript_hash"), {}},
      *crypto::SigningKey::from_seed(hex_field(v, "signature_priv")),
      hex_field(v, "signature_pub"),
      hex_field(v, "encryption_secret"),
      hex_field(v, "sender_data_secret"),
      hex_field(v, "membership_key")};
}

// Group id and epoch come from the context. The sender is always the member at kSender, and the
// authenticated data is left empty.
FramedContent framed(const EpochFixture& s, FramedContentBody body) {
  return FramedContent{s.context.group_id, s.context.epoch,
                       messages::Sender{messages::MemberSender{kSender}}, {}, std::move(body)};
}

// Signs the body for the wire format; a commit gets a stand-in confirmation tag, since the tag
// belongs to the next epoch and is the caller's business.
AuthenticatedContent signed_content(const EpochFixture& s, WireFormat wf, FramedContentBody body) {
  // This must be read before the body is moved into framed().
  const bool commit = std::holds_alternative<messages::Commit>(body);
  auto content = sign_content(wf, framed(s, std::move(body)), s.context, s.signer);
  EXPECT_TRUE(content.has_value());
  // The tag is written after sign_content has already returned, so it cannot be part of the
  // signature computed above.
  if (commit) content->auth.confirmation_tag = Bytes(32, 0xcc);
  return *content;
}

// The raw value a content carries, encoded as the vector file writes it.
Bytes raw_of(const FramedContentBody& body) {
  // Application data is returned as it is. A proposal or commit is re-encoded, so comparing
  // against the vector's hex also tests a codec round trip.
  if (const auto* app = std::get_if<messages::ApplicationData>(&body)) return app->application_data;
  if (const auto* p = std::get_if<messages::Proposal>(&body)) return *codec::encode(*p);
  // Any body that is neither application data nor a proposal is taken to be a commit.
  return *codec::encode(std::get<messages::Commit>(body));
}

// Decodes the MLSMessage, rejects any variant other than a public message, and checks the
// membership tag. Only then does it verify the signature. Errors from each step are passed on
// unchanged.
Result<AuthenticatedContent> open_public_bytes(const EpochFixture& s, BytesView bytes) {
  auto message = messages::decode_mls_message(bytes);
  if (!message) return std::unexpected(message.error());
  const auto* pub = std::get_if<messages::PublicMessage>(&message->content);
  if (pub == nullptr) return fail(Errc::ProtocolError, "not a public message");
  auto unverified = unprotect_public(*pub, s.membership_key, s.context);
  if (!unverified) return std::unexpected(unverified.error());
  return verify_content(std::move(*unverified), s.context, s.signature_pub);
}

// Same flow as open_public_bytes, except that unprotect_private takes a key from the tree. As the
// replay check in the refusal tests shows, a tree cannot open the same generation twice.
Result<AuthenticatedContent> open_private_bytes(const EpochFixture& s, SecretTree& tree, BytesView bytes) {
  auto message = messages::decode_mls_message(bytes);
  if (!message) return std::unexpected(message.error());
  const auto* priv = std::get_if<messages::PrivateMessage>(&message->content);
  if (priv == nullptr) return fail(Errc::ProtocolError, "not a private message");
  auto unverified = unprotect_private(*priv, tree, s.sender_data_secret, s.context);
  if (!unverified) return std::unexpected(unverified.error());
  return verify_content(std::move(*unverified), s.context, s.signature_pub);
}

// message-protection.json, following the format document: for the proposal, the commit and the
// application data, open the published public and private messages, and protect the raw value
// ourselves both ways and open the result.
TEST(MessageProtectionVectors, Suite1Entries) {
  const auto entries = test::suite1_entries(test::load_vector_file("mls/message-protection.json"));
  // Without this check, an empty or misfiltered file would pass without testing anything.
  ASSERT_FALSE(entries.empty());
  crypto::OsRandom rng;
  // The index only labels the failure trace.
  for (const auto& [index, v] : entries) {
    const EpochFixture s = setup_from(v);
    struct Kind {
      const char* name;
      FramedContentBody body;
    };
    const Kind kinds[] = {
        {"proposal", *codec::decode<messages::Proposal>(hex_field(v, "proposal"))},
        {"commit", *codec::decode<messages::Commit>(hex_field(v, "commit"))},
        {"application", messages::ApplicationData{hex_field(v, "application")}},
    };
    for (const Kind& k : kinds) {
      const std::string name = k.name;
      SCOPED_TRACE("entry " + std::to_string(index) + " " + name);
      const Bytes raw = raw_of(k.body);
      // raw_of must reproduce the vector field exactly. For a proposal, decoding and then
      // re-encoding it must give back the same hex.
      ASSERT_EQ(to_hex(raw), v.at(name).get<std::string>());

      // Only the proposal and the commit are opened as public messages. For application data, the
      // test instead expects protect_public to refuse.
      if (name != "application") {
        auto opened = open_public_bytes(s, hex_field(v, (name + "_pub").c_str()));
        ASSERT_TRUE(opened.has_value()) << "field " << name << "_pub: " << opened.error().message();
        ASSERT_EQ(raw_of(opened->content.content), raw) << "field " << name << "_pub content";

        // The content is signed for the public wire format and then tagged with the membership
        // key. It is encoded as an MLSMessage so the reopen goes through the same byte path as the
        // vectors.
        auto own = protect_public(signed_content(s, WireFormat::mls_public_message, k.body),
                                  s.membership_key, s.context);
        ASSERT_TRUE(own.has_value()) << own.error().message();
        auto own_bytes = codec::encode(messages::MLSMessage{*own});
        ASSERT_TRUE(own_bytes.has_value());
        auto reopened = open_public_bytes(s, *own_bytes);
        ASSERT_TRUE(reopened.has_value()) << "own public " << reopened.error().message();
        ASSERT_EQ(raw_of(reopened->content.content), raw);
      } else {
        auto refused = protect_public(signed_content(s, WireFormat::mls_public_message, k.body),
                                      s.membership_key, s.context);
        ASSERT_FALSE(refused.has_value()) << "application data as a public message";
      }

      // A new tree for each kind, so opens earlier in this loop cannot have advanced its ratchet.
      SecretTree receiver = s.fresh_tree();
      auto opened = open_private_bytes(s, receiver, hex_field(v, (name + "_priv").c_str()));
      ASSERT_TRUE(opened.has_value()) << "field " << name << "_priv: " << opened.error().message();
      ASSERT_EQ(raw_of(opened->content.content), raw) << "field " << name << "_priv content";

      // The sender and the receiver must be separate trees. Protecting advances the sender's
      // ratchet, and the receiver needs its own, still-unused copy of that same generation's key.
      SecretTree sender = s.fresh_tree();
      SecretTree own_receiver = s.fresh_tree();
      auto own = protect_private(signed_content(s, WireFormat::mls_private_message, k.body),
                                 sender, s.sender_data_secret, rng);
      ASSERT_TRUE(own.has_value()) << own.error().message();
      auto own_bytes = codec::encode(messages::MLSMessage{*own});
      ASSERT_TRUE(own_bytes.has_value());
      auto reopened = open_private_bytes(s, own_receiver, *own_bytes);
      ASSERT_TRUE(reopened.has_value()) << "own private " << reopened.error().message();
      ASSERT_EQ(raw_of(reopened->content.content), raw);
    }
  }
}

// A small two-member setup for the refusal cases.
class PrivateRefusals : public ::testing::Test {
 protected:
  // Small fixed values. Epoch 7 is what the epoch row of the tamper test expects to see named in
  // its error. The public key starts empty and is filled in below from the signer, which the
  // initializer has already built.
  PrivateRefusals()
      : s_{GroupContext{messages::ProtocolVersion::mls10,
                        messages::CipherSuite::MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519,
                        Bytes{'g'}, 7, Bytes(32, 1), Bytes(32, 2), {}},
           *crypto::SigningKey::from_seed(Bytes(32, 5)),
           {},
           Bytes(32, 3),
           Bytes(32, 4),
           Bytes(32, 6)} {
    s_.signature_pub = s_.signer.public_key();
  }

  // Each call signs application data for the private wire format with the given authenticated
  // data. It then protects it with the tree, so successive calls on one tree use successive
  // generations.
  messages::PrivateMessage protect_app(SecretTree& tree, Bytes data, Bytes aad = {}) {
    FramedContent f = framed(s_, messages::ApplicationData{std::move(data)});
    f.authenticated_data = std::move(aad);
    auto content = sign_content(WireFormat::mls_private_message, std::move(f), s_.context, s_.signer);
    return *protect_private(*content, tree, s_.sender_data_secret, rng_);
  }

  // Mirrors open_private_bytes but takes an already decoded message, so the tests can change its
  // fields directly.
  Result<AuthenticatedContent> open(SecretTree& tree, const messages::PrivateMessage& m) {
    auto unverified = unprotect_private(m, tree, s_.sender_data_secret, s_.context);
    if (!unverified) return std::unexpected(unverified.error());
    return verify_content(std::move(*unverified), s_.context, s_.signature_pub);
  }

  EpochFixture s_;
  crypto::OsRandom rng_;
};

// One receiver tree is used for every row. The closing opens show that no refusal used up the
// generation the good message needs.
TEST_F(PrivateRefusals, TamperedMessagesAreRefusedAndDoNotConsumeTheKey) {
  SecretTree sender = s_.fresh_tree();
  const auto good = protect_app(sender, Bytes{1, 2, 3}, Bytes{'a', 'd'});
  struct Row {
    const char* name;
    messages::PrivateMessage message;
    const char* detail;
  };
  // Copies the good message and applies one change, so each row differs from it in exactly one
  // field.
  auto with = [&](auto change) {
    auto m = good;
    change(m);
    return m;
  };
  // Changing the content type breaks sender-data decryption, because the content type is part of
  // SenderDataAAD (see the padding test). Changing the authenticated data breaks content
  // decryption instead. Epoch and group mismatches are reported with their own wording.
  const Row rows[] = {
      {"ciphertext", with([](auto& m) { m.ciphertext.back() ^= 1; }), "message content does not decrypt"},
      {"sender-data", with([](auto& m) { m.encrypted_sender_data[0] ^= 1; }), "sender data does not decrypt"},
      {"aad", with([](auto& m) { m.authenticated_data = Bytes{'a', 'e'}; }), "message content does not decrypt"},
      {"content-type", with([](auto& m) { m.content_type = ContentType::proposal; }), "sender data does not decrypt"},
      {"epoch", with([](auto& m) { m.epoch = 8; }), "message is for epoch 8, not 7"},
      {"group", with([](auto& m) { m.group_id = Bytes{'h'}; }), "message is for another group"},
  };
  SecretTree receiver = s_.fresh_tree();
  for (const Row& r : rows) {
    auto out = open(receiver, r.message);
    ASSERT_FALSE(out.has_value()) << r.name;
    EXPECT_EQ(out.error().code, Errc::ProtocolError) << r.name;
    EXPECT_EQ(out.error().detail, r.detail) << r.name;
  }
  // None of the refusals used up generation 0: the genuine message still opens, once.
  auto opened = open(receiver, good);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_EQ(opened->content.authenticated_data, (Bytes{'a', 'd'}));
  // The successful open above consumed generation 0, so the identical bytes are refused.
  EXPECT_FALSE(open(receiver, good).has_value()) << "a replay is refused";
}

// Decryption does not depend on the signature key, so unprotect succeeds; only verify_content
// detects the wrong signer.
TEST_F(PrivateRefusals, WrongSignerIsRefusedAfterDecryption) {
  SecretTree sender = s_.fresh_tree();
  SecretTree receiver = s_.fresh_tree();
  const auto m = protect_app(sender, Bytes{9});
  auto unverified = unprotect_private(m, receiver, s_.sender_data_secret, s_.context);
  ASSERT_TRUE(unverified.has_value());
  const auto other = crypto::SigningKey::from_seed(Bytes(32, 8));
  auto out = verify_content(*unverified, s_.context, other->public_key());
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().code, Errc::InvalidSignature);
  // A signature over another epoch's context does not verify either.
  GroupContext other_context = s_.context;
  // verify_content checks the signature against the context it is given. Flipping one bit of the
  // transcript hash makes the same signature fail.
  other_context.confirmed_transcript_hash[0] ^= 1;
  EXPECT_FALSE(verify_content(*unverified, other_context, s_.signature_pub).has_value());
}

TEST_F(PrivateRefusals, NonZeroPaddingIsRefused) {
  // Build by hand the plaintext a sender with padding would produce, then corrupt the padding.
  SecretTree sender = s_.fresh_tree();
  auto content = *sign_content(WireFormat::mls_private_message,
                               framed(s_, messages::ApplicationData{Bytes{1}}), s_.context, s_.signer);
  test::FixedRandom guard(Bytes{0, 0, 0, 0});
  auto m = *protect_private(content, sender, s_.sender_data_secret, guard);
  // Padding 0 on send: the ciphertext is exactly the encoded content plus the tag.
  const Bytes plain = *messages::encode_private_message_content({content.content.content, content.auth, 0});
  // For example, a 20-byte encoded content must give 20 + kAeadTagSize bytes of ciphertext.
  EXPECT_EQ(m.ciphertext.size(), plain.size() + crypto::kAeadTagSize);

  for (std::uint8_t pad_byte : {std::uint8_t{0}, std::uint8_t{1}}) {
    SCOPED_TRACE("padding byte " + std::to_string(pad_byte));
    Bytes padded = plain;
    // Appends two zero bytes followed by the trial byte. All-zero padding must open, while a
    // trailing 1 must be refused with DecodingError.
    padded.insert(padded.end(), {0, 0, pad_byte});
    // Re-encrypt with the key of generation 0 (fresh sender tree) and the same sender data.
    SecretTree again = s_.fresh_tree();
    // The first key of a fresh tree for kSender is generation 0. That is the key the original
    // protect_private used.
    auto key = *again.next(tree::LeafIndex{kSender}, schedule::RatchetType::application);
    // The original message carried no authenticated data, so the content AAD is rebuilt with an
    // empty field.
    const Bytes aad = *codec::encode(messages::PrivateContentAAD{m.group_id, m.epoch, m.content_type, {}});
    auto forged = m;
    forged.ciphertext = *crypto::aead_seal(key.key, key.nonce.view(), aad, padded);
    // The sender-data key is derived from the new ciphertext. So the sender data must be encrypted
    // again after the content, or its decryption would fail.
    auto sd_key = *schedule::sender_data_key(s_.sender_data_secret, forged.ciphertext);
    const Bytes sd_aad = *codec::encode(messages::SenderDataAAD{m.group_id, m.epoch, m.content_type});
    forged.encrypted_sender_data = *crypto::aead_seal(
        sd_key.key, sd_key.nonce, sd_aad, *codec::encode(messages::SenderData{kSender, 0, {}}));
    // A fresh receiver for each trial, so the accepted zero-padding trial does not use up
    // generation 0 before the second trial.
    SecretTree receiver = s_.fresh_tree();
    auto out = open(receiver, forged);
    if (pad_byte == 0) {
      ASSERT_TRUE(out.has_value()) << out.error().message();
    } else {
      ASSERT_FALSE(out.has_value());
      EXPECT_EQ(out.error().code, Errc::DecodingError);
    }
  }
}

TEST_F(PrivateRefusals, GenerationsBeyondTheForwardLimitAreRefused) {
  SecretTree sender = s_.fresh_tree();
  std::vector<messages::PrivateMessage> sent;
  // Produces generations 0 through kMaxForwardDistance + 1. The payload byte wraps past 255, but
  // its value is never checked.
  for (std::uint32_t g = 0; g <= schedule::kMaxForwardDistance + 1; ++g) {
    sent.push_back(protect_app(sender, Bytes{static_cast<std::uint8_t>(g)}));
  }
  SecretTree receiver = s_.fresh_tree();
  // A fresh receiver is still at generation 0 and cannot jump this far. The refusal also leaves
  // its ratchet where it was.
  EXPECT_FALSE(open(receiver, sent.back()).has_value()) << "generation 1,001 from a fresh ratchet";
  EXPECT_TRUE(open(receiver, sent[schedule::kMaxForwardDistance]).has_value()) << "generation 1,000";
  // With the limit reached, the last generation is only one step ahead.
  EXPECT_TRUE(open(receiver, sent.back()).has_value()) << "1,001 once 1,000 was seen";
  // Generations already skipped stay openable only within a small window behind the newest one
  // seen.
  EXPECT_TRUE(open(receiver, sent[996]).has_value()) << "5 back from 1,001";
  EXPECT_FALSE(open(receiver, sent[995]).has_value()) << "6 back from 1,001";
}

TEST_F(PrivateRefusals, NonMemberSendersCannotSendPrivately) {
  SecretTree tree = s_.fresh_tree();
  FramedContent f = framed(s_, messages::ApplicationData{Bytes{1}});
  f.sender = messages::Sender{messages::NewMemberProposalSender{}};
  // Built by hand rather than with sign_content: a zero 64-byte signature and no confirmation tag,
  // with the sender set to a new-member proposal sender.
  AuthenticatedContent content{WireFormat::mls_private_message, f, {Bytes(64, 0), std::nullopt}};
  EXPECT_FALSE(protect_private(content, tree, s_.sender_data_secret, rng_).has_value());
  // The sender is restored to a member, and only the wire format is changed to public.
  content.wire_format = WireFormat::mls_public_message;
  content.content.sender = messages::Sender{messages::MemberSender{kSender}};
  EXPECT_FALSE(protect_private(content, tree, s_.sender_data_secret, rng_).has_value())
      << "signed for the public wire format";
}

TEST(PublicRefusals, MembershipTagAndSignatureAreChecked) {
  const EpochFixture s{GroupContext{messages::ProtocolVersion::mls10,
                             messages::CipherSuite::MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519,
                             Bytes{'g'}, 3, Bytes(32, 1), Bytes(32, 2), {}},
                *crypto::SigningKey::from_seed(Bytes(32, 5)), {}, Bytes(32, 3), Bytes(32, 4),
                Bytes(32, 6)};
  const Bytes pub = s.signer.public_key();
  const messages::Proposal remove{messages::Remove{0}};
  auto content = *sign_content(WireFormat::mls_public_message, framed(s, remove), s.context, s.signer);
  auto good = *protect_public(content, s.membership_key, s.context);
  // The unchanged message passes, so each failure below comes from its single change.
  ASSERT_TRUE(unprotect_public(good, s.membership_key, s.context).has_value());

  auto bad_tag = good;
  // The membership tag is optional, so it is dereferenced before a byte is flipped.
  bad_tag.membership_tag->at(0) ^= 1;
  auto out = unprotect_public(bad_tag, s.membership_key, s.context);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().detail, "membership tag does not match");
  EXPECT_FALSE(unprotect_public(good, Bytes(32, 7), s.context).has_value()) << "other membership key";

  auto bad_sig = good;
  // After the signature is corrupted, the message is tagged again with the real membership key.
  // The tag check then passes, and only verify_content can catch the bad signature.
  bad_sig.auth.signature[0] ^= 1;
  auto retagged = *protect_public({WireFormat::mls_public_message, bad_sig.content, bad_sig.auth},
                                  s.membership_key, s.context);
  auto unverified = unprotect_public(retagged, s.membership_key, s.context);
  ASSERT_TRUE(unverified.has_value()) << "a member can compute the tag";
  auto verified = verify_content(std::move(*unverified), s.context, pub);
  ASSERT_FALSE(verified.has_value());
  EXPECT_EQ(verified.error().code, Errc::InvalidSignature);
}

}  // namespace
}  // namespace mls::framing
