/*
 * Checks transcript hashing and confirmation tags against suite-1 vectors, plus one direct
 * refusal. Each vector commit is decoded, its confirmation tag is verified with the vector's key
 * over the confirmed hash after the commit, and next_transcript_hashes then recomputes both hashes
 * from the interim hash before it.
 */
#include "schedule/transcript_hash.h"

#include <gtest/gtest.h>

#include <string>

#include "crypto/vector_util.h"
#include "mls/codec/codec.h"
#include "schedule/key_schedule.h"

namespace mls::schedule {
namespace {

using test::hex_field;
using test::to_hex;

// transcript-hashes.json: the confirmation tag of the commit and both hashes after it.
TEST(TranscriptHashVectors, Suite1Entries) {
  const auto entries = test::suite1_entries(test::load_vector_file("mls/transcript-hashes.json"));
  ASSERT_FALSE(entries.empty());
  for (const auto& [index, v] : entries) {
    SCOPED_TRACE("entry " + std::to_string(index));
    auto content =
        codec::decode<messages::AuthenticatedContent>(hex_field(v, "authenticated_content"));
    ASSERT_TRUE(content.has_value()) << content.error().message();
    ASSERT_EQ(content->content.content_type(), messages::ContentType::commit);
    ASSERT_TRUE(content->auth.confirmation_tag.has_value());
    const Bytes confirmed_after = hex_field(v, "confirmed_transcript_hash_after");
    // The tag is checked against the vector's confirmed hash, so verification does not depend on
    // the hash recomputed below.
    ASSERT_TRUE(verify_confirmation_tag(hex_field(v, "confirmation_key"), confirmed_after,
                                        *content->auth.confirmation_tag))
        << "field confirmation_tag";
    auto hashes = next_transcript_hashes(hex_field(v, "interim_transcript_hash_before"), *content);
    ASSERT_TRUE(hashes.has_value()) << hashes.error().message();
    ASSERT_EQ(hashes->confirmed, confirmed_after) << "field confirmed_transcript_hash_after";
    ASSERT_EQ(to_hex(hashes->interim), v.at("interim_transcript_hash_after").get<std::string>())
        << "field interim_transcript_hash_after";

    // A tag made with another key is refused.
    Bytes other_key = hex_field(v, "confirmation_key");
    // Flipping the lowest bit of the first key byte is enough for the same tag to be refused with
    // ProtocolError.
    other_key[0] ^= 1;
    auto refused = verify_confirmation_tag(other_key, confirmed_after,
                                           *content->auth.confirmation_tag);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, Errc::ProtocolError);
  }
}

TEST(TranscriptHash, OnlyCommitsAreHashed) {
  messages::FramedContent proposal{Bytes{1}, 0, messages::Sender{messages::MemberSender{0}}, {},
                                   messages::Proposal{messages::Remove{1}}};
  // A proposal passed where a commit is expected fails with ProtocolError rather than being
  // hashed.
  auto refused = confirmed_transcript_hash({}, messages::WireFormat::mls_private_message, proposal,
                                           Bytes(64, 0));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, Errc::ProtocolError);
}

}  // namespace
}  // namespace mls::schedule
