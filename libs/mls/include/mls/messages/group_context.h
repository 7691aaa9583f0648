#pragma once
// The group context (RFC 9420 §8.1).

#include <cstdint>
#include <vector>

#include "mls/messages/common.h"

namespace mls::messages {

// struct {
//     ProtocolVersion version = mls10;
//     CipherSuite cipher_suite;
//     opaque group_id<V>;
//     uint64 epoch;
//     opaque tree_hash<V>;
//     opaque confirmed_transcript_hash<V>;
//     Extension extensions<V>;
// } GroupContext;                                                    RFC 9420 §8.1
struct GroupContext {
  ProtocolVersion version = ProtocolVersion::mls10;
  CipherSuite cipher_suite = CipherSuite::reserved;
  Bytes group_id;
  std::uint64_t epoch = 0;
  Bytes tree_hash;
  Bytes confirmed_transcript_hash;
  std::vector<Extension> extensions;
  static constexpr auto wire =
      codec::fields(&GroupContext::version, &GroupContext::cipher_suite, &GroupContext::group_id,
                    &GroupContext::epoch, &GroupContext::tree_hash, &GroupContext::confirmed_transcript_hash,
                    &GroupContext::extensions);
};

}  // namespace mls::messages
