#include "core/chat.h"

#include <utility>

#include "client/client_internal.h"
#include "db/connection.h"
#include "history/history_store.h"

namespace vesket::core {

namespace {

Bytes chat_group_id(std::string_view chat_id) { return Bytes(chat_id.begin(), chat_id.end()); }

// Reads and processes a message in the chat's group; every failure is a value for the caller to sort.
std::expected<ProcessedMessage, CoreError> process_in_chat(Client& client, std::string_view chat_id,
                                                           BytesView message) {
  auto parsed = parse_mls_message(message);
  if (!parsed) return std::unexpected(parsed.error());
  const Bytes* group_id = detail::message_group_id(*parsed);
  if (group_id == nullptr) return std::unexpected(CoreError::invalid("Wrong wire format"));
  if (*group_id != chat_group_id(chat_id)) {
    return std::unexpected(CoreError::invalid("the message belongs to another chat"));
  }
  return detail::process_parsed(client, *parsed, message);
}

}  // namespace

namespace {

// Whether the chat handled `seq` already (the cursor is past it, or a row holds it), read inside the
// caller's transaction; the position is kept for the insert.
struct Handled {
  bool already = false;
  history::Position position;
};

std::expected<Handled, CoreError> handled_already(db::Connection& db, std::string_view chat_id, std::uint64_t seq) {
  auto position = history::position(db, chat_id, seq);
  if (!position) return std::unexpected(position.error());
  return Handled{seq <= position->cursor.value_or(0) || position->stored, *position};
}

// Processes the message and stores its entry inside the caller's transaction. An error answered here
// leaves writes behind for the caller to undo.
std::expected<HistoryEntry, CoreError> process_and_store(Client& client, std::string_view chat_id, std::uint64_t seq,
                                                         std::int64_t sent_at_ms, BytesView message, bool sealed,
                                                         const history::Position& position) {
  HistoryEntry entry;
  if (auto processed = process_in_chat(client, chat_id, message)) {
    auto built = entry_from_processed(std::string(chat_id), seq, sent_at_ms, *processed);
    if (!built) return std::unexpected(built.error());
    entry = std::move(*built);
  } else {
    const CoreError& error = processed.error();
    // A missing group or a failing database may be cured by a later attempt, and a damaged database
    // takes nothing more: nothing is stored.
    if (error.kind() == CoreErrorKind::UnknownGroup || error.kind() == CoreErrorKind::Storage ||
        error.kind() == CoreErrorKind::DamagedDatabase) {
      return std::unexpected(error);
    }
    const std::string text = error.message();
    entry.chat_id = std::string(chat_id);
    entry.seq = seq;
    entry.kind = EntryKind::Undecryptable;
    entry.sent_at_ms = sent_at_ms;
    entry.body.assign(text.begin(), text.end());
  }
  entry.sealed = sealed;
  if (auto inserted = history::insert_entry_after(client.db(), entry, position); !inserted) {
    return std::unexpected(inserted.error());
  }
  return entry;
}

}  // namespace

std::expected<std::optional<HistoryEntry>, CoreError> receive_message(Client& client, std::string_view chat_id,
                                                                     std::uint64_t seq, std::int64_t sent_at_ms,
                                                                     BytesView message, bool sealed) {
  db::Connection& db = client.db();
  // The cursor is read in the transaction that writes after it, so that the insert can rely on it.
  auto transaction = db::Transaction::begin(db, db::TransactionKind::Immediate);
  if (!transaction) return std::unexpected(transaction.error());
  auto handled = handled_already(db, chat_id, seq);
  if (!handled) return std::unexpected(handled.error());
  if (handled->already) {
    // Nothing was written: the commit only ends the transaction.
    if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
    return std::optional<HistoryEntry>{};
  }
  auto entry = process_and_store(client, chat_id, seq, sent_at_ms, message, sealed, handled->position);
  if (!entry) return std::unexpected(entry.error());
  if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
  return std::optional<HistoryEntry>(std::move(*entry));
}

struct ReceiveBatch::Open {
  db::Transaction transaction;
};

ReceiveBatch::ReceiveBatch(Client& client) : client_(&client) {}

ReceiveBatch::~ReceiveBatch() = default;  // an open transaction rolls back with `open_`

std::expected<std::optional<HistoryEntry>, CoreError> ReceiveBatch::receive(std::string_view chat_id,
                                                                          std::uint64_t seq,
                                                                          std::int64_t sent_at_ms,
                                                                          BytesView message, bool sealed) {
  db::Connection& db = client_->db();
  if (open_ && !db.in_transaction()) {
    // The database ended the transaction on its own (a failure that SQLite answers with a rollback):
    // what the batch held is gone, and so is anything loaded from it.
    open_.reset();
    pending_ = 0;
    client_->groups().clear();
    return std::unexpected(CoreError::storage("the batch's transaction was rolled back"));
  }
  if (!open_) {
    auto transaction = db::Transaction::begin(db, db::TransactionKind::Immediate);
    if (!transaction) return std::unexpected(transaction.error());
    open_ = std::make_unique<Open>(Open{std::move(*transaction)});
  }
  auto handled = handled_already(db, chat_id, seq);
  if (!handled) return std::unexpected(handled.error());
  if (handled->already) return std::optional<HistoryEntry>{};

  auto savepoint = db::Savepoint::begin(db);
  if (!savepoint) return std::unexpected(savepoint.error());
  auto entry = process_and_store(*client_, chat_id, seq, sent_at_ms, message, sealed, handled->position);
  if (entry) {
    if (auto released = savepoint->release(); !released) {
      client_->groups().clear();
      return std::unexpected(released.error());
    }
    ++pending_;
    return std::optional<HistoryEntry>(std::move(*entry));
  }
  // Undo this message's writes; group states changed in memory by the undone work are loaded again.
  { auto undone = std::move(*savepoint); }
  client_->groups().clear();
  return std::unexpected(entry.error());
}

std::expected<void, CoreError> ReceiveBatch::commit() {
  pending_ = 0;
  if (!open_) return {};
  std::unique_ptr<Open> open = std::move(open_);
  return open->transaction.commit();
}

std::expected<HistoryEntry, CoreError> commit_accepted(Client& client, std::string_view chat_id, std::uint64_t seq,
                                                       std::int64_t sent_at_ms) {
  db::Connection& db = client.db();
  auto transaction = db::Transaction::begin(db, db::TransactionKind::Immediate);
  if (!transaction) return std::unexpected(transaction.error());
  auto merged = client.merge_pending_commit(chat_group_id(chat_id));
  if (!merged) return std::unexpected(merged.error());
  auto entry = entry_from_processed(std::string(chat_id), seq, sent_at_ms, ProcessedMessage(std::move(*merged)));
  if (!entry) return std::unexpected(entry.error());
  if (auto inserted = history::insert_entry(db, *entry); !inserted) return std::unexpected(inserted.error());
  if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
  return std::move(*entry);
}

std::expected<void, CoreError> join_chat(Client& client, std::string_view chat_id, BytesView welcome,
                                         std::uint64_t through_seq, const std::optional<ServerRoster>& roster) {
  db::Connection& db = client.db();
  auto transaction = db::Transaction::begin(db, db::TransactionKind::Immediate);
  if (!transaction) return std::unexpected(transaction.error());
  auto joined = client.join_from_welcome(welcome, roster);
  if (!joined) return std::unexpected(joined.error());
  if (*joined != chat_group_id(chat_id)) return std::unexpected(CoreError::invalid("the welcome is for another chat"));
  if (through_seq > kMaxSeq) return std::unexpected(CoreError::invalid("sequence number out of range"));
  {
    auto cursor = db.cached(
        "INSERT INTO vesket_chat (chat_id, handled_through) VALUES (?1, ?2)\n"
        "  ON CONFLICT (chat_id) DO UPDATE SET handled_through = max(handled_through, excluded.handled_through)");
    if (!cursor) return std::unexpected(cursor.error());
    std::expected<void, CoreError> done = cursor->bind(1, chat_id);
    if (done) done = cursor->bind(2, static_cast<std::int64_t>(through_seq));
    if (done) done = cursor->run();
    if (!done) return done;
  }
  if (auto advanced = history::advance_handled_through(db, chat_id); !advanced) return advanced;
  return transaction->commit();
}

std::expected<bool, CoreError> record_sent(Client& client, std::string_view chat_id, std::uint64_t seq,
                                           std::int64_t sent_at_ms, BytesView body) {
  HistoryEntry entry;
  entry.chat_id = std::string(chat_id);
  entry.seq = seq;
  entry.kind = EntryKind::Message;
  entry.sender_user_id = client.identity().user_id();
  entry.sender_device_id = client.identity().device_id();
  entry.sent_at_ms = sent_at_ms;
  entry.body.assign(body.begin(), body.end());
  return record_entry(client, entry);
}

}  // namespace vesket::core
