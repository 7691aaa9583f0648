#pragma once
// The statements on vesket_history and vesket_chat. Writers run inside a transaction that the caller
// opened, except `record_entry`, which opens its own IMMEDIATE transaction.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "core/history.h"
#include "db/connection.h"

namespace vesket::core::history {

// The entry at the statement's current row, whose columns are those of the history query.
[[nodiscard]] std::expected<HistoryEntry, CoreError> read_entry(const db::Statement& row, std::string_view chat_id);

// The chat's cursor as its row holds it: none when the chat has no cursor row yet.
[[nodiscard]] std::expected<std::optional<std::uint64_t>, CoreError> cursor_row(db::Connection& connection,
                                                                                std::string_view chat_id);

[[nodiscard]] std::expected<std::uint64_t, CoreError> handled_through(db::Connection& connection,
                                                                      std::string_view chat_id);

[[nodiscard]] std::expected<bool, CoreError> entry_exists(db::Connection& connection, std::string_view chat_id,
                                                          std::uint64_t seq);

// The row, the chat's cursor row (at 0 when missing) and the cursor advanced. Inside the caller's
// transaction; on failure the caller rolls back.
[[nodiscard]] std::expected<void, CoreError> insert_entry(db::Connection& connection, const HistoryEntry& entry);

// Where `seq` stands in the chat, read in one statement by a receive before it processes a message:
// the cursor row, whether a row holds `seq`, and whether rows above it arrived early.
struct Position {
  std::optional<std::uint64_t> cursor;  // none: the chat has no cursor row yet
  bool stored = false;
  bool rows_above = false;
};
[[nodiscard]] std::expected<Position, CoreError> position(db::Connection& connection, std::string_view chat_id,
                                                          std::uint64_t seq);

// `insert_entry` for a caller that read the entry's `position` in the same transaction and found its
// sequence number past the cursor: the cursor is not read again, and the next message in order moves
// it with one update.
[[nodiscard]] std::expected<void, CoreError> insert_entry_after(db::Connection& connection, const HistoryEntry& entry,
                                                                const Position& position);

// Moves the cursor over the run of stored sequence numbers that follows it. A chat without a cursor
// row keeps having none.
[[nodiscard]] std::expected<void, CoreError> advance_handled_through(db::Connection& connection,
                                                                     std::string_view chat_id);

[[nodiscard]] std::expected<bool, CoreError> record_entry(db::Connection& connection, const HistoryEntry& entry);

[[nodiscard]] std::expected<std::vector<HistoryEntry>, CoreError> history_page(
    db::Connection& connection, std::string_view chat_id, std::optional<std::uint64_t> before_seq,
    std::uint32_t limit);

}  // namespace vesket::core::history
