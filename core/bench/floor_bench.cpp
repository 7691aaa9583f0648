// The floor that storing a received message is measured against, from the same machine's primitives in
// the same run: one Ed25519 verification (the sender's signature over a typical message) and one
// IMMEDIATE transaction writing four rows (the history entry, the cursor and the group's two state rows)
// to a keyed SQLCipher file in WAL mode, opened as a device database is (exclusive locking, the same page
// cryptography, synchronous NORMAL), through prepared statements on the raw handle. Nothing else of the
// core runs: a received message cannot be stored faster than this. The argument picks the parts: 1 the
// verification alone, 2 the commit alone, 3 both (the floor).

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <array>
#include <cstdint>

#include "db/connection.h"
#include "mls/crypto/ed25519.h"
#include "mls/crypto/random.h"
#include "support/temp_dir.h"

namespace vesket::core {
namespace {

void exec_or_abort(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) abort();
}

sqlite3_stmt* prepare_or_abort(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) abort();
  return statement;
}

void step_or_abort(sqlite3_stmt* statement) {
  if (sqlite3_step(statement) != SQLITE_DONE) abort();
  sqlite3_reset(statement);
}

void BM_PrimitiveFloor(benchmark::State& state) {
  mls::crypto::OsRandom random;
  auto signer = mls::crypto::SigningKey::generate(random);
  if (!signer) abort();
  const mls::Bytes signed_part(300, 0x5a);  // what a 200-byte message's signature covers, about
  auto signature = signer->sign(signed_part);
  if (!signature) abort();

  test::TempDir dir("vesket-bench-");
  auto connection = db::Connection::open(db::OpenSettings{.path = dir.file("floor.db"), .exclusive = true});
  if (!connection) abort();
  std::array<std::uint8_t, db::DatabaseKey::kSize> key{};
  key.fill(7);
  if (!(*connection)->apply_key(db::DatabaseKey(key))) abort();
  sqlite3* db = (*connection)->handle();
  exec_or_abort(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;");
  exec_or_abort(db,
                "CREATE TABLE entry (seq INTEGER PRIMARY KEY, body BLOB);"
                "CREATE TABLE cursor (chat INTEGER PRIMARY KEY, through INTEGER);"
                "CREATE TABLE state (id INTEGER PRIMARY KEY, value BLOB);");
  sqlite3_stmt* insert_entry = prepare_or_abort(db, "INSERT INTO entry VALUES (?1, zeroblob(250))");
  sqlite3_stmt* set_cursor = prepare_or_abort(db, "INSERT OR REPLACE INTO cursor VALUES (1, ?1)");
  sqlite3_stmt* set_state = prepare_or_abort(db, "INSERT OR REPLACE INTO state VALUES (?1, zeroblob(400))");
  sqlite3_stmt* begin = prepare_or_abort(db, "BEGIN IMMEDIATE");
  sqlite3_stmt* commit = prepare_or_abort(db, "COMMIT");

  std::int64_t seq = 0;
  for (auto _ : state) {
    if (state.range(0) & 1) if (!mls::crypto::ed25519_verify(signer->public_key(), signed_part, *signature)) abort();
    ++seq;
    if (!(state.range(0) & 2)) continue;
    step_or_abort(begin);
    sqlite3_bind_int64(insert_entry, 1, seq);
    step_or_abort(insert_entry);
    sqlite3_bind_int64(set_cursor, 1, seq);
    step_or_abort(set_cursor);
    for (int row : {1, 2}) {
      sqlite3_bind_int(set_state, 1, row);
      step_or_abort(set_state);
    }
    step_or_abort(commit);
  }
  state.SetItemsProcessed(state.iterations());
  for (sqlite3_stmt* statement : {insert_entry, set_cursor, set_state, begin, commit}) sqlite3_finalize(statement);
}
// Wall-clock rates, as the receive benchmark's: the kernel's part of a commit counts.
BENCHMARK(BM_PrimitiveFloor)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

}  // namespace
}  // namespace vesket::core
