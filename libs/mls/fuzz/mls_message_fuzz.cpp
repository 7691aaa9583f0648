// Fuzz target: the MLSMessage decoder, on any bytes.
//
// Whatever the input, decoding either fails with an error value or yields a message that encodes
// back to exactly the input (the encoding is canonical: minimal length headers, presence bytes
// 0 or 1). The payloads that the outer decoder keeps opaque and that receivers decode next (the
// ratchet tree and external senders of a group info, a private message's content) are decoded
// too. Any other outcome aborts, and so does every sanitizer finding.
//
// The entry point is libFuzzer's; fuzz/driver/ provides the loop that runs it here.

#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstddef>

#include "mls/codec/codec.h"
#include "messages/messages.h"

namespace {

using mls::BytesView;
namespace codec = mls::codec;
namespace msg = mls::messages;

[[noreturn]] void fail_property(const char* what) {
  std::fprintf(stderr, "property broken: %s\n", what);
  std::abort();
}

template <class T>
void expect_canonical(BytesView input, const T& decoded) {
  auto bytes = codec::encode(decoded);
  if (!bytes) fail_property("a decoded value does not encode");
  if (!std::equal(bytes->begin(), bytes->end(), input.begin(), input.end())) {
    fail_property("a decoded value encodes to other bytes");
  }
}

template <class T>
void decode_inner(BytesView data) {
  auto decoded = codec::decode<T>(data);
  if (decoded) {
    expect_canonical(data, *decoded);
  } else {
    (void)decoded.error().message();
  }
}

void decode_group_info_extensions(const msg::GroupInfo& info) {
  for (const auto& ext : info.extensions) {
    if (ext.extension_type == msg::ExtensionType::ratchet_tree) decode_inner<msg::RatchetTree>(ext.extension_data);
  }
  for (const auto& ext : info.group_context.extensions) {
    if (ext.extension_type == msg::ExtensionType::external_senders) {
      decode_inner<msg::ExternalSenders>(ext.extension_data);
    }
    if (ext.extension_type == msg::ExtensionType::required_capabilities) {
      decode_inner<msg::RequiredCapabilities>(ext.extension_data);
    }
  }
}

void decode_private_content(const msg::PrivateMessage& pm) {
  auto content = msg::decode_private_message_content(pm.ciphertext, pm.content_type);
  if (!content) {
    (void)content.error().message();
    return;
  }
  auto bytes = msg::encode_private_message_content(*content);
  if (!bytes || *bytes != pm.ciphertext) fail_property("private message content does not re-encode");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const BytesView input(data, size);
  auto message = msg::decode_mls_message(input);
  if (!message) {
    (void)message.error().message();
    return -1;
  }
  expect_canonical(input, *message);
  if (const auto* info = std::get_if<msg::GroupInfo>(&message->content)) decode_group_info_extensions(*info);
  if (const auto* pm = std::get_if<msg::PrivateMessage>(&message->content)) decode_private_content(*pm);
  return 0;
}
