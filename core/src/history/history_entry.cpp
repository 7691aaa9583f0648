/*
 * Turns a processed MLS message into a history entry, choosing its kind and body by which
 * alternative of the variant it holds. It also parses stored kind names back into EntryKind. A
 * commit gets a compact JSON body listing its epoch, the added and removed devices and, when
 * usable, the change text.
 */
#include <type_traits>

#include <nlohmann/json.hpp>

#include "core/bytes.h"
#include "core/history.h"

namespace vesket::core {

std::expected<EntryKind, CoreError> parse_entry_kind(std::string_view text) {
  // The enum value is the index of the matching text, so kEntryKindTexts must stay in EntryKind's
  // order.
  for (std::size_t i = 0; i < kEntryKindTexts.size(); ++i) {
    if (kEntryKindTexts[i] == text) return static_cast<EntryKind>(i);
  }
  return std::unexpected(CoreError::invalid("unknown entry kind " + text_prefix(text)));
}

namespace {

nlohmann::ordered_json device_refs(const std::vector<DeviceIdentity>& devices) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const DeviceIdentity& device : devices) {
    list.push_back(nlohmann::ordered_json{{"userId", device.user_id()}, {"deviceId", device.device_id()}});
  }
  return list;
}

// With a null sender both sender ids stay empty.
HistoryEntry entry_from(std::string chat_id, std::uint64_t seq, std::int64_t sent_at_ms, EntryKind kind,
                        const DeviceIdentity* sender, Bytes body) {
  HistoryEntry entry;
  entry.chat_id = std::move(chat_id);
  entry.seq = seq;
  entry.kind = kind;
  if (sender != nullptr) {
    entry.sender_user_id = sender->user_id();
    entry.sender_device_id = sender->device_id();
  }
  entry.sent_at_ms = sent_at_ms;
  entry.body = std::move(body);
  return entry;
}

}  // namespace

std::expected<Bytes, CoreError> commit_body(const ProcessedCommit& commit) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["epoch"] = commit.epoch;
  body["added"] = device_refs(commit.added);
  body["removed"] = device_refs(commit.removed);
  // A change that is empty or not valid UTF-8 is left out of the body instead of failing the
  // entry.
  if (!commit.change.empty() && is_utf8(commit.change)) {
    body["change"] = std::string(commit.change.begin(), commit.change.end());
  }
  // dump throws on a string that is not valid UTF-8, such as a device id in the added or removed
  // lists; that failure becomes a storage error.
  try {
    std::string text = body.dump();
    return Bytes(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(CoreError::storage(e.what()));
  }
}

std::expected<HistoryEntry, CoreError> entry_from_processed(std::string chat_id, std::uint64_t seq,
                                                            std::int64_t sent_at_ms,
                                                            const ProcessedMessage& processed) {
  return std::visit(
      [&](const auto& message) -> std::expected<HistoryEntry, CoreError> {
        using T = std::decay_t<decltype(message)>;
        if constexpr (std::is_same_v<T, ProcessedApplication>) {
          // Application messages keep their plaintext as the body, along with the sender's
          // signature key.
          HistoryEntry entry =
              entry_from(std::move(chat_id), seq, sent_at_ms, EntryKind::Message, &message.sender, message.plaintext);
          entry.sender_signature_key = message.sender_signature_key;
          return entry;
        } else if constexpr (std::is_same_v<T, ProcessedCommit>) {
          auto body = commit_body(message);
          if (!body) return std::unexpected(body.error());
          return entry_from(std::move(chat_id), seq, sent_at_ms, EntryKind::Commit, &message.sender,
                            std::move(*body));
        } else if constexpr (std::is_same_v<T, ProcessedRemoved>) {
          // Removed and proposal entries carry the sender but an empty body; a proposal is
          // recorded as Skipped.
          return entry_from(std::move(chat_id), seq, sent_at_ms, EntryKind::Removed, &message.sender, {});
        } else if constexpr (std::is_same_v<T, ProcessedProposal>) {
          return entry_from(std::move(chat_id), seq, sent_at_ms, EntryKind::Skipped, &message.sender, {});
        } else {
          // Any other alternative becomes an Undecryptable entry with no sender and the bytes of
          // kUnrecordedOwnMessage as its body.
          return entry_from(std::move(chat_id), seq, sent_at_ms, EntryKind::Undecryptable, nullptr,
                            Bytes(kUnrecordedOwnMessage.begin(), kUnrecordedOwnMessage.end()));
        }
      },
      processed);
}

}  // namespace vesket::core
