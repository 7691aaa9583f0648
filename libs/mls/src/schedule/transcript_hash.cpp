#include "mls/schedule/transcript_hash.h"

#include "crypto/try.h"
#include "mls/codec/codec.h"
#include "mls/crypto/hash.h"

namespace mls::schedule {
namespace {

Result<Bytes> hash_concat(BytesView first, const Bytes& second) {
  Bytes input;
  input.reserve(first.size() + second.size());
  input.insert(input.end(), first.begin(), first.end());
  input.insert(input.end(), second.begin(), second.end());
  return crypto::sha256(input);
}

}  // namespace

Result<Bytes> confirmed_transcript_hash(BytesView interim_before,
                                        messages::WireFormat wire_format,
                                        const messages::FramedContent& content,
                                        BytesView signature) {
  if (content.content_type() != messages::ContentType::commit) {
    return fail(Errc::ProtocolError, "transcript hashes cover commits only");
  }
  MLS_TRY(input, codec::encode(messages::ConfirmedTranscriptHashInput{
                     wire_format, content, Bytes(signature.begin(), signature.end())}));
  return hash_concat(interim_before, input);
}

Result<Bytes> interim_transcript_hash(BytesView confirmed, BytesView confirmation_tag) {
  MLS_TRY(input, codec::encode(messages::InterimTranscriptHashInput{
                     Bytes(confirmation_tag.begin(), confirmation_tag.end())}));
  return hash_concat(confirmed, input);
}

Result<TranscriptHashes> next_transcript_hashes(BytesView interim_before,
                                                const messages::AuthenticatedContent& commit) {
  if (!commit.auth.confirmation_tag) {
    return fail(Errc::ProtocolError, "a commit without a confirmation tag");
  }
  MLS_TRY(confirmed, confirmed_transcript_hash(interim_before, commit.wire_format, commit.content,
                                               commit.auth.signature));
  MLS_TRY(interim, interim_transcript_hash(confirmed, *commit.auth.confirmation_tag));
  return TranscriptHashes{std::move(confirmed), std::move(interim)};
}

}  // namespace mls::schedule
