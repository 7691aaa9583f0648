// The hand-coded corners of the message structures: the outer MLSMessage checks, the fields
// that depend on context (confirmation tag, membership tag, group context, padding) and the
// to-be-signed encodings.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "mls/bytes.h"
#include "mls/codec/codec.h"
#include "messages/messages.h"

namespace mls::messages {
namespace {

// value() throws on malformed hex, which ends the test with an exception instead of handing on bad
// bytes.
Bytes hex(std::string_view text) { return from_hex(text).value(); }

// Reopens and parses the test-vector file on every call; at() throws if the entry or field is
// missing.
Bytes vector_field(std::size_t entry, const char* field) {
  std::ifstream in(std::string(VESKET_TESTDATA_DIR) + "/mls/messages.json");
  const auto entries = nlohmann::json::parse(in);
  return hex(entries.at(entry).at(field).get<std::string>());
}

// Takes `a` by value so callers can chain concat on temporaries without changing their inputs.
Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Small known content (group id 0x67, epoch 2, authenticated data 0xaa, data 0x68 0x69) whose
// encoding the tests below compare byte for byte; only the sender varies.
FramedContent application_content(Sender sender) {
  FramedContent c;
  c.group_id = {0x67};
  c.epoch = 2;
  c.sender = sender;
  c.authenticated_data = {0xaa};
  c.content = ApplicationData{{0x68, 0x69}};
  return c;
}

// Keeps the application fields but swaps in a commit with one by-value Remove of leaf 3 and no
// update path.
FramedContent commit_content() {
  FramedContent c = application_content(Sender{MemberSender{1}});
  c.content = Commit{{ProposalOrRef{Proposal{Remove{3}}}}, std::nullopt};
  return c;
}

TEST(MLSMessageDecode, RefusesBrokenEnvelopes) {
  const Bytes kp = vector_field(0, "mls_key_package");
  // The envelope starts with the 2-byte protocol version, then the 2-byte wire format, so
  // replace() at offsets 0 and 2 corrupts exactly those fields.
  ASSERT_EQ(to_hex(Bytes(kp.begin(), kp.begin() + 4)), "00010005");
  // Overwrites bytes in place without changing the length, so only the chosen field differs from
  // the valid package.
  auto replace = [&](std::size_t at, std::string_view with) {
    Bytes b = kp;
    const Bytes w = hex(with);
    std::copy(w.begin(), w.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    return b;
  };
  struct Row {
    const char* name;
    Bytes input;
    const char* want;
  };
  const Row rows[] = {
      {"empty", {}, "EndOfStream"},
      {"version-only", hex("0001"), "EndOfStream"},
      {"truncated", Bytes(kp.begin(), kp.end() - 1), "EndOfStream"},
      {"trailing-byte", concat(kp, {0x00}), "TrailingData"},
      {"version-2", replace(0, "0002"), "DecodingError(\"MlsMessage protocol version is not 1.0\")"},
      {"version-0", replace(0, "0000"), "DecodingError(\"MlsMessage protocol version is not 1.0\")"},
      {"wire-format-0", replace(2, "0000"), "UnknownValue(0)"},
      {"wire-format-9", replace(2, "0009"), "UnknownValue(9)"},
      {"wire-format-ffff", replace(2, "ffff"), "UnknownValue(65535)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto m = decode_mls_message(row.input);
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error().message(), row.want);
  }
  // The unmodified vector must decode, which shows each row fails because of its change alone.
  auto good = decode_mls_message(kp);
  ASSERT_TRUE(good.has_value()) << good.error().message();
  EXPECT_EQ(good->wire_format(), WireFormat::mls_key_package);
}

// The display text of decoding `text` as T, or "decoded".
template <class T>
std::string failure(std::string_view text) {
  // Any decode error is turned into its display text, so rows compare plain strings.
  auto r = codec::decode<T>(hex(text));
  return r ? "decoded" : r.error().message();
}

TEST(MLSMessageDecode, UnknownSelectorsInsideAreUnknownValues) {
  struct Row {
    const char* name;
    std::string got;
    const char* want;
  };
  const Row rows[] = {
      // credential_type 3: a layout this library does not know.
      {"credential-type", failure<Credential>("000301aa"), "UnknownValue(3)"},
      // proposal_type 8 (outside the RFC).
      {"proposal-type", failure<Proposal>("000800000001"), "UnknownValue(8)"},
      // A PrivateMessage whose content_type is 4.
      {"private-content-type", failure<PrivateMessage>("0167" "0000000000000002" "04" "00" "00" "00"),
       "UnknownValue(4)"},
      // ResumptionPSKUsage 4.
      {"psk-usage", failure<PreSharedKeyID>("02" "04" "00" "0000000000000000" "00"), "UnknownValue(4)"},
      // A ratchet tree node of node_type 3.
      {"node-type", failure<RatchetTree>("020103"), "UnknownValue(3)"},
      // An optional<Node> presence byte of 2.
      {"optional-flag", failure<RatchetTree>("0102"), "DecodingError(\"optional presence byte is neither 0 nor 1\")"},
      // A sender of type 5.
      {"sender-type", failure<Sender>("05"), "UnknownValue(5)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.got, row.want);
  }
}

TEST(PrivateMessageContent, PaddingIsZeroBytesAndIsChecked) {
  PrivateMessageContent content;
  content.content = ApplicationData{{0x01, 0x02}};
  content.auth.signature = {0x05};
  content.padding = 3;
  auto bytes = encode_private_message_content(content);
  ASSERT_TRUE(bytes.has_value());
  // Traced: application data 0x01 0x02 encodes as length 02 then 0102, the signature 0x05 as 01
  // 05, then three zero padding bytes; there is no confirmation tag for application content.
  EXPECT_EQ(to_hex(*bytes), "020102" "0105" "000000");

  // The content type is not in these bytes, so the decoder must be told which layout to read.
  auto back = decode_private_message_content(*bytes, ContentType::application);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, content);

  Bytes dirty = *bytes;
  // A single nonzero byte in the padding makes the whole content refused.
  dirty.back() = 0x01;
  auto refused = decode_private_message_content(dirty, ContentType::application);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "DecodingError(\"PrivateMessageContent padding is not all zero\")");

  // Read as a proposal, the same bytes are a proposal of type 0x0201: unknown.
  EXPECT_EQ(decode_private_message_content(*bytes, ContentType::proposal).error().message(), "UnknownValue(513)");
  // A content type outside the known ones is refused before any field is read.
  EXPECT_EQ(decode_private_message_content(*bytes, ContentType{9}).error().message(), "UnknownValue(9)");
}

TEST(PrivateMessageContent, CommitCarriesItsConfirmationTag) {
  PrivateMessageContent content;
  content.content = commit_content().content;
  // Signature 0x05 plus confirmation tag 0x07 0x08, which a commit needs.
  content.auth = {{0x05}, Bytes{0x07, 0x08}};
  auto bytes = encode_private_message_content(content);
  ASSERT_TRUE(bytes.has_value());
  // proposals<V>: one by value (01), Remove (0003) of leaf 3; path absent; signature; tag.
  EXPECT_EQ(to_hex(*bytes), "07" "01" "0003" "00000003" "00" "0105" "020708");
  auto back = decode_private_message_content(*bytes, ContentType::commit);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, content);
}

TEST(FramedContentAuthData, ConfirmationTagFollowsTheContentType) {
  struct Row {
    const char* name;
    FramedContentAuthData auth;
    ContentType type;
    bool ok;
  };
  const Row rows[] = {
      {"commit-with-tag", {{0x01}, Bytes{0x02}}, ContentType::commit, true},
      {"commit-without-tag", {{0x01}, std::nullopt}, ContentType::commit, false},
      {"application-with-tag", {{0x01}, Bytes{0x02}}, ContentType::application, false},
      {"proposal-without-tag", {{0x01}, std::nullopt}, ContentType::proposal, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    codec::Writer w;
    // write_auth requires a confirmation tag exactly when the content is a commit, and reports an
    // EncodingError both when one is missing and when one is extra.
    auto r = write_auth(w, row.auth, row.type);
    EXPECT_EQ(r.has_value(), row.ok);
    if (!row.ok) {
      EXPECT_EQ(r.error().code, Errc::EncodingError);
    }
  }
}

TEST(PublicMessage, MembershipTagFollowsTheSender) {
  PublicMessage from_member{application_content(Sender{MemberSender{4}}), {{0x01}, std::nullopt}, Bytes{0x0c}};
  auto bytes = codec::encode(from_member);
  ASSERT_TRUE(bytes.has_value());
  // Traced from application_content: group id 67 with its length byte, epoch 2 in eight bytes,
  // leaf 4 in four bytes, aa and 6869 with length bytes, then signature 01 and membership tag 0c,
  // each preceded by its length.
  EXPECT_EQ(to_hex(*bytes), "0167" "0000000000000002" "01" "00000004" "01aa" "01" "026869" "0101" "010c");
  EXPECT_EQ(codec::decode<PublicMessage>(*bytes).value(), from_member);

  PublicMessage from_outside{application_content(Sender{NewMemberProposalSender{}}), {{0x01}, std::nullopt},
                             std::nullopt};
  bytes = codec::encode(from_outside);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(codec::decode<PublicMessage>(*bytes).value(), from_outside);

  // The tag rule is enforced when encoding: a member sender without a tag and a non-member sender
  // with one are both refused.
  from_member.membership_tag.reset();
  EXPECT_EQ(codec::encode(from_member).error().code, Errc::EncodingError);
  from_outside.membership_tag = Bytes{0x0c};
  EXPECT_EQ(codec::encode(from_outside).error().code, Errc::EncodingError);
}

TEST(SignedEncodings, CoverEverythingButTheSignature) {
  GroupContext context;
  context.cipher_suite = CipherSuite::MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519;
  context.group_id = {0x67};
  const Bytes context_bytes = codec::encode(context).value();
  // A context with only suite and group id set: epoch zero and the three empty byte fields each
  // encode to a single length byte of zero.
  EXPECT_EQ(to_hex(context_bytes), "0001" "0001" "0167" "0000000000000000" "00" "00" "00");

  const FramedContent member = application_content(Sender{MemberSender{4}});
  const Bytes member_bytes = codec::encode(member).value();
  auto tbs = framed_content_tbs(WireFormat::mls_private_message, member, &context);
  ASSERT_TRUE(tbs.has_value());
  // The private-message TBS is the 2-byte version, the 2-byte wire format, the content, then the
  // group context appended last.
  EXPECT_EQ(*tbs, concat(concat(hex("00010002"), member_bytes), context_bytes));
  // A member sender needs the group context in the TBS, so a null context is an encoding error.
  EXPECT_EQ(framed_content_tbs(WireFormat::mls_private_message, member, nullptr).error().code, Errc::EncodingError);

  const FramedContent external = application_content(Sender{ExternalSenderIndex{0}});
  EXPECT_EQ(framed_content_tbs(WireFormat::mls_public_message, external, nullptr).value(),
            concat(hex("00010001"), codec::encode(external).value()));
  // For an external sender in a public message the context must be absent; passing one is refused.
  EXPECT_EQ(framed_content_tbs(WireFormat::mls_public_message, external, &context).error().code, Errc::EncodingError);

  // A key package's TBS is its encoding without the trailing signature; so is its leaf's for
  // the key_package source, while update and commit leaves add the group id and leaf index.
  auto message = decode_mls_message(vector_field(0, "mls_key_package")).value();
  KeyPackage kp = std::get<KeyPackage>(message.content);
  const Bytes kp_bytes = codec::encode(kp).value();
  // The package's signature bytes always come last in its encoding, so TBS plus encoded signature
  // rebuilds the whole package.
  EXPECT_EQ(concat(key_package_tbs(kp).value(), codec::encode(kp.signature).value()), kp_bytes);

  LeafNode leaf = kp.leaf_node;
  ASSERT_EQ(leaf.source(), LeafNodeSource::key_package);
  // For a key_package-source leaf, the group id and index passed here are ignored: TBS plus
  // signature equals the plain leaf encoding.
  const Bytes leaf_tbs = leaf_node_tbs(leaf, hex("6767"), 5).value();
  EXPECT_EQ(concat(leaf_tbs, codec::encode(leaf.signature).value()), codec::encode(leaf).value());

  leaf.leaf_node_source = CommitSource{{0x99}};
  const Bytes commit_tbs = leaf_node_tbs(leaf, hex("6767"), 5).value();
  const std::string commit_hex = to_hex(commit_tbs);
  // The last 14 hex digits are 7 bytes: group id 6767 with its length byte, then leaf index 5 in
  // four bytes, appended because the source is now a commit.
  EXPECT_EQ(commit_hex.substr(commit_hex.size() - 14), "02676700000005");
}

}  // namespace
}  // namespace mls::messages
