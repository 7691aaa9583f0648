/*
 * Stores each chat's history as rows of vesket_history keyed by chat id and sequence number. Per
 * chat, vesket_chat holds a cursor, handled_through, that starts at 0 and moves only onto the
 * number one past it once that row is stored, so every number up to the cursor has a row.
 * Inserting writes the row, makes sure the cursor row exists, then walks the cursor over
 * consecutive stored numbers and writes it once. position reads the cursor and two existence flags
 * in one query so insert_entry_after can often skip that walk. Pages are read newest first.
 */
#include "history/history_store.h"

#include "core/device_database.h"

namespace vesket::core::history {

namespace {

// Every sequence number is checked against kMaxSeq before it is bound as a signed 64-bit value.
CoreError out_of_range() { return CoreError::invalid("sequence number out of range"); }

// The page query lists the kinds it shows rather than leaving out "skipped": a row whose kind this
// version does not know (written by a newer one) is passed over instead of failing every page that
// reaches it.
constexpr std::string_view kPageBelow =
    "SELECT seq, kind, sender_user_id, sender_device_id, sent_at_ms, body, sender_signature_key, sealed\n"
    "  FROM vesket_history\n"
    "  WHERE chat_id = ?1 AND seq < ?2\n"
    "    AND kind IN ('message', 'undecryptable', 'commit', 'removed', 'notice')\n"
    "  ORDER BY seq DESC\n"
    "  LIMIT ?3";
// Same as kPageBelow without the upper bound, so its limit is parameter 2 rather than 3.
constexpr std::string_view kPageNewest =
    "SELECT seq, kind, sender_user_id, sender_device_id, sent_at_ms, body, sender_signature_key, sealed\n"
    "  FROM vesket_history\n"
    "  WHERE chat_id = ?1\n"
    "    AND kind IN ('message', 'undecryptable', 'commit', 'removed', 'notice')\n"
    "  ORDER BY seq DESC\n"
    "  LIMIT ?2";

// Reads a signed integer column and refuses a negative value, so the cast to unsigned cannot wrap:
// -1 gives a storage error naming `what`.
std::expected<std::uint64_t, CoreError> unsigned_column(const db::Statement& row, int index, std::string_view what) {
  auto value = row.column_int(index);
  if (!value) return std::unexpected(value.error());
  if (*value < 0) return std::unexpected(CoreError::storage("a stored " + std::string(what) + " is negative"));
  return static_cast<std::uint64_t>(*value);
}

}  // namespace

// Columns are read by position and must follow the SELECT list of the page queries. A kind text
// that parse_entry_kind does not know fails the whole entry, and any non-zero sealed value counts
// as true.
std::expected<HistoryEntry, CoreError> read_entry(const db::Statement& row, std::string_view chat_id) {
  HistoryEntry entry;
  entry.chat_id = std::string(chat_id);
  auto seq = unsigned_column(row, 0, "sequence number");
  if (!seq) return std::unexpected(seq.error());
  entry.seq = *seq;
  auto kind_text = row.column_text(1);
  if (!kind_text) return std::unexpected(kind_text.error());
  auto kind = parse_entry_kind(*kind_text);
  if (!kind) return std::unexpected(kind.error());
  entry.kind = *kind;
  auto user = row.column_optional_text(2);
  if (!user) return std::unexpected(user.error());
  entry.sender_user_id = std::move(*user);
  auto device = row.column_optional_text(3);
  if (!device) return std::unexpected(device.error());
  entry.sender_device_id = std::move(*device);
  auto sent_at = row.column_int(4);
  if (!sent_at) return std::unexpected(sent_at.error());
  entry.sent_at_ms = *sent_at;
  auto body = row.column_blob(5);
  if (!body) return std::unexpected(body.error());
  entry.body = std::move(*body);
  auto key = row.column_optional_blob(6);
  if (!key) return std::unexpected(key.error());
  entry.sender_signature_key = std::move(*key);
  auto sealed = row.column_int(7);
  if (!sealed) return std::unexpected(sealed.error());
  entry.sealed = *sealed != 0;
  return entry;
}

// nullopt means the chat has no cursor row yet, which is distinct from a cursor standing at 0.
std::expected<std::optional<std::uint64_t>, CoreError> cursor_row(db::Connection& connection,
                                                                   std::string_view chat_id) {
  auto statement = connection.cached("SELECT handled_through FROM vesket_chat WHERE chat_id = ?1");
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind(1, chat_id); !bound) return std::unexpected(bound.error());
  auto row = statement->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::uint64_t>{};
  auto through = unsigned_column(*statement, 0, "cursor");
  if (!through) return std::unexpected(through.error());
  return std::optional<std::uint64_t>(*through);
}

