/*
 * Tests for the history store: how entry kinds parse, how each chat's cursor (handled_through)
 * follows the contiguous run of stored sequence numbers, what record_entry refuses or leaves
 * alone, the sequence number range, newest-first paging, commit bodies and the entries made from
 * processed MLS results. The HistoryTest fixture opens a client on a database file in a temporary
 * directory. Tests write either through history::insert_entry inside an IMMEDIATE transaction or
 * through record_entry. They read back through handled_through, history_page and raw SQL counts.
 * The fault tests set a db::StepFault on the connection to fail a chosen call into SQLite, then
 * check that neither the connection nor the file, opened again, shows any change.
 */
#include "history/history_store.h"

#include <gtest/gtest.h>

#include <optional>

#include "core/history.h"
#include "support/test_db.h"

namespace vesket::core {
namespace {

using test::entry;
using test::TempDir;

// Both helpers copy bytes one for one with no encoding check, so as_text can also show bodies that
// are not valid UTF-8.
Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }
std::string as_text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

class HistoryTest : public ::testing::Test {
 protected:
  // The initializer uses dir_ and key_, which are declared before client_ and so already built;
  // declaring client_ above them would use them before construction.
  HistoryTest() : key_(test::test_key()), client_(test::open_ok(dir_.file("d.db"), test::identity("u1", "d1"), key_)) {}

  // Inserts rows in one IMMEDIATE transaction, as the receiving commands do.
  void insert(const std::vector<HistoryEntry>& entries) {
    // An ASSERT inside this void helper returns only from the helper, and the calling test goes
    // on, though the failure is still recorded.
    auto tx = db::Transaction::begin(db(), db::TransactionKind::Immediate);
    ASSERT_TRUE(tx);
    // The streamed seq names which entry of the batch failed.
    for (const HistoryEntry& e : entries) ASSERT_TRUE(history::insert_entry(db(), e)) << e.seq;
    ASSERT_TRUE(tx->commit());
  }
  // Sets the cursor from outside, as a join does.
  void set_cursor(const std::string& chat, std::uint64_t through) {
    // Writes the vesket_chat row directly, without any history row, so the cursor can stand above
    // rows that are missing. The chat id goes into the SQL unquoted, which holds only because the
    // test names contain no quote.
    ASSERT_TRUE(db().exec("INSERT INTO vesket_chat (chat_id, handled_through) VALUES ('" + chat + "', " +
                          std::to_string(through) + ")"));
  }
  std::uint64_t cursor(const std::string& chat) { return handled_through(client_, chat).value(); }
  db::Connection& db() { return client_.db(); }
  // Closes the file before opening it again: a device database admits one connection at a time.
  void reopen() {
    { Client closing = std::move(client_); }
    client_ = test::open_ok(dir_.file("d.db"), test::identity("u1", "d1"), key_);
  }

