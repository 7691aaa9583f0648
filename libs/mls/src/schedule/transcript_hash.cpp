/*
 * Computes the MLS confirmed and interim transcript hashes that a commit advances. The confirmed
 * hash is taken over the previous interim hash followed by the encoded wire format, the commit
 * content and the length-prefixed signature. The interim hash is then taken over that confirmed
 * hash and the encoded confirmation tag. next_transcript_hashes runs both steps in that order.
 */
#include "schedule/transcript_hash.h"

#include "crypto/try.h"
#include "mls/codec/codec.h"
#include "crypto/hash.h"

namespace mls::schedule {
namespace {

// Passes both views to sha256 in order, as one input.
Result<Bytes> hash_concat(BytesView first, BytesView second) { return crypto::sha256({first, second}); }

}  // namespace

Result<Bytes> confirmed_transcript_hash(BytesView interim_before,
                                        messages::WireFormat wire_format,
                                        const messages::FramedContent& content,
                                        BytesView signature) {
  if (content.content_type() != messages::ContentType::commit) {
    return fail(Errc::ProtocolError, "transcript hashes cover commits only");
  }
  // ConfirmedTranscriptHashInput written from the content in place: a commit's content carries its
  // whole update path, which a copy into the input struct would duplicate.
  codec::Writer w;
  MLS_CHECK(codec::write(w, wire_format));
  MLS_CHECK(codec::write(w, content));
  // The signature is written with a varint length prefix. confirmed_transcript_hash_encoded builds
  // the same prefix, so both give the same hash for the same encoded content.
  MLS_CHECK(w.write_varint(signature.size()));
  w.write_bytes(signature);
  return hash_concat(interim_before, w.take());
}

Result<Bytes> confirmed_transcript_hash_encoded(BytesView interim_before, BytesView encoded_content,
                                                BytesView signature) {
  Bytes header;
  codec::Writer w;
  MLS_CHECK(w.write_varint(signature.size()));
  header = w.take();
  return crypto::sha256({interim_before, encoded_content, header, signature});
}

Result<Bytes> interim_transcript_hash(BytesView confirmed, BytesView confirmation_tag) {
  MLS_TRY(input, codec::encode(messages::InterimTranscriptHashInput{
                     Bytes(confirmation_tag.begin(), confirmation_tag.end())}));
  return hash_concat(confirmed, input);
}

Result<TranscriptHashes> next_transcript_hashes(BytesView interim_before,
                                                const messages::AuthenticatedContent& commit) {
  // The interim hash is taken over the confirmation tag, so a commit without one cannot advance
  // the transcript.
  if (!commit.auth.confirmation_tag) {
    return fail(Errc::ProtocolError, "a commit without a confirmation tag");
  }
  MLS_TRY(confirmed, confirmed_transcript_hash(interim_before, commit.wire_format, commit.content,
                                               commit.auth.signature));
  MLS_TRY(interim, interim_transcript_hash(confirmed, *commit.auth.confirmation_tag));
  return TranscriptHashes{std::move(confirmed), std::move(interim)};
}

}  // namespace mls::schedule
