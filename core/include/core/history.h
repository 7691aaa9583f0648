#pragma once
// A chat's local history: one entry per server sequence number that the device has handled, and the
// chat's handled-through cursor, up to which the history has no gaps.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"
#include "core/core_error.h"
#include "core/processed_message.h"

namespace vesket::core {

class Client;

// Sequence numbers are stored as signed 64-bit integers: nothing above this is ever bound.
inline constexpr std::uint64_t kMaxSeq = 9223372036854775807ULL;

enum class EntryKind { Message, Undecryptable, Commit, Removed, Notice, Skipped };

inline constexpr std::array<std::string_view, 6> kEntryKindTexts = {"message", "undecryptable", "commit",
                                                                    "removed", "notice",        "skipped"};

[[nodiscard]] constexpr std::string_view entry_kind_text(EntryKind kind) {
  return kEntryKindTexts[static_cast<std::size_t>(kind)];
}

// Exact, case-sensitive; anything else is "unknown entry kind {}".
[[nodiscard]] std::expected<EntryKind, CoreError> parse_entry_kind(std::string_view text);

// The body of an undecryptable entry for a message this device sent but never recorded.
inline constexpr std::string_view kUnrecordedOwnMessage = "sent from this device, but not recorded before the app stopped";

struct HistoryEntry {
  std::string chat_id;
  std::uint64_t seq = 0;
  EntryKind kind = EntryKind::Message;
  std::optional<std::string> sender_user_id;
  std::optional<std::string> sender_device_id;
  std::int64_t sent_at_ms = 0;
  Bytes body;
  std::optional<Bytes> sender_signature_key;  // only on entries made from processed application messages
  bool sealed = false;

  bool operator==(const HistoryEntry&) const = default;
};

// A commit entry's body: compact JSON {"epoch", "added", "removed", "change"}; "change" only when the
// change bytes are non-empty UTF-8.
[[nodiscard]] std::expected<Bytes, CoreError> commit_body(const ProcessedCommit& commit);

// The entry for a processed message; `sealed` is false (the caller may set it).
[[nodiscard]] std::expected<HistoryEntry, CoreError> entry_from_processed(std::string chat_id, std::uint64_t seq,
                                                                          std::int64_t sent_at_ms,
                                                                          const ProcessedMessage& processed);

// Stores an entry that the page decides: true when stored, false when the chat holds that number
// already (the stored entry is kept as it is).
[[nodiscard]] std::expected<bool, CoreError> record_entry(Client& client, const HistoryEntry& entry);

// The chat's cursor, 0 for a chat without one.
[[nodiscard]] std::expected<std::uint64_t, CoreError> handled_through(Client& client, std::string_view chat_id);

// Up to `limit` entries below `before_seq` (no upper bound when absent), newest first, without
// "skipped" entries.
[[nodiscard]] std::expected<std::vector<HistoryEntry>, CoreError> history_page(Client& client,
                                                                               std::string_view chat_id,
                                                                               std::optional<std::uint64_t> before_seq,
                                                                               std::uint32_t limit);

}  // namespace vesket::core
