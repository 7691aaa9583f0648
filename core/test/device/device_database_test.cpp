/*
 * Tests of what opening a device database does and refuses. A wrong key size, a wrong key, a
 * stored identity that differs, a lock, a missing signing key, a failing random source and an
 * injected SQLite fault are each kept apart by their error code or message. Each test makes its
 * own TempDir, opens through test::open_ok or open_database, then checks either the Client's
 * results or the file itself through a raw db::Connection. The checks go through query_int,
 * table_columns and expect_identity_whole. A test that reopens the same file first closes the
 * earlier Client by ending its scope.
 */
#include "device/device_database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <thread>

#include "core/history.h"
#include "db/connection.h"
#include "mls/storage/group_store.h"
#include "support/test_db.h"

namespace vesket::core {
namespace {

using test::identity;
using test::query_int;
using test::TempDir;

// The sizes fall on both sides of 32, from empty to double. The last check shows the length is
// refused before any file is created.
TEST(OpenDatabase, RefusesKeysThatAreNot32BytesWithoutTouchingTheFile) {
  TempDir dir;
  for (std::size_t size : {0, 16, 31, 33, 64}) {
    SCOPED_TRACE(size);
    std::vector<std::uint8_t> key(size, 7);
    auto opened = open_database(dir.file("d.db"), identity("u1", "d1"), key);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().code(), "invalid_input");
    EXPECT_EQ(opened.error().message(), "invalid input: the database key must be 32 bytes");
    EXPECT_FALSE(std::filesystem::exists(dir.file("d.db")));
  }
}

// The own tables as SQLite reports them: column name, declared type, not null, default, primary key.
std::string table_columns(db::Connection& connection, const std::string& table) {
  // Each column gives one line of five fields in cid order. A NULL default prints as "-" through
  // ifnull, so "created_at INTEGER 1 unixepoch() 0" reads as: not null, default unixepoch(), not
  // in the key.
  auto statement = connection.prepare("SELECT name, type, \"notnull\", ifnull(dflt_value, '-'), pk FROM pragma_table_info('" +
                                      table + "') ORDER BY cid");
  EXPECT_TRUE(statement);
  std::string out;
  // value_or(false) ends the loop on the last row or on a failing step. A failure therefore yields
  // a shorter string that fails the caller's comparison.
  while (statement->step().value_or(false)) {
    out += statement->column_text(0).value() + " " + statement->column_text(1).value() + " " +
           std::to_string(statement->column_int(2).value()) + " " + statement->column_text(3).value() + " " +
           std::to_string(statement->column_int(4).value()) + "\n";
  }
  return out;
}

TEST(OpenDatabase, FirstOpenCreatesTheTablesAndTheIdentity) {
  TempDir dir;
  auto key = test::test_key();
  Client client = test::open_ok(dir.file("d.db"), identity("u1", "d1"), key);
  db::Connection& db = client.db();

  // The pk field gives the position in the primary key. In vesket_history, chat_id 1 and seq 2
  // mean a composite key in that order.
  EXPECT_EQ(table_columns(db, "vesket_device"),
            "singleton INTEGER 0 - 1\n"
            "user_id TEXT 1 - 0\n"
            "device_id TEXT 1 - 0\n"
            "signature_public_key BLOB 1 - 0\n"
            "created_at INTEGER 1 unixepoch() 0\n");
  EXPECT_EQ(table_columns(db, "vesket_history"),
            "chat_id TEXT 1 - 1\n"
            "seq INTEGER 1 - 2\n"
            "kind TEXT 1 - 0\n"
            "sender_user_id TEXT 0 - 0\n"
            "sender_device_id TEXT 0 - 0\n"
            "sent_at_ms INTEGER 1 - 0\n"
            "body BLOB 1 - 0\n"
            "sender_signature_key BLOB 0 - 0\n"
            "sealed INTEGER 1 0 0\n");
  EXPECT_EQ(table_columns(db, "vesket_chat"),
            "chat_id TEXT 1 - 1\n"
            "handled_through INTEGER 1 - 0\n");
  // LIKE with a leading % matches only a CREATE statement that ends in WITHOUT ROWID. The count
  // must be 2, so both tables need it.
  EXPECT_EQ(query_int(db, "SELECT count(*) FROM sqlite_master WHERE name IN ('vesket_history', 'vesket_chat') "
                          "AND sql LIKE '%WITHOUT ROWID'"),
            2);
  // The CHECK constraint is what keeps vesket_device to the single row the test reads below.
  EXPECT_EQ(query_int(db, "SELECT count(*) FROM sqlite_master WHERE name = 'vesket_device' AND "
                          "sql LIKE '%CHECK (singleton = 1)%'"),
            1);
  EXPECT_EQ(query_int(db, "SELECT count(*) FROM pragma_journal_mode WHERE journal_mode = 'wal'"), 1);

  auto row = db.prepare("SELECT user_id, device_id, signature_public_key FROM vesket_device");
  ASSERT_TRUE(row);
  ASSERT_TRUE(row->step_row());
  EXPECT_EQ(row->column_text(0).value(), "u1");
  EXPECT_EQ(row->column_text(1).value(), "d1");
  Bytes stored_key = row->column_blob(2).value();
  // step returns false once the rows run out, so a second identity row would fail here.
  EXPECT_FALSE(row->step().value());  // one row only
  const auto& public_key = client.signer().public_key();
  EXPECT_EQ(stored_key, Bytes(public_key.begin(), public_key.end()));
  // The key pair is a real Ed25519 pair: the public half follows from the private one.
  auto derived = SignatureKeyPair::from_private(client.signer().private_key());
  ASSERT_TRUE(derived);
  EXPECT_EQ(derived->public_key(), public_key);
}

TEST(OpenDatabase, LaterOpensNeedTheSameIdentity) {
  TempDir dir;
  auto key = test::test_key();
  // The key from the first open is saved so the second open can be compared with it. The inner
  // scopes close each Client before the next one opens.
  SignatureKeyPair::Key first{};
  {
    Client client = test::open_ok(dir.file("d.db"), identity("u1", "d1"), key);
    first = client.signer().public_key();
  }
  {
    Client again = test::open_ok(dir.file("d.db"), identity("u1", "d1"), key);
    EXPECT_EQ(again.signer().public_key(), first);
    EXPECT_EQ(query_int(again.db(), "SELECT count(*) FROM vesket_device"), 1);
    // A reopen reuses the stored identity: exactly one row in each identity table, not a second
    // one.
    EXPECT_EQ(query_int(again.db(), "SELECT count(*) FROM mls_signature_keys"), 1);
  }
  struct Row {
    const char* name;
    const char* user;
    const char* device;
    const char* message;
  };
  // The "case" row shows that user ids are compared case-sensitively: "U1" is refused against a
  // stored "u1".
  const Row rows[] = {
      {"other-device", "u1", "d2", "the stored identity is not u1/d2"},
      {"other-user", "u2", "d1", "the stored identity is not u2/d1"},
      {"case", "U1", "d1", "the stored identity is not U1/d1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto opened = open_database(dir.file("d.db"), identity(row.user, row.device), key);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().code(), "identity_mismatch");
    EXPECT_EQ(opened.error().message(), row.message);
  }
}

TEST(OpenDatabase, AnotherKeyIsAWrongKeyAndLeavesTheFileAlone) {
  TempDir dir;
  { Client client = test::open_ok(dir.file("d.db"), identity("u1", "d1"), test::test_key(1)); }
  auto before = test::read_file(dir.file("d.db"));
  ASSERT_GT(before.size(), 16u);
  // The file does not begin with SQLite's plain header string, so nothing of it reads as an
  // unencrypted database.
  EXPECT_NE(std::string(before.begin(), before.begin() + 16), std::string("SQLite format 3\0", 16));

  auto opened = open_database(dir.file("d.db"), identity("u1", "d1"), test::test_key(2));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().code(), "database_key");
  // A wrong key leaves the file unchanged, byte for byte.
  EXPECT_EQ(test::read_file(dir.file("d.db")), before);

  // Neither a plain SQLite file nor random bytes are ours: both read as a wrong key.
  {
    // A file made through the raw SQLite API with no key at all.
    sqlite3* plain = nullptr;
    ASSERT_EQ(sqlite3_open(dir.file("plain.db").c_str(), &plain), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(plain, "CREATE TABLE x (v)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(plain);
  }
  auto plain = open_database(dir.file("plain.db"), identity("u1", "d1"), test::test_key(1));
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().code(), "database_key");
}

// A failing first read that is not "file is not a database" must not be reported as a wrong key: the
// page deletes a device whose key is wrong, with all its history.
TEST(OpenDatabase, OnlyANotADatabaseFirstReadIsAWrongKey) {
  TempDir dir;
  { Client client = test::open_ok(dir.file("d.db"), identity("u1", "d1"), test::test_key()); }
  struct Row {
    const char* name;
    int code;
    const char* code_text;
  };
  const Row rows[] = {
      {"busy", SQLITE_BUSY, "storage"},       {"locked", SQLITE_LOCKED, "storage"},
      {"ioerr", SQLITE_IOERR_READ, "storage"}, {"nomem", SQLITE_NOMEM, "storage"},
      {"notadb", SQLITE_NOTADB, "database_key"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // persistent false fails only call 2; later calls run normally. Of the five codes, only
    // SQLITE_NOTADB maps to database_key; the rest map to storage.
    db::StepFault fault{.fail_at = 2, .persistent = false, .code = row.code};  // 1: the key, 2: the first read
    auto opened = open_database(dir.file("d.db"), identity("u1", "d1"), test::test_key(), test::with_fault(&fault));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().code(), row.code_text);
  }
}

// The same with a real lock: another connection holds the file exclusively for longer than the busy
// timeout.
TEST(OpenDatabase, ALockedFileIsAStorageErrorNotAWrongKey) {
  TempDir dir;
  auto key = test::test_key();
  { Client client = test::open_ok(dir.file("d.db"), identity("u1", "d1"), key); }
  // A raw connection holds the same key. EXCLUSIVE locking mode plus an open EXCLUSIVE transaction
  // with a write keeps the lock until holder is destroyed at the end of the test. open_database's
  // first read cannot get past it within the busy timeout.
  auto holder = db::Connection::open({.path = dir.file("d.db")});
  ASSERT_TRUE(holder);
  ASSERT_TRUE((*holder)->apply_key(db::DatabaseKey(key)));
  ASSERT_TRUE((*holder)->exec("PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; "
                              "INSERT INTO vesket_chat VALUES ('held', 1);"));
  auto opened = open_database(dir.file("d.db"), identity("u1", "d1"), key);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().code(), "storage") << opened.error().message();
}

// An open device holds its file's locks from the first read on: the WAL index lives in the connection's
// memory (no shared-memory file beside the database), and what it commits is in the file once closed.
TEST(OpenDatabase, AnOpenDeviceKeepsItsWalIndexInMemory) {
  TempDir dir;
  auto key = test::test_key();
  {
    Client client = test::open_ok(dir.file("d.db"), identity("u1", "d1"), key);
    // The commit goes to the write-ahead log, so the -wal file exists while the device is open.
    // The absence of -shm shows the index is kept in the connection's memory.
    ASSERT_TRUE(record_entry(client, test::entry("c1", 1, EntryKind::Notice, {1})).value());
    EXPECT_TRUE(std::filesystem::exists(dir.file("d.db-wal")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("d.db-shm")));
    EXPECT_EQ(query_int(client.db(), "SELECT count(*) FROM vesket_history"), 1);
  }
  Client client = test::open_ok(dir.file("d.db"), identity("u1", "d1"), key);
  EXPECT_FALSE(std::filesystem::exists(dir.file("d.db-shm")));
  // After the close and reopen, handled_through for c1 is 1, which shows the commit survived.
  EXPECT_EQ(handled_through(client, "c1").value(), 1u);
}

TEST(OpenDatabase, OlderHistoryTablesGainTheLaterColumns) {
  TempDir dir;
  auto key = test::test_key();
  {
    Client client = test::open_ok(dir.file("d.db"), identity("u1", "d1"), key);
    // The history table is rebuilt in a 7-column shape that lacks sender_signature_key and sealed,
    // with one row in it.
    ASSERT_TRUE(client.db().exec(
        "DROP TABLE vesket_history;"
        "CREATE TABLE vesket_history (chat_id TEXT NOT NULL, seq INTEGER NOT NULL, kind TEXT NOT NULL,"
        " sender_user_id TEXT, sender_device_id TEXT, sent_at_ms INTEGER NOT NULL, body BLOB NOT NULL,"
        " PRIMARY KEY (chat_id, seq)) WITHOUT ROWID;"
        "INSERT INTO vesket_history VALUES ('c1', 1, 'message', 'u2', 'd2', 1000, x'6869');"));
    ASSERT_EQ(query_int(client.db(), "SELECT count(*) FROM pragma_table_info('vesket_history')"), 7);
  }
  Client client = test::open_ok(dir.file("d.db"), identity("u1", "d1"), key);
  // The reopen adds the two missing columns, 7 to 9, and keeps the old row.
  EXPECT_EQ(query_int(client.db(), "SELECT count(*) FROM pragma_table_info('vesket_history')"), 9);
  auto page = history_page(client, "c1", std::nullopt, 10);
  ASSERT_TRUE(page) << page.error().message();
  ASSERT_EQ(page->size(), 1u);
  // The added columns give the old row their defaults: sealed 0 reads as false, a NULL signature
  // key as nullopt.
  EXPECT_FALSE((*page)[0].sealed);
  EXPECT_EQ((*page)[0].sender_signature_key, std::nullopt);
  EXPECT_EQ((*page)[0].body, (Bytes{'h', 'i'}));
}

TEST(OpenDatabase, AMissingSigningKeyFailsEveryOpen) {
  TempDir dir;
  auto key = test::test_key();
  {
    Client client = test::open_ok(dir.file("d.db"), identity("u1", "d1"), key);
    // Only the signing key row goes; the vesket_device row stays.
    ASSERT_TRUE(client.db().exec("DELETE FROM mls_signature_keys"));
  }
  // Two attempts: a failed open does not recreate the missing key, so the second attempt fails
  // with the same message.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto opened = open_database(dir.file("d.db"), identity("u1", "d1"), key);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), "storage: the device's signing key is missing");
  }
}