  TempDir dir_;
  std::array<std::uint8_t, 32> key_;
  Client client_;
};

// The six lowercase texts parse and turn back into exactly the same text. Case changes, a trailing
// space, the empty string and unknown words are all refused.
TEST(EntryKind, ParsesTheSixTextsExactly) {
  struct Row {
    const char* text;
    std::optional<EntryKind> kind;
  };
  const Row rows[] = {
      {"message", EntryKind::Message}, {"undecryptable", EntryKind::Undecryptable},
      {"commit", EntryKind::Commit},   {"removed", EntryKind::Removed},
      {"notice", EntryKind::Notice},   {"skipped", EntryKind::Skipped},
      {"Message", std::nullopt},       {"message ", std::nullopt},
      {"", std::nullopt},              {"reaction", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto parsed = parse_entry_kind(row.text);
    if (row.kind) {
      ASSERT_TRUE(parsed);
      EXPECT_EQ(*parsed, *row.kind);
      EXPECT_EQ(entry_kind_text(*parsed), row.text);
    } else {
      ASSERT_FALSE(parsed);
      // The error message ends with the raw input, so for the empty string it ends in "kind ".
      EXPECT_EQ(parsed.error().message(), std::string("invalid input: unknown entry kind ") + row.text);
    }
  }
}

// The cursor is the end of the longest contiguous run after the point where it was last set.
// Each case runs twice: through insert_entry, and as a receive stores a message, through
// insert_entry_after with the entry's position read first in the same transaction.
TEST_F(HistoryTest, CursorFollowsTheContiguousRun) {
  struct Row {
    const char* name;
    std::optional<std::uint64_t> start;  // cursor set from outside first
    std::vector<std::uint64_t> present;  // rows stored before
    std::uint64_t insert;
    EntryKind kind;
    std::uint64_t want;
  };
  // Worked cases: "fills-gap" has cursor 4 and rows 6 and 7, so inserting 5 closes the run 5-6-7
  // and the cursor becomes 7. "fills-lower-gap" stores 5 (cursor 5) and 8; inserting 7 leaves 6
  // missing, so it stays 5. "new-chat-gap" inserts 3 with 1 missing, so it stays 0.
  const Row rows[] = {
      {"new-chat-1", std::nullopt, {}, 1, EntryKind::Message, 1},
      {"new-chat-gap", std::nullopt, {}, 3, EntryKind::Message, 0},
      {"next", 4, {}, 5, EntryKind::Message, 5},
      {"gap-after-cursor", 4, {}, 6, EntryKind::Message, 4},
      {"fills-gap", 4, {6, 7}, 5, EntryKind::Message, 7},
      {"fills-lower-gap", 4, {5, 8}, 7, EntryKind::Message, 5},
      {"skipped-fills-gap", 10, {12}, 11, EntryKind::Skipped, 12},
      {"out-of-order", std::nullopt, {2, 3, 5}, 1, EntryKind::Notice, 3},
      {"below-cursor", 10, {}, 4, EntryKind::Message, 10},
  };
  for (const bool after : {false, true}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (after ? " (after a cursor read)" : ""));
      // Each pass uses its own chat name, so rows and cursor rows from the first pass cannot
      // change the results of the second.
      const std::string chat = std::string(row.name) + (after ? "-after" : "");
      if (row.start) set_cursor(chat, *row.start);
      std::vector<HistoryEntry> before;
      for (std::uint64_t seq : row.present) before.push_back(entry(chat, seq));
      // Even with no rows present this begins and commits an empty transaction.
      insert(before);
      if (!after) {
        insert({entry(chat, row.insert, row.kind)});
      } else {
        auto tx = db::Transaction::begin(db(), db::TransactionKind::Immediate);
        ASSERT_TRUE(tx);
        // Reads the cursor, whether the seq is already stored, and whether higher rows exist, all
        // in the same transaction as the insert that uses them.
        auto read = history::position(db(), chat, row.insert);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->cursor, history::cursor_row(db(), chat).value());
        EXPECT_FALSE(read->stored);
        // present.back() is taken as the highest seq, which holds because every row lists present
        // in ascending order. For "out-of-order" ({2, 3, 5}, inserting 1) this expects true.
        EXPECT_EQ(read->rows_above, !row.present.empty() && row.present.back() > row.insert);
        auto inserted = history::insert_entry_after(db(), entry(chat, row.insert, row.kind), *read);
        // A receive never stores below the cursor: it answers "handled already" before.
        ASSERT_EQ(inserted.has_value(), row.insert > read->cursor.value_or(0));
        ASSERT_TRUE(tx->commit());
      }
      // In the second pass "below-cursor" inserts nothing, so its cursor stays at the 10 set from
      // outside.
      EXPECT_EQ(cursor(chat), row.want);
    }
  }
  // After the run to 7, the next number moves the cursor on by one.
  insert({entry("fills-gap", 8)});
  EXPECT_EQ(cursor("fills-gap"), 8u);
  // A chat never seen has cursor 0 and no row.
  EXPECT_EQ(cursor("never"), 0u);
  // handled_through reports 0 for a chat it has never seen, but cursor_row shows that no
  // vesket_chat row was made for it.
  EXPECT_FALSE(history::cursor_row(db(), "never").value());
  // Other chats' rows never count.
  insert({entry("a", 1), entry("b", 2)});
  EXPECT_EQ(cursor("a"), 1u);
  // "b" has only seq 2 and its 1 is missing. The seq 1 stored for "a" does not fill that gap.
  EXPECT_EQ(cursor("b"), 0u);
}

TEST_F(HistoryTest, AdvanceLeavesAChatWithoutCursorRowWithoutOne) {
  // Raw SQL stores seq 1 with no cursor row. Advancing must not create one, even though 1 would
  // extend an empty run.
  ASSERT_TRUE(db().exec("INSERT INTO vesket_history (chat_id, seq, kind, sent_at_ms, body) VALUES ('c', 1, 'message', 0, x'')"));
  ASSERT_TRUE(history::advance_handled_through(db(), "c"));
  EXPECT_EQ(test::query_int(db(), "SELECT count(*) FROM vesket_chat"), 0);
}