// One query answers three questions for seq: where the cursor stands (absent when the chat has no
// row), whether seq itself is stored, and whether any row above seq is stored.
std::expected<Position, CoreError> position(db::Connection& connection, std::string_view chat_id, std::uint64_t seq) {
  if (seq > kMaxSeq) return std::unexpected(out_of_range());
  auto statement = connection.cached(
      "SELECT (SELECT handled_through FROM vesket_chat WHERE chat_id = ?1),\n"
      "  EXISTS (SELECT 1 FROM vesket_history WHERE chat_id = ?1 AND seq = ?2),\n"
      "  EXISTS (SELECT 1 FROM vesket_history WHERE chat_id = ?1 AND seq > ?2)");
  if (!statement) return std::unexpected(statement.error());
  std::expected<void, CoreError> bound = statement->bind(1, chat_id);
  if (bound) bound = statement->bind(2, static_cast<std::int64_t>(seq));
  if (!bound) return std::unexpected(bound.error());
  if (auto row = statement->step_row(); !row) return std::unexpected(row.error());
  Position out;
  // NULL when the chat has no cursor row (the column itself is NOT NULL).
  if (!std::holds_alternative<mls::storage::SqlNull>(statement->column_value(0))) {
    auto cursor = unsigned_column(*statement, 0, "cursor");
    if (!cursor) return std::unexpected(cursor.error());
    out.cursor = *cursor;
  }
  auto stored = statement->column_int(1);
  if (!stored) return std::unexpected(stored.error());
  out.stored = *stored != 0;
  auto above = statement->column_int(2);
  if (!above) return std::unexpected(above.error());
  out.rows_above = *above != 0;
  return out;
}

// A chat with no cursor row reports 0, the same as one whose cursor has not moved.
std::expected<std::uint64_t, CoreError> handled_through(db::Connection& connection, std::string_view chat_id) {
  auto row = cursor_row(connection, chat_id);
  if (!row) return std::unexpected(row.error());
  return row->value_or(0);
}

// True when a row exists at exactly this sequence number, whatever its kind.
std::expected<bool, CoreError> entry_exists(db::Connection& connection, std::string_view chat_id,
                                            std::uint64_t seq) {
  if (seq > kMaxSeq) return std::unexpected(out_of_range());
  auto statement = connection.cached("SELECT 1 FROM vesket_history WHERE chat_id = ?1 AND seq = ?2");
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind(1, chat_id); !bound) return std::unexpected(bound.error());
  if (auto bound = statement->bind(2, static_cast<std::int64_t>(seq)); !bound) return std::unexpected(bound.error());
  return statement->step();
}

