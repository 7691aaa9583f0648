#include "db/connection.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <array>
#include <cstring>
#include <filesystem>

#include "db/page_crypto.h"
#include "device/device_database.h"
#include "support/test_db.h"

namespace vesket::core::db {
namespace {

using test::TempDir;

// A keyed connection on a fresh file, with one table t(v).
std::unique_ptr<Connection> open_keyed(const std::string& path, StepFault* fault = nullptr) {
  auto connection = Connection::open(OpenSettings{.path = path, .busy_timeout_ms = 5000, .fault = fault});
  EXPECT_TRUE(connection.has_value());
  auto key = test::test_key();
  EXPECT_TRUE((*connection)->apply_key(DatabaseKey(key)).has_value());
  EXPECT_TRUE((*connection)->exec("PRAGMA journal_mode = WAL; CREATE TABLE IF NOT EXISTS t (v INTEGER)"));
  return std::move(*connection);
}

TEST(KeyPragma, RawKeyAsLowerCaseHexInDoubleQuotes) {
  struct Row {
    const char* name;
    std::array<std::uint8_t, 32> key;
    const char* hex;
  };
  std::array<std::uint8_t, 32> zeros{};
  std::array<std::uint8_t, 32> ones{};
  ones.fill(0xff);
  std::array<std::uint8_t, 32> mixed{};
  for (std::size_t i = 0; i < 32; ++i) mixed[i] = static_cast<std::uint8_t>(i * 8 + 5);  // 05, 0d, ... fd
  const Row rows[] = {
      {"zeros", zeros, "0000000000000000000000000000000000000000000000000000000000000000"},
      {"ff", ones, "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"},
      {"mixed", mixed, "050d151d252d353d454d555d656d757d858d959da5adb5bdc5cdd5dde5edf5fd"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(key_pragma(row.key), std::string("PRAGMA key = \"x'") + row.hex + "'\";");
  }
}

TEST(KeyCheck, OnlyNotADatabaseMeansAWrongKey) {
  struct Row {
    const char* name;
    int code;
    bool wrong_key;
  };
  const Row rows[] = {
      {"notadb", SQLITE_NOTADB, true},        {"busy", SQLITE_BUSY, false},
      {"busy-snapshot", SQLITE_BUSY_SNAPSHOT, false},
      {"locked", SQLITE_LOCKED, false},       {"ioerr-read", SQLITE_IOERR_READ, false},
      {"nomem", SQLITE_NOMEM, false},         {"corrupt", SQLITE_CORRUPT, false},
      {"cantopen", SQLITE_CANTOPEN, false},   {"full", SQLITE_FULL, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CoreError error = key_check_error(row.code, CoreError::storage(sqlite3_errstr(row.code)));
    EXPECT_EQ(error.kind(), row.wrong_key ? CoreErrorKind::WrongDatabaseKey : CoreErrorKind::Storage);
  }
}

TEST(Transaction, CommitKeepsAndDestructionRollsBackAndTellsListeners) {
  TempDir dir;
  auto connection = open_keyed(dir.file("t.db"));
  int rollbacks = 0;
  connection->add_rollback_listener([&] { ++rollbacks; });
  {
    auto tx = Transaction::begin(*connection, TransactionKind::Immediate);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(connection->exec("INSERT INTO t VALUES (1)"));
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(rollbacks, 0);
  {
    auto tx = Transaction::begin(*connection, TransactionKind::Deferred);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(connection->exec("INSERT INTO t VALUES (2)"));
  }
  EXPECT_EQ(rollbacks, 1);
  EXPECT_FALSE(connection->in_transaction());
  EXPECT_EQ(test::query_int(*connection, "SELECT group_concat(v) = '1' FROM t"), 1);
}

TEST(Savepoint, JoinsTheCallersTransactionAndUndoesOnlyItsOwnWork) {
  TempDir dir;
  auto connection = open_keyed(dir.file("t.db"));
  int rollbacks = 0;
  connection->add_rollback_listener([&] { ++rollbacks; });

  // Undone savepoint inside a transaction: the outer work stays and commits.
  {
    auto tx = Transaction::begin(*connection, TransactionKind::Immediate);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(connection->exec("INSERT INTO t VALUES (1)"));
    {
      auto sp = Savepoint::begin(*connection);
      ASSERT_TRUE(sp);
      ASSERT_TRUE(connection->exec("INSERT INTO t VALUES (2)"));
    }
    EXPECT_TRUE(connection->in_transaction());
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(rollbacks, 0);
  EXPECT_EQ(test::query_int(*connection, "SELECT group_concat(v) = '1' FROM t"), 1);

  // Released savepoint inside a transaction that then rolls back: its work goes with the caller's.
  {
    auto tx = Transaction::begin(*connection, TransactionKind::Immediate);
    ASSERT_TRUE(tx);
    auto sp = Savepoint::begin(*connection);
    ASSERT_TRUE(sp);
    ASSERT_TRUE(connection->exec("INSERT INTO t VALUES (3)"));
    ASSERT_TRUE(sp->release());
  }
  EXPECT_EQ(rollbacks, 1);
  EXPECT_EQ(test::query_int(*connection, "SELECT count(*) FROM t"), 1);

  // Outside a transaction a released savepoint commits on its own.
  {
    auto sp = Savepoint::begin(*connection);
    ASSERT_TRUE(sp);
    ASSERT_TRUE(connection->exec("INSERT INTO t VALUES (4)"));
    ASSERT_TRUE(sp->release());
  }
  EXPECT_FALSE(connection->in_transaction());
  EXPECT_EQ(test::query_int(*connection, "SELECT count(*) FROM t"), 2);
}

// A ROLLBACK that fails and leaves the connection inside the transaction must not wedge the device:
// without the reset every later BEGIN fails with "cannot start a transaction within a transaction".
TEST(Rollback, FailedRollbackResetsTheConnection) {
  for (bool persistent : {false, true}) {
    SCOPED_TRACE(persistent ? "persistent fault" : "transient fault");
    TempDir dir;
    StepFault fault;
    auto connection = open_keyed(dir.file("t.db"), &fault);
    ASSERT_TRUE(connection->exec("INSERT INTO t VALUES (1)"));
    int rollbacks = 0;
    connection->add_rollback_listener([&] { ++rollbacks; });
    {
      auto tx = Transaction::begin(*connection, TransactionKind::Immediate);
      ASSERT_TRUE(tx);
      ASSERT_TRUE(connection->exec("INSERT INTO t VALUES (2)"));
      auto cached = connection->cached("SELECT count(*) FROM t");  // outlives the reset
      ASSERT_TRUE(cached);
      fault.fail_at = fault.calls + 1;  // the ROLLBACK
      fault.persistent = persistent;
      tx->rollback();
      EXPECT_FALSE(connection->in_transaction());
      EXPECT_FALSE(cached->step().has_value());  // a statement of the closed handle is refused, not used
    }
    EXPECT_EQ(rollbacks, 1);
    fault.fail_at = 0;
    auto tx = Transaction::begin(*connection, TransactionKind::Immediate);
    ASSERT_TRUE(tx) << tx.error().message();
    ASSERT_TRUE(tx->commit());
    // The rolled-back row is gone and the connection is keyed again.
    EXPECT_EQ(test::query_int(*connection, "SELECT group_concat(v) = '1' FROM t"), 1);
    EXPECT_EQ(test::query_int(*connection, "SELECT count(*) FROM t"), 1);
  }
}

TEST(Statement, TypedReadsRefuseOtherTypes) {
  TempDir dir;
  auto connection = open_keyed(dir.file("t.db"));
  auto statement = connection->prepare("SELECT 1, 'text', x'00ff', NULL, 1.5, x''");
  ASSERT_TRUE(statement);
  ASSERT_TRUE(statement->step_row());
  EXPECT_EQ(statement->column_int(0).value(), 1);
  EXPECT_EQ(statement->column_text(1).value(), "text");
  EXPECT_EQ(statement->column_blob(2).value(), (Bytes{0x00, 0xff}));
  EXPECT_EQ(statement->column_optional_text(3).value(), std::nullopt);
  EXPECT_EQ(statement->column_optional_blob(3).value(), std::nullopt);
  EXPECT_EQ(statement->column_blob(5).value(), Bytes{});
  struct Row {
    const char* name;
    std::expected<void, CoreError> result;
  };
  auto drop = [](auto&& e) -> std::expected<void, CoreError> {
    if (e) return {};
    return std::unexpected(e.error());
  };
  const Row rows[] = {
      {"int-of-text", drop(statement->column_int(1))},      {"int-of-null", drop(statement->column_int(3))},
      {"int-of-real", drop(statement->column_int(4))},      {"text-of-blob", drop(statement->column_text(2))},
      {"text-of-null", drop(statement->column_text(3))},    {"blob-of-text", drop(statement->column_blob(1))},
      {"blob-of-int", drop(statement->column_optional_blob(0))},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_FALSE(row.result.has_value());
    EXPECT_EQ(row.result.error().kind(), CoreErrorKind::Storage);
    EXPECT_TRUE(row.result.error().message().starts_with("storage: invalid column type")) << row.result.error().message();
  }
}

TEST(Statement, EmptyBlobIsStoredAsABlobNotNull) {
  TempDir dir;
  auto connection = open_keyed(dir.file("t.db"));
  ASSERT_TRUE(connection->exec("CREATE TABLE b (v BLOB NOT NULL)"));
  auto insert = connection->prepare("INSERT INTO b VALUES (?1)");
  ASSERT_TRUE(insert);
  ASSERT_TRUE(insert->bind_blob(1, BytesView{}));
  ASSERT_TRUE(insert->run());
  EXPECT_EQ(test::query_int(*connection, "SELECT typeof(v) = 'blob' AND length(v) = 0 FROM b"), 1);
}

// Each WAL frame's header and page reach the file in one write: the log on disk must hold the same
// frames, so that a reader that rebuilds its index from them (as after a crash) finds every commit.
TEST(JoinedWal, FramesWrittenJoinedReadBackThroughTheDefaultLayer) {
  TempDir dir;
  const std::string path = dir.file("t.db");
  auto writer = open_keyed(path);
  ASSERT_TRUE(writer->exec("PRAGMA wal_autocheckpoint = 0"));
  for (int i = 0; i < 50; ++i) {
    auto tx = Transaction::begin(*writer, TransactionKind::Immediate);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(writer->exec("INSERT INTO t VALUES (" + std::to_string(i) + ")"));
    ASSERT_TRUE(tx->commit());
  }
  // Nothing was checkpointed: every row is in the log. Frames are 24 + 4096 bytes after a 32-byte header.
  const auto wal_size = std::filesystem::file_size(path + "-wal");
  EXPECT_GT(wal_size, 32u + 50u * 4120u - 1u);
  EXPECT_EQ((wal_size - 32) % 4120, 0u);

  // A copy of the file and its log without the writer's index: opening it rebuilds the index from the
  // frames on disk, checking every header's checksum, as after a crash.
  const std::string copy = dir.file("copy.db");
  std::filesystem::copy_file(path, copy);
  std::filesystem::copy_file(path + "-wal", copy + "-wal");
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open_v2(copy.c_str(), &reader, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  const auto key = test::test_key();
  ASSERT_EQ(sqlite3_exec(reader, key_pragma(key).c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(reader, "SELECT count(*), sum(v) FROM t", -1, &statement, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(statement, 0), 50);
  EXPECT_EQ(sqlite3_column_int(statement, 1), 49 * 50 / 2);
  sqlite3_finalize(statement);
  sqlite3_close_v2(reader);
}

}  // namespace
}  // namespace vesket::core::db