// record_entry refuses the kinds only MLS produces and any entry that carries a signing key. After
// all five refusals neither table holds a row.
TEST_F(HistoryTest, RecordEntryRefusesWhatOnlyMlsMakes) {
  struct Row {
    const char* name;
    EntryKind kind;
    bool with_key;
    const char* message;
  };
  const Row rows[] = {
      {"undecryptable", EntryKind::Undecryptable, false, "invalid input: undecryptable entries come only from MLS"},
      {"commit", EntryKind::Commit, false, "invalid input: commit entries come only from MLS"},
      {"removed", EntryKind::Removed, false, "invalid input: removed entries come only from MLS"},
      {"key-on-message", EntryKind::Message, true, "invalid input: only MLS records a signing key"},
      {"key-on-commit", EntryKind::Commit, true, "invalid input: only MLS records a signing key"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HistoryEntry e = entry("c1", 1, row.kind);
    // A key on an ordinary Message is refused as well, so the key alone is enough to be refused.
    if (row.with_key) e.sender_signature_key = Bytes{1, 2};
    auto recorded = record_entry(client_, e);
    ASSERT_FALSE(recorded);
    EXPECT_EQ(recorded.error().message(), row.message);
  }
  EXPECT_EQ(test::query_int(db(), "SELECT count(*) FROM vesket_history"), 0);
  EXPECT_EQ(test::query_int(db(), "SELECT count(*) FROM vesket_chat"), 0);
}

TEST_F(HistoryTest, RecordEntryNeverOverwrites) {
  for (EntryKind first : {EntryKind::Message, EntryKind::Skipped, EntryKind::Notice}) {
    SCOPED_TRACE(entry_kind_text(first));
    const std::string chat = std::string(entry_kind_text(first));
    HistoryEntry stored = entry(chat, 5, first, text_bytes("first"));
    stored.sender_user_id = "u2";
    ASSERT_TRUE(record_entry(client_, stored).value());
    // A second record at an existing seq returns false rather than an error, whatever the stored
    // kind.
    EXPECT_FALSE(record_entry(client_, entry(chat, 5, EntryKind::Notice, text_bytes("second"))).value());
    auto page = history_page(client_, chat, std::nullopt, 10).value();
    // Skipped rows never appear in pages. Raw SQL confirms that the stored row still holds the
    // first body; the chat name equals the kind text "skipped".
    if (first == EntryKind::Skipped) {
      EXPECT_TRUE(page.empty());
      EXPECT_EQ(test::query_int(db(), "SELECT count(*) FROM vesket_history WHERE chat_id = 'skipped' AND body = "
                                      "CAST('first' AS BLOB)"),
                1);
    } else {
      ASSERT_EQ(page.size(), 1u);
      // The page still equals the first entry, sender included, so the refused second record
      // changed nothing.
      EXPECT_EQ(page[0], stored);
    }
  }
}

TEST_F(HistoryTest, SequenceNumbersAboveTheSignedRangeAreRefused) {
  // Every entry point checks the range with the same message: entry_exists, insert_entry,
  // record_entry (here with all 64 bits set) and history_page's before bound. No row is stored by
  // any of them.
  constexpr std::uint64_t kTooBig = kMaxSeq + 1;
  auto exists = history::entry_exists(db(), "c1", kTooBig);
  ASSERT_FALSE(exists);
  EXPECT_EQ(exists.error().message(), "invalid input: sequence number out of range");
  {
    // The transaction is dropped at the brace without a commit.
    auto tx = db::Transaction::begin(db(), db::TransactionKind::Immediate);
    ASSERT_TRUE(tx);
    auto inserted = history::insert_entry(db(), entry("c1", kTooBig));
    ASSERT_FALSE(inserted);
    EXPECT_EQ(inserted.error().message(), "invalid input: sequence number out of range");
  }
  auto recorded = record_entry(client_, entry("c1", ~std::uint64_t{0}));
  ASSERT_FALSE(recorded);
  EXPECT_EQ(recorded.error().message(), "invalid input: sequence number out of range");
  auto page = history_page(client_, "c1", kTooBig, 10);
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().message(), "invalid input: sequence number out of range");
  EXPECT_EQ(test::query_int(db(), "SELECT count(*) FROM vesket_history"), 0);

  // The largest number is stored and, reading from the newest entry, read back.
  ASSERT_TRUE(record_entry(client_, entry("c1", kMaxSeq, EntryKind::Message, {9})).value());
  EXPECT_TRUE(history::entry_exists(db(), "c1", kMaxSeq).value());
  auto newest = history_page(client_, "c1", std::nullopt, 1).value();
  ASSERT_EQ(newest.size(), 1u);
  EXPECT_EQ(newest[0].seq, kMaxSeq);
  // The before bound is exclusive, and c1 has nothing below kMaxSeq, so the page is empty.
  EXPECT_TRUE(history_page(client_, "c1", kMaxSeq, 1).value().empty());
}