namespace {

// Writes the row only and leaves the cursor to the callers; seq is checked against kMaxSeq before
// the insert.
std::expected<void, CoreError> insert_row(db::Connection& connection, const HistoryEntry& entry) {
  if (entry.seq > kMaxSeq) return std::unexpected(out_of_range());
  auto insert = connection.cached(
      "INSERT INTO vesket_history\n"
      "  (chat_id, seq, kind, sender_user_id, sender_device_id, sent_at_ms, body, sender_signature_key, sealed)\n"
      "  VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  if (!insert) return std::unexpected(insert.error());
  std::expected<void, CoreError> done = insert->bind(1, std::string_view(entry.chat_id));
  if (done) done = insert->bind(2, static_cast<std::int64_t>(entry.seq));
  if (done) done = insert->bind(3, entry_kind_text(entry.kind));
  if (done) done = insert->bind(4, entry.sender_user_id);
  if (done) done = insert->bind(5, entry.sender_device_id);
  if (done) done = insert->bind(6, entry.sent_at_ms);
  if (done) done = insert->bind_blob(7, BytesView(entry.body));
  if (done) done = insert->bind_blob(8, entry.sender_signature_key);
  if (done) done = insert->bind(9, std::int64_t{entry.sealed ? 1 : 0});
  if (done) done = insert->run();
  return done;
}

// The cursor stands at `from` and the chat holds every sequence number from `from` + 1 through
// `through`: it moves on while the next one is stored too, and is written once, when it moved.
std::expected<void, CoreError> advance_from(db::Connection& connection, std::string_view chat_id, std::uint64_t from,
                                            std::uint64_t through) {
  {
    // Scans upward from through. For example, from 3 with rows 4, 5 and 7 stored, the cursor ends
    // at 5.
    auto statement = connection.cached(
        "SELECT seq FROM vesket_history WHERE chat_id = ?1 AND seq > ?2 ORDER BY seq");
    if (!statement) return std::unexpected(statement.error());
    std::expected<void, CoreError> bound = statement->bind(1, chat_id);
    if (bound) bound = statement->bind(2, static_cast<std::int64_t>(through));
    if (!bound) return bound;
    for (;;) {
      auto row = statement->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      auto seq = statement->column_int(0);
      if (!seq) return std::unexpected(seq.error());
      // Numbers come back ascending, so the first one that is not through + 1 ends the run; later
      // rows cannot extend it.
      if (static_cast<std::uint64_t>(*seq) != through + 1) break;
      through = static_cast<std::uint64_t>(*seq);
    }
  }
  // No move means no write, so a message that arrives after a gap leaves the cursor row unchanged.
  if (through == from) return {};
  auto statement = connection.cached("UPDATE vesket_chat SET handled_through = ?2 WHERE chat_id = ?1");
  if (!statement) return std::unexpected(statement.error());
  std::expected<void, CoreError> done = statement->bind(1, chat_id);
  if (done) done = statement->bind(2, static_cast<std::int64_t>(through));
  if (done) done = statement->run();
  return done;
}

}  // namespace

// The cursor row is created at 0, and ON CONFLICT keeps an existing one as it is, so the walk has
// a row to read. A first entry at seq 1 moves the cursor to 1; a first entry at seq 5 leaves it at
// 0.
std::expected<void, CoreError> insert_entry(db::Connection& connection, const HistoryEntry& entry) {
  if (auto inserted = insert_row(connection, entry); !inserted) return inserted;
  {
    auto cursor = connection.cached(
        "INSERT INTO vesket_chat (chat_id, handled_through) VALUES (?1, 0)\n"
        "  ON CONFLICT (chat_id) DO NOTHING");
    if (!cursor) return std::unexpected(cursor.error());
    std::expected<void, CoreError> done = cursor->bind(1, std::string_view(entry.chat_id));
    if (done) done = cursor->run();
    if (!done) return done;
  }
  return advance_handled_through(connection, entry.chat_id);
}

// Uses a Position read beforehand instead of rereading the cursor. With no cursor row it falls
// back to insert_entry, and an entry at or below the cursor is refused before anything is written.
std::expected<void, CoreError> insert_entry_after(db::Connection& connection, const HistoryEntry& entry,
                                                  const Position& position) {
  if (!position.cursor) return insert_entry(connection, entry);
  const std::uint64_t cursor = *position.cursor;
  if (entry.seq <= cursor) return std::unexpected(CoreError::invalid("the cursor has passed the entry"));
  if (auto inserted = insert_row(connection, entry); !inserted) return inserted;
  if (entry.seq != cursor + 1) {
    // After a gap the cursor stays, unless rows stored below the entry fill the gap.
    return advance_from(connection, entry.chat_id, cursor, cursor);
  }
  // The entry is cursor + 1 and later rows exist, so the walk starts at the entry: cursor 3, entry
  // 4, rows 5 and 6 stored ends with the cursor at 6.
  if (position.rows_above) return advance_from(connection, entry.chat_id, cursor, entry.seq);
  // The next message in order, and none came early: the cursor moves onto it.
  auto statement = connection.cached("UPDATE vesket_chat SET handled_through = ?2 WHERE chat_id = ?1");
  if (!statement) return std::unexpected(statement.error());
  std::expected<void, CoreError> done = statement->bind(1, std::string_view(entry.chat_id));
  if (done) done = statement->bind(2, static_cast<std::int64_t>(entry.seq));
  if (done) done = statement->run();
  return done;
}

std::expected<void, CoreError> advance_handled_through(db::Connection& connection, std::string_view chat_id) {
  // From the cursor c: while the chat has a row at c + 1, c becomes c + 1; then c is stored, and only
  // when it moved (a message that arrives after a gap leaves the cursor row unwritten).
  std::uint64_t from = 0;
  {
    auto statement = connection.cached("SELECT handled_through FROM vesket_chat WHERE chat_id = ?1");
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = statement->bind(1, chat_id); !bound) return bound;
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};  // no cursor row: nothing to advance
    auto stored = statement->column_int(0);
    if (!stored) return std::unexpected(stored.error());
    // A cursor out of range was not written by this code: it is left as it is (reading it fails).
    if (*stored < 0 || static_cast<std::uint64_t>(*stored) >= kMaxSeq) return {};
    from = static_cast<std::uint64_t>(*stored);
  }
  return advance_from(connection, chat_id, from, from);
}