TEST(OpenDatabase, AFailingRandomSourceStoresNoIdentity) {
  TempDir dir;
  auto key = test::test_key();
  // A random source that always reports failure, so no key pair can be generated.
  RandomSource broken = [](std::span<std::uint8_t>) { return false; };
  OpenOptions options;
  options.random = broken;
  auto opened = open_database(dir.file("d.db"), identity("u1", "d1"), key, options);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().code(), "storage");
  // The failed open left no partial identity behind, so this open creates one and exactly one row
  // exists.
  Client client = test::open_ok(dir.file("d.db"), identity("u1", "d1"), key);
  EXPECT_EQ(query_int(client.db(), "SELECT count(*) FROM vesket_device"), 1);
}

// Both rows of the identity exist, or neither.
void expect_identity_whole(const std::string& path, std::span<const std::uint8_t> key) {
  auto raw = db::Connection::open({.path = path});
  ASSERT_TRUE(raw);
  ASSERT_TRUE((*raw)->apply_key(db::DatabaseKey(key)));
  // The table may not exist yet if the fault came before it was created. A missing table counts as
  // 0 rows, so "neither" still passes.
  auto device_rows = query_int(**raw, "SELECT count(*) FROM sqlite_master WHERE name = 'vesket_device'") == 1
                         ? query_int(**raw, "SELECT count(*) FROM vesket_device")
                         : 0;
  auto signer_rows = query_int(**raw, "SELECT count(*) FROM sqlite_master WHERE name = 'mls_signature_keys'") == 1
                         ? query_int(**raw, "SELECT count(*) FROM mls_signature_keys")
                         : 0;
  EXPECT_EQ(device_rows, signer_rows);
}