TEST_F(HistoryTest, PagesGoBackNewestFirstWithoutSkippedEntries) {
  std::vector<HistoryEntry> rows;
  for (std::uint64_t seq = 1; seq <= 10; ++seq) {
    // Seqs 3, 6 and 9 are Skipped, which leaves 1, 2, 4, 5, 7, 8 and 10 visible in c1.
    rows.push_back(entry("c1", seq, seq % 3 == 0 ? EntryKind::Skipped : EntryKind::Message));
  }
  rows.push_back(entry("c2", 11));
  insert(rows);
  auto seqs = [&](std::optional<std::uint64_t> before, std::uint32_t limit) {
    std::vector<std::uint64_t> out;
    auto page = history_page(client_, "c1", before, limit).value();
    for (const HistoryEntry& e : page) {
      EXPECT_EQ(e.chat_id, "c1");
      out.push_back(e.seq);
    }
    return out;
  };
  // Newest first with limit 4: 10, 8, 7 and 5, passing over the skipped 9 and 6.
  EXPECT_EQ(seqs(std::nullopt, 4), (std::vector<std::uint64_t>{10, 8, 7, 5}));
  EXPECT_EQ(seqs(5, 4), (std::vector<std::uint64_t>{4, 2, 1}));  // exclusive bound
  EXPECT_EQ(seqs(1, 4), (std::vector<std::uint64_t>{}));          // the smallest seq: nothing older
  // A limit of 0 gives an empty page, not an error.
  EXPECT_EQ(seqs(std::nullopt, 0), (std::vector<std::uint64_t>{}));
  // A bound above every row returns all seven visible entries; c2's seq 11 is never included.
  EXPECT_EQ(seqs(100, 100).size(), 7u);
  // All of 1 to 10 are stored, Skipped rows included, so the run reaches 10.
  EXPECT_EQ(cursor("c1"), 10u);  // skipped rows still count for the cursor
}

// A row of a kind this version does not know (written by a newer one) must not make every page that
// reaches it fail; it is passed over, and the page is still filled from older rows.
TEST_F(HistoryTest, UnknownStoredKindsArePassedOver) {
  insert({entry("c1", 1), entry("c1", 2), entry("c1", 4)});
  ASSERT_TRUE(db().exec("INSERT INTO vesket_history (chat_id, seq, kind, sent_at_ms, body) "
                        "VALUES ('c1', 3, 'reaction', 0, x'00')"));
  std::vector<std::uint64_t> seqs;
  auto page = history_page(client_, "c1", std::nullopt, 3).value();
  for (const HistoryEntry& e : page) seqs.push_back(e.seq);
  // The limit of 3 is filled with 4, 2 and 1: the unknown row 3 takes no slot.
  EXPECT_EQ(seqs, (std::vector<std::uint64_t>{4, 2, 1}));
}

TEST_F(HistoryTest, ARowOfTheWrongColumnTypeFailsThePageWithAStorageError) {
  // The body is stored as TEXT rather than BLOB. Unlike an unknown kind, this fails the whole page
  // with the code "storage".
  ASSERT_TRUE(db().exec("INSERT INTO vesket_history (chat_id, seq, kind, sent_at_ms, body) "
                        "VALUES ('c1', 1, 'message', 0, 'text, not a blob')"));
  auto page = history_page(client_, "c1", std::nullopt, 10);
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().code(), "storage");
}