// Only kinds that do not come from MLS, without a signing key, can be recorded here. A number
// already stored returns false with nothing written. Otherwise the row and the cursor move go in
// one IMMEDIATE transaction, which takes the write lock at its start, and true means it committed.
std::expected<bool, CoreError> record_entry(db::Connection& connection, const HistoryEntry& entry) {
  if (entry.sender_signature_key) return std::unexpected(CoreError::invalid("only MLS records a signing key"));
  if (entry.kind == EntryKind::Undecryptable || entry.kind == EntryKind::Commit || entry.kind == EntryKind::Removed) {
    return std::unexpected(
        CoreError::invalid(std::string(entry_kind_text(entry.kind)) + " entries come only from MLS"));
  }
  auto exists = entry_exists(connection, entry.chat_id, entry.seq);
  if (!exists) return std::unexpected(exists.error());
  if (*exists) return false;
  auto transaction = db::Transaction::begin(connection, db::TransactionKind::Immediate);
  if (!transaction) return std::unexpected(transaction.error());
  if (auto inserted = insert_entry(connection, entry); !inserted) return std::unexpected(inserted.error());
  if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
  return true;
}

// before_seq is exclusive and results run newest first; a limit of 0 gives an empty page.
std::expected<std::vector<HistoryEntry>, CoreError> history_page(db::Connection& connection,
                                                                 std::string_view chat_id,
                                                                 std::optional<std::uint64_t> before_seq,
                                                                 std::uint32_t limit) {
  if (before_seq && *before_seq > kMaxSeq) return std::unexpected(out_of_range());
  auto statement = connection.cached(before_seq ? kPageBelow : kPageNewest);
  if (!statement) return std::unexpected(statement.error());
  // Parameters are numbered in order: with before_seq the limit is ?3, without it ?2, matching the
  // two query texts.
  int next = 1;
  std::expected<void, CoreError> bound = statement->bind(next++, chat_id);
  if (bound && before_seq) bound = statement->bind(next++, static_cast<std::int64_t>(*before_seq));
  if (bound) bound = statement->bind(next, std::int64_t{limit});
  if (!bound) return std::unexpected(bound.error());
  std::vector<HistoryEntry> entries;
  for (;;) {
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto entry = read_entry(*statement, chat_id);
    if (!entry) return std::unexpected(entry.error());
    entries.push_back(std::move(*entry));
  }
  return entries;
}

}  // namespace vesket::core::history

namespace vesket::core {

// These Client forms run the history functions on the client's own connection.
std::expected<bool, CoreError> record_entry(Client& client, const HistoryEntry& entry) {
  return history::record_entry(client.db(), entry);
}

std::expected<std::uint64_t, CoreError> handled_through(Client& client, std::string_view chat_id) {
  return history::handled_through(client.db(), chat_id);
}

std::expected<std::vector<HistoryEntry>, CoreError> history_page(Client& client, std::string_view chat_id,
                                                                 std::optional<std::uint64_t> before_seq,
                                                                 std::uint32_t limit) {
  return history::history_page(client.db(), chat_id, before_seq, limit);
}

}  // namespace vesket::core
