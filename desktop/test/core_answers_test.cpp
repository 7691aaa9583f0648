// How the core_ commands write the core's structs for the page: member order, nulls and byte strings.

#include <gtest/gtest.h>

#include "commands/core.h"

namespace vesket::desktop::commands {
namespace {

// Dereferences the result of DeviceIdentity::make, so each call here must pass ids that make
// accepts.
core::DeviceIdentity identity(const char* user, const char* device) { return *core::DeviceIdentity::make(user, device); }

// Members come out in declaration order, not sorted. Byte fields come out as base64url without '='
// padding: three bytes give four characters, two give three. A negative sentAtMs is written as it
// is.
TEST(HistoryEntryAnswer, KeysInOrderBytesAsBase64Url) {
  core::HistoryEntry full;
  full.chat_id = "c1";
  full.seq = 42;
  full.body = core::Bytes{0xfb, 0xff, 0xfe};
  full.sender_user_id = "u2";
  full.sender_device_id = "d2";
  full.sent_at_ms = -1;
  full.sender_signature_key = core::Bytes{0xff, 0xee};
  full.sealed = true;
  EXPECT_EQ(answer_json(full).dump(),
            R"({"chatId":"c1","seq":42,"kind":"message","senderUserId":"u2","senderDeviceId":"d2",)"
            R"("sentAtMs":-1,"body":"-__-","senderSignatureKey":"_-4","sealed":true})");
  // Unset sender ids and signature key come out as null and the empty body as "". A seq at kMaxSeq
  // is written as the exact integer 2^63-1, not as a rounded double.
  core::HistoryEntry bare;
  bare.chat_id = "c1";
  bare.seq = core::kMaxSeq;
  bare.kind = core::EntryKind::Skipped;
  EXPECT_EQ(answer_json(bare).dump(),
            R"({"chatId":"c1","seq":9223372036854775807,"kind":"skipped","senderUserId":null,)"
            R"("senderDeviceId":null,"sentAtMs":0,"body":"","senderSignatureKey":null,"sealed":false})");
}

// A vector of identities becomes an array in input order, each object holding userId before
// deviceId.
TEST(DeviceRefAnswer, MembersInOrder) {
  EXPECT_EQ(answer_json(std::vector{identity("u1", "d7"), identity("u2", "d1")}).dump(),
            R"([{"userId":"u1","deviceId":"d7"},{"userId":"u2","deviceId":"d1"}])");
}

}  // namespace
}  // namespace vesket::desktop::commands