TEST_F(HistoryTest, EntriesRoundTripThroughTheTable) {
  // Every optional field is set, with a negative time and a body holding 0x00 and 0xff. The bare
  // entry sets only what entry gives plus a large time.
  HistoryEntry full = entry("c1", 7, EntryKind::Message, Bytes{0, 1, 2, 0xff});
  full.sender_user_id = "u2";
  full.sender_device_id = "d2";
  full.sent_at_ms = -5;
  full.sender_signature_key = Bytes(32, 0xab);
  full.sealed = true;
  HistoryEntry bare = entry("c1", 8, EntryKind::Notice);
  bare.sent_at_ms = 1700000000000;
  insert({full, bare});
  auto page = history_page(client_, "c1", std::nullopt, 10).value();
  ASSERT_EQ(page.size(), 2u);
  // Newest first, so seq 8 comes before seq 7.
  EXPECT_EQ(page[0], bare);
  EXPECT_EQ(page[1], full);
}

TEST(CommitBody, CompactWithChangeOnlyWhenItIsText) {
  struct Row {
    const char* name;
    Bytes change;
    const char* body;
  };
  const std::string prefix = R"({"epoch":7,"added":[{"userId":"u1","deviceId":"d2"}],"removed":[])";
  const Row rows[] = {
      {"text", text_bytes(R"({"t":"add"})"), R"(,"change":"{\"t\":\"add\"}"})"},
      {"empty", {}, "}"},
      {"not-utf8", Bytes{0x7b, 0xff, 0x7d}, "}"},
      {"overlong", Bytes{0xc0, 0xaf}, "}"},
      {"surrogate", Bytes{0xed, 0xa0, 0x80}, "}"},
      {"non-ascii", text_bytes("\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85"), ",\"change\":\"\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85\"}"},
      {"controls", text_bytes("a\nb\x01\\"), R"(,"change":"a\nb\u0001\\"})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ProcessedCommit commit{.sender = test::identity("u1", "d1"),
                           .epoch = 7,
                           .added = {test::identity("u1", "d2")},
                           .removed = {},
                           .change = row.change};
    auto body = commit_body(commit);
    ASSERT_TRUE(body);
    EXPECT_EQ(as_text(*body), prefix + row.body);
  }
  ProcessedCommit two{.sender = test::identity("u1", "d1"),
                      .epoch = 0,
                      .added = {},
                      .removed = {test::identity("u3", "d9"), test::identity("u2", "d\"q")},
                      .change = {}};
  // Removed members keep the order they were given in, a quote in a device id is escaped, and the
  // sender never appears in the body.
  EXPECT_EQ(as_text(commit_body(two).value()),
            R"({"epoch":0,"added":[],"removed":[{"userId":"u3","deviceId":"d9"},{"userId":"u2","deviceId":"d\"q"}]})");
}

// Each ProcessedMessage alternative maps to one kind: application to Message with its key and
// body, commit to Commit with the commit_body text, removed to Removed, proposal to Skipped, and
// own to Undecryptable with no sender and a fixed text. None of them is sealed.
TEST(EntryFromProcessed, EachProcessedKindMakesItsEntry) {
  const DeviceIdentity sender = test::identity("u2", "d2");
  struct Row {
    const char* name;
    ProcessedMessage processed;
    EntryKind kind;
    bool has_sender;
    std::string body;
    std::optional<Bytes> key;
  };
  const Row rows[] = {
      {"application", ProcessedApplication{sender, Bytes{7, 7}, text_bytes("hello")}, EntryKind::Message, true,
       "hello", Bytes{7, 7}},
      {"commit", ProcessedCommit{sender, 3, {}, {sender}, {}}, EntryKind::Commit, true,
       R"({"epoch":3,"added":[],"removed":[{"userId":"u2","deviceId":"d2"}]})", std::nullopt},
      {"removed", ProcessedRemoved{sender}, EntryKind::Removed, true, "", std::nullopt},
      {"proposal", ProcessedProposal{sender}, EntryKind::Skipped, true, "", std::nullopt},
      {"own", ProcessedOwn{}, EntryKind::Undecryptable, false,
       "sent from this device, but not recorded before the app stopped", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto e = entry_from_processed("c1", 9, 1234, row.processed);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->chat_id, "c1");
    EXPECT_EQ(e->seq, 9u);
    EXPECT_EQ(e->sent_at_ms, 1234);
    EXPECT_EQ(e->kind, row.kind);
    EXPECT_EQ(e->sender_user_id, row.has_sender ? std::optional<std::string>("u2") : std::nullopt);
    EXPECT_EQ(e->sender_device_id, row.has_sender ? std::optional<std::string>("d2") : std::nullopt);
    EXPECT_EQ(as_text(e->body), row.body);
    EXPECT_EQ(e->sender_signature_key, row.key);
    EXPECT_FALSE(e->sealed);
  }
}

