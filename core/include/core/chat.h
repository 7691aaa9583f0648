#pragma once
// A chat's MLS traffic and its history together: each operation processes or merges in the chat's group
// (whose id is the chat id's UTF-8 bytes) and stores the history entry in one IMMEDIATE transaction,
// so the group state and the history never disagree. A failure rolls the transaction back, which
// also drops the device's loaded group states.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "core/bytes.h"
#include "core/client.h"
#include "core/core_error.h"
#include "core/history.h"

namespace vesket::core {

// Applies the message the server holds at `seq`. Answers nullopt when the chat handled `seq` already.
// A processing failure other than `UnknownGroup` and `Storage` is stored as an undecryptable entry
// whose body is the error's display text; those two store nothing and are answered.
[[nodiscard]] std::expected<std::optional<HistoryEntry>, CoreError> receive_message(Client& client,
                                                                                   std::string_view chat_id,
                                                                                   std::uint64_t seq,
                                                                                   std::int64_t sent_at_ms,
                                                                                   BytesView message, bool sealed);

// The server accepted this device's pending commit at `seq`: merges it and stores its commit entry.
[[nodiscard]] std::expected<HistoryEntry, CoreError> commit_accepted(Client& client, std::string_view chat_id,
                                                                     std::uint64_t seq, std::int64_t sent_at_ms);

// Joins (roster absent) or joins again (roster present) the chat's group from a welcome and moves the
// cursor to at least `through_seq` ("the welcome is for another chat").
[[nodiscard]] std::expected<void, CoreError> join_chat(Client& client, std::string_view chat_id, BytesView welcome,
                                                       std::uint64_t through_seq,
                                                       const std::optional<ServerRoster>& roster);

// Stores this device's own application message with the number the server gave it; false when the
// chat holds that number already.
[[nodiscard]] std::expected<bool, CoreError> record_sent(Client& client, std::string_view chat_id, std::uint64_t seq,
                                                         std::int64_t sent_at_ms, BytesView body);

}  // namespace vesket::core
