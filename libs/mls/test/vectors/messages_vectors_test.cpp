// RFC 9420 test vectors "messages": every structure decodes and re-encodes to the same bytes.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "mls/bytes.h"
#include "mls/codec/codec.h"
#include "messages/messages.h"

namespace mls::messages {
namespace {

// Decodes `bytes` as T, re-encodes it and decodes that again; answers the first problem found.
template <class T>
std::optional<std::string> round_trip(const Bytes& bytes, const std::function<std::optional<std::string>(const T&)>& check) {
  // The steps run in order, and the first failure is the answer: decode, encode, compare bytes,
  // decode again, then run the optional extra check.
  auto decoded = codec::decode<T>(bytes);
  if (!decoded) return "decode: " + decoded.error().message();
  auto encoded = codec::encode(*decoded);
  if (!encoded) return "encode: " + encoded.error().message();
  // Comparing bytes, and not only checking that decoding succeeds, catches an encoder that
  // rewrites or drops anything the decoder accepted.
  if (*encoded != bytes) return "re-encoded bytes differ";
  auto again = codec::decode<T>(*encoded);
  // Comparing the second decode with == checks that the encoding carries every field the
  // comparison looks at.
  if (!again || !(*again == *decoded)) return "second decode differs";
  // The extra check sees only a value that passed the whole round trip, and its answer becomes the
  // result.
  if (check) return check(*decoded);
  return std::nullopt;
}

template <class T>
std::optional<std::string> plain(const Bytes& bytes) {
  // The empty function is false at the check step, so only the round trip is tested.
  return round_trip<T>(bytes, {});
}

std::optional<std::string> message_of(const Bytes& bytes, WireFormat want,
                                      std::optional<ContentType> content = std::nullopt) {
  // Beyond the round trip, the wire format must match, and for a public message the content type
  // and membership tag are checked too.
  return round_trip<MLSMessage>(bytes, [&](const MLSMessage& m) -> std::optional<std::string> {
    if (m.wire_format() != want) return "wrong wire format";
    if (content) {
      // Asking for a content type on a message that is not a PublicMessage also fails here as a
      // wrong content type.
      const auto* pub = std::get_if<PublicMessage>(&m.content);
      if (pub == nullptr || pub->content.content_type() != *content) return "wrong content type";
      // A tag is required exactly when the sender is a member. A member sender without one fails
      // here, and so does a non-member sender that carries one.
      if ((pub->content.sender.sender_type() == SenderType::member) != pub->membership_tag.has_value()) {
        return "membership tag does not follow the sender";
      }
    }
    return std::nullopt;
  });
}

// Pairs a JSON key with the checker for the structure that key holds.
struct Field {
  const char* name;
  std::function<std::optional<std::string>(const Bytes&)> check;
};

// Every entry must carry every one of these keys, because at() throws on a missing one.
const Field kFields[] = {
    {"mls_welcome", [](const Bytes& b) { return message_of(b, WireFormat::mls_welcome); }},
    {"mls_group_info", [](const Bytes& b) { return message_of(b, WireFormat::mls_group_info); }},
    {"mls_key_package", [](const Bytes& b) { return message_of(b, WireFormat::mls_key_package); }},
    {"ratchet_tree", plain<RatchetTree>},
    {"group_secrets", plain<GroupSecrets>},
    {"add_proposal", plain<Add>},
    {"update_proposal", plain<Update>},
    {"remove_proposal", plain<Remove>},
    {"pre_shared_key_proposal", plain<PreSharedKey>},
    {"re_init_proposal", plain<ReInit>},
    {"external_init_proposal", plain<ExternalInit>},
    {"group_context_extensions_proposal", plain<GroupContextExtensions>},
    {"commit", plain<Commit>},
    {"public_message_application",
     [](const Bytes& b) { return message_of(b, WireFormat::mls_public_message, ContentType::application); }},
    {"public_message_proposal",
     [](const Bytes& b) { return message_of(b, WireFormat::mls_public_message, ContentType::proposal); }},
    {"public_message_commit",
     [](const Bytes& b) { return message_of(b, WireFormat::mls_public_message, ContentType::commit); }},
    {"private_message", [](const Bytes& b) { return message_of(b, WireFormat::mls_private_message); }},
};

TEST(MessagesVectors, EveryStructureRoundTrips) {
  std::ifstream in(std::string(VESKET_TESTDATA_DIR) + "/mls/messages.json");
  ASSERT_TRUE(in) << "cannot open messages.json";
  const auto entries = nlohmann::json::parse(in);
  std::size_t run = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    for (const Field& field : kFields) {
      const Bytes bytes = from_hex(entries[i].at(field.name).get<std::string>()).value();
      // ADD_FAILURE records the failure and goes on, so one bad field does not hide failures in
      // the later fields or entries.
      if (auto problem = field.check(bytes)) {
        ADD_FAILURE() << "entry " << i << " field " << field.name << ": " << *problem;
      }
      // Counts checked fields, so the final guard fails only when there was nothing to check at
      // all.
      ++run;
    }
  }
  EXPECT_GT(run, 0U);
}

}  // namespace
}  // namespace mls::messages