// A failure inside insert_entry after the history row was written: the rollback leaves neither the
// row nor a cursor change, and tells the holders of in-memory state to drop it.
TEST_F(HistoryTest, RollbackAfterAFailedInsertLeavesNothing) {
  insert({entry("c1", 1)});
  int rollbacks = 0;
  db().add_rollback_listener([&] { ++rollbacks; });
  db::StepFault fault;
  db().set_fault(&fault);
  {
    auto tx = db::Transaction::begin(db(), db::TransactionKind::Immediate);
    ASSERT_TRUE(tx);
    fault.fail_at = fault.calls + 3;  // 1: insert prepare, 2: insert step, 3: cursor row prepare
    auto inserted = history::insert_entry(db(), entry("c1", 2));
    ASSERT_FALSE(inserted);
    EXPECT_EQ(inserted.error().code(), "storage");
    // insert_entry does not undo its own partial write; the row stays visible until the caller
    // rolls back.
    EXPECT_TRUE(history::entry_exists(db(), "c1", 2).value());  // the row was written in the transaction
    tx->rollback();
  }
  db().set_fault(nullptr);
  // The rollback fired the listener exactly once.
  EXPECT_EQ(rollbacks, 1);
  EXPECT_FALSE(history::entry_exists(db(), "c1", 2).value());
  EXPECT_EQ(cursor("c1"), 1u);
}

// Fail the Nth call into SQLite for N = 1, 2, ... until recording succeeds. After each failure the
// connection goes on working and sees the old state, and so does the file, opened again.
TEST_F(HistoryTest, RecordEntryFaultAtEveryStepLeavesTheOldState) {
  insert({entry("c1", 1), entry("c1", 3)});
  for (bool persistent : {false, true}) {
    SCOPED_TRACE(persistent ? "persistent" : "transient");
    // Rows 1 and 3 give cursor 1, and storing 2 in the first pass moves it to 3. The second pass
    // therefore starts from 3, and storing 4 moves it to 4.
    const std::uint64_t seq = persistent ? 4 : 2;
    bool succeeded = false;
    // Raising n eventually passes the last SQLite call that recording makes, so some n succeeds.
    for (std::uint64_t n = 1; n < 100 && !succeeded; ++n) {
      SCOPED_TRACE("fail at " + std::to_string(n));
      db::StepFault fault{.fail_at = n, .persistent = persistent};
      db().set_fault(&fault);
      auto recorded = record_entry(client_, entry("c1", seq, EntryKind::Notice, {5}));
      db().set_fault(nullptr);
      if (recorded) {
        EXPECT_TRUE(*recorded);
        succeeded = true;
        break;
      }
      EXPECT_EQ(recorded.error().code(), "storage");
      // Every failure leaves no transaction open on the connection.
      EXPECT_FALSE(db().in_transaction());
      EXPECT_FALSE(history::entry_exists(db(), "c1", seq).value());
      EXPECT_EQ(cursor("c1"), persistent ? 3u : 1u);
      {
        // Beginning an IMMEDIATE transaction again shows that the failed call left no write lock
        // behind. It is dropped uncommitted.
        auto tx = db::Transaction::begin(db(), db::TransactionKind::Immediate);
        ASSERT_TRUE(tx) << tx.error().message();
      }
      // Opening the file again checks that the failed attempt left nothing on disk either.
      reopen();
      EXPECT_FALSE(history::entry_exists(db(), "c1", seq).value());
      EXPECT_EQ(cursor("c1"), persistent ? 3u : 1u);
    }
    EXPECT_TRUE(succeeded);
    EXPECT_EQ(cursor("c1"), persistent ? 4u : 3u);
  }
  reopen();
  EXPECT_EQ(cursor("c1"), 4u);
  // Rows 1, 2, 3 and 4 are all visible; Notice entries appear in pages.
  EXPECT_EQ(history_page(client_, "c1", std::nullopt, 10).value().size(), 4u);
}

}  // namespace
}  // namespace vesket::core