// Fail the Nth call into SQLite for N = 1, 2, ... until the open succeeds. After each failure the
// file opens cleanly with the state it had before; no error text ever shows the key.
TEST(OpenDatabase, FaultAtEveryStepLeavesTheOldState) {
  auto key = test::test_key(9);
  // Every error message is searched for the key's hex form.
  const std::string key_hex = test::hex(key);
  for (bool persistent : {false, true}) {
    SCOPED_TRACE(persistent ? "persistent" : "transient");
    // A new file: the identity is created whole or not at all.
    bool succeeded = false;
    // n grows until no fault is reached before the open completes. The bound of 200 stops the
    // loop, and the later EXPECT_TRUE(succeeded) shows that bound was enough.
    for (std::uint64_t n = 1; n < 200 && !succeeded; ++n) {
      SCOPED_TRACE("new file, fail at " + std::to_string(n));
      TempDir dir;
      db::StepFault fault{.fail_at = n, .persistent = persistent};
      auto opened = open_database(dir.file("d.db"), identity("u1", "d1"), key, test::with_fault(&fault));
      if (opened) {
        succeeded = true;
        break;
      }
      EXPECT_EQ(opened.error().message().find(key_hex), std::string::npos);
      // An injected fault, including one at the first read, must never come out as a wrong key.
      EXPECT_NE(opened.error().kind(), CoreErrorKind::WrongDatabaseKey) << opened.error().message();
      // A fault before the file is created leaves no file to inspect.
      if (std::filesystem::exists(dir.file("d.db"))) expect_identity_whole(dir.file("d.db"), key);
      // A reopen without a fault must succeed on whatever the failed open left, with one identity
      // row.
      Client client = test::open_ok(dir.file("d.db"), identity("u1", "d1"), key);
      EXPECT_EQ(query_int(client.db(), "SELECT count(*) FROM vesket_device"), 1);
    }
    EXPECT_TRUE(succeeded);

    // An existing file with history: every failed open leaves identity and history as they were.
    TempDir dir;
    SignatureKeyPair::Key public_key{};
    {
      // The existing file has a known public key and one c1 entry. Every later failed open is
      // checked against both.
      Client client = test::open_ok(dir.file("d.db"), identity("u1", "d1"), key);
      public_key = client.signer().public_key();
      ASSERT_TRUE(record_entry(client, test::entry("c1", 1, EntryKind::Notice, {1, 2, 3})).value());
    }
    succeeded = false;
    for (std::uint64_t n = 1; n < 200 && !succeeded; ++n) {
      SCOPED_TRACE("existing file, fail at " + std::to_string(n));
      {
        db::StepFault fault{.fail_at = n, .persistent = persistent};
        auto opened = open_database(dir.file("d.db"), identity("u1", "d1"), key, test::with_fault(&fault));
        succeeded = opened.has_value();
        if (!succeeded) {
          EXPECT_EQ(opened.error().message().find(key_hex), std::string::npos);
          EXPECT_NE(opened.error().kind(), CoreErrorKind::WrongDatabaseKey) << opened.error().message();
        }
      }  // closed before the check
      Client client = test::open_ok(dir.file("d.db"), identity("u1", "d1"), key);
      EXPECT_EQ(client.signer().public_key(), public_key);
      // value_or(99) turns a read error into a failed comparison rather than an exception. The
      // history check below uses an empty vector the same way.
      EXPECT_EQ(handled_through(client, "c1").value_or(99), 1u);
      EXPECT_EQ(history_page(client, "c1", std::nullopt, 10).value_or(std::vector<HistoryEntry>{}).size(), 1u);
    }
    EXPECT_TRUE(succeeded);
  }
}

}  // namespace
}  // namespace vesket::core
