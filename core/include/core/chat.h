#pragma once
// A chat's MLS traffic and its history together: each operation processes or merges in the chat's group
// (whose id is the chat id's UTF-8 bytes) and stores the history entry in one IMMEDIATE transaction,
// so the group state and the history never disagree. A failure rolls the transaction back, which
// also drops the device's loaded group states.

#include <cstdint>
#include <expected>
#include <memory>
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

// Several receives of one device in one IMMEDIATE transaction, so that a run of messages costs one commit
// instead of one each. Each `receive` answers what `receive_message` would, and its writes are kept or
// undone as one (a savepoint of its own inside the batch's transaction): an answered error stores
// nothing of that message and leaves the batch's earlier messages as they were. Nothing is durable
// before `commit`; a batch that ends without one (destroyed, or its commit failing) is rolled back
// whole, which also drops the device's loaded group states.
class ReceiveBatch {
 public:
  explicit ReceiveBatch(Client& client);
  ~ReceiveBatch();
  ReceiveBatch(const ReceiveBatch&) = delete;
  ReceiveBatch& operator=(const ReceiveBatch&) = delete;

  [[nodiscard]] std::expected<std::optional<HistoryEntry>, CoreError> receive(std::string_view chat_id,
                                                                             std::uint64_t seq,
                                                                             std::int64_t sent_at_ms,
                                                                             BytesView message, bool sealed);
  // Makes every message received so far durable; the batch can take more messages afterwards.
  [[nodiscard]] std::expected<void, CoreError> commit();
  // Messages received since the last commit.
  [[nodiscard]] std::size_t pending() const { return pending_; }

 private:
  struct Open;
  Client* client_;
  std::unique_ptr<Open> open_;
  std::size_t pending_ = 0;
};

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
