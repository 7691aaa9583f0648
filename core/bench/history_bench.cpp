// History store speed on a real SQLCipher file in WAL mode:
// - BM_RecordEntry: one entry stored per IMMEDIATE transaction (existence check, row, cursor row,
//   cursor advance, commit), entries in order as a chat receives them;
// - BM_HistoryPage: one page of 100 entries read back from a chat of 100,000 entries, from the newest
//   entry and from a point deep in the history;
// - BM_OpenDatabase: opening a device whose file holds about 1, 25 or 100 MiB of history (the key
//   check on page 1, the write-ahead log's check, migrations and the identity), file cached. The rest
//   of the file's pages are checked after the open (DatabaseAudit), which this does not time.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>

#include "core/device_database.h"
#include "core/history.h"
#include "db/connection.h"
#include "history/history_store.h"
#include "support/temp_dir.h"

namespace vesket::core {
namespace {


std::array<std::uint8_t, 32> bench_key() {
  std::array<std::uint8_t, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return key;
}

HistoryEntry message(std::uint64_t seq) {
  HistoryEntry entry;
  entry.chat_id = "chat-0001";
  entry.seq = seq;
  entry.kind = EntryKind::Message;
  entry.sender_user_id = "user-42";
  entry.sender_device_id = "device-7";
  entry.sent_at_ms = 1700000000000 + static_cast<std::int64_t>(seq);
  entry.body = Bytes(200, static_cast<std::uint8_t>(seq));  // a typical short message payload
  return entry;
}

Client open_bench(const test::TempDir& dir) {
  auto key = bench_key();
  auto id = DeviceIdentity::make("user-1", "device-1");
  auto client = open_database(dir.file("bench.db"), *id, key);
  if (!client) abort();
  return std::move(*client);
}

void BM_RecordEntry(benchmark::State& state) {
  test::TempDir dir("vesket-bench-");
  Client client = open_bench(dir);
  std::uint64_t seq = 0;
  for (auto _ : state) {
    auto stored = record_entry(client, message(++seq));
    if (!stored || !*stored) state.SkipWithError("record failed");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(seq));
}
BENCHMARK(BM_RecordEntry)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_HistoryPage(benchmark::State& state) {
  constexpr std::uint64_t kEntries = 100000;
  test::TempDir dir("vesket-bench-");
  Client client = open_bench(dir);
  {
    auto tx = db::Transaction::begin(client.db(), db::TransactionKind::Immediate);
    if (!tx) abort();
    for (std::uint64_t seq = 1; seq <= kEntries; ++seq) {
      if (!history::insert_entry(client.db(), message(seq))) abort();
    }
    if (!tx->commit()) abort();
  }
  const std::optional<std::uint64_t> before =
      state.range(0) == 0 ? std::nullopt : std::optional<std::uint64_t>(static_cast<std::uint64_t>(state.range(0)));
  for (auto _ : state) {
    auto page = history_page(client, "chat-0001", before, 100);
    if (!page || page->size() != 100) state.SkipWithError("page read failed");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_HistoryPage)->Arg(0)->Arg(50000)->Arg(200)->Unit(benchmark::kMicrosecond);

// A device file of about `mib` MiB of history in `dir`.
void make_history_file(const test::TempDir& dir, std::int64_t mib) {
  Client client = open_bench(dir);
  auto tx = db::Transaction::begin(client.db(), db::TransactionKind::Immediate);
  if (!tx) abort();
  // About 1 KiB of row per entry.
  const auto entries = static_cast<std::uint64_t>(mib) * 1024;
  for (std::uint64_t seq = 1; seq <= entries; ++seq) {
    HistoryEntry entry = message(seq);
    entry.body.resize(900);
    if (!history::insert_entry(client.db(), entry)) abort();
  }
  if (!tx->commit()) abort();
}

void BM_OpenDatabase(benchmark::State& state) {
  test::TempDir dir("vesket-bench-");
  make_history_file(dir, state.range(0));
  state.counters["file_MiB"] = static_cast<double>(std::filesystem::file_size(dir.file("bench.db"))) / (1 << 20);
  for (auto _ : state) {
    Client client = open_bench(dir);
    benchmark::DoNotOptimize(client);
  }
}
BENCHMARK(BM_OpenDatabase)->Arg(1)->Arg(25)->Arg(100)->Unit(benchmark::kMillisecond);

// - BM_AuditDatabase: the check of every page that follows an open, run at once (in the program it
//   runs in slices on a background thread), on the same files.
void BM_AuditDatabase(benchmark::State& state) {
  test::TempDir dir("vesket-bench-");
  make_history_file(dir, state.range(0));
  Client client = open_bench(dir);
  for (auto _ : state) {
    if (DatabaseAudit::run_all(client)) state.SkipWithError("the file is damaged");
  }
}
BENCHMARK(BM_AuditDatabase)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vesket::core
