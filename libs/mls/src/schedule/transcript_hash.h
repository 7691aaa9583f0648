#pragma once
// The confirmed and interim transcript hashes of RFC 9420 §8.2:
//
//   confirmed_transcript_hash_[n] = Hash(interim_transcript_hash_[n-1] ||
//                                        ConfirmedTranscriptHashInput_[n])
//   interim_transcript_hash_[n]   = Hash(confirmed_transcript_hash_[n] ||
//                                        InterimTranscriptHashInput_[n])
//
// Both start as the empty string in a group's first epoch.

#include "mls/bytes.h"
#include "mls/error.h"
#include "mls/messages/content.h"

namespace mls::schedule {

// Hash(interim_before || ConfirmedTranscriptHashInput{wire_format, content, signature}).
// The content must be a commit (ProtocolError otherwise).
[[nodiscard]] Result<Bytes> confirmed_transcript_hash(BytesView interim_before,
                                                      messages::WireFormat wire_format,
                                                      const messages::FramedContent& content,
                                                      BytesView signature);

// The same with the wire format and the commit's FramedContent already encoded (`encoded_content`,
// as they stand in the FramedContentTBS its signature was verified over).
[[nodiscard]] Result<Bytes> confirmed_transcript_hash_encoded(BytesView interim_before, BytesView encoded_content,
                                                              BytesView signature);
// Hash(confirmed || InterimTranscriptHashInput{confirmation_tag}).
[[nodiscard]] Result<Bytes> interim_transcript_hash(BytesView confirmed,
                                                    BytesView confirmation_tag);

struct TranscriptHashes {
  Bytes confirmed;
  Bytes interim;
};

// Both hashes after a commit carried in `commit`, whose auth must hold a confirmation tag.
[[nodiscard]] Result<TranscriptHashes> next_transcript_hashes(
    BytesView interim_before, const messages::AuthenticatedContent& commit);

}  // namespace mls::schedule
