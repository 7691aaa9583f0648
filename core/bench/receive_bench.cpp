// Receiving application messages on a real SQLCipher file in WAL mode: each message read, decrypted
// and verified, its ratchet key consumed, its history entry stored and the cursor advanced, in one
// IMMEDIATE transaction (receive_message).
// - BM_ReceiveApplicationMessage: messages made by the sender in batches outside the timed part;
// - BM_EncryptAndReceive: the sender's encryption and the receiver's storing, one pair at a time;
// - BM_Encrypt/P: the sender's encryption of a P-byte payload alone (core_encrypt's work), its share
//   of synced commits included;
// - BM_ReceiveBatched/N/P: messages of P-byte payloads stored as vesket-core-host stores a stream of
//   them, up to N in one transaction (ReceiveBatch). With BM_Encrypt these are the floors of the
//   message path's benchmarks: the host runs each device's calls on a thread of its own and batches
//   up to 16 receives a commit, so its receives cannot cost less than BM_ReceiveBatched/16, and an
//   encrypt-and-receive pair through it not less than the larger of the two halves (in wall time) or
//   their sum (in CPU time).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <array>
#include <string>
#include <vector>

#include "core/chat.h"
#include "core/device_database.h"
#include "support/temp_dir.h"

namespace vesket::core {
namespace {


Client open_device(const test::TempDir& dir, const char* user, const char* device) {
  std::array<std::uint8_t, 32> key{};
  key.fill(7);
  auto client = open_database(dir.file(std::string(user) + ".db"), *DeviceIdentity::make(user, device), key);
  if (!client) abort();
  return std::move(*client);
}

// Two devices in the chat "c1", its group made by `a` and joined by `b`.
void two_in_chat(Client& a, Client& b) {
  const Bytes chat{'c', '1'};
  if (!a.create_group(chat)) abort();
  auto package = b.key_package();
  auto commit = a.commit_change(chat, std::vector<Bytes>{*package}, {}, {});
  if (!commit || !a.merge_pending_commit(chat)) abort();
  if (!join_chat(b, "c1", *commit->welcome, 0, std::nullopt)) abort();
}

void BM_ReceiveApplicationMessage(benchmark::State& state) {
  test::TempDir dir("vesket-bench-");
  Client a = open_device(dir, "u1", "d1");
  Client b = open_device(dir, "u2", "d2");
  two_in_chat(a, b);
  const Bytes chat{'c', '1'};

  const Bytes payload(200, 'x');  // a typical message payload
  std::vector<Bytes> batch;
  std::size_t next = 0;
  std::uint64_t seq = 0;
  for (auto _ : state) {
    if (next == batch.size()) {
      state.PauseTiming();
      batch.clear();
      for (int i = 0; i < 500; ++i) batch.push_back(*a.encrypt(chat, payload));
      next = 0;
      state.ResumeTiming();
    }
    auto entry = receive_message(b, "c1", ++seq, 0, batch[next++], false);
    if (!entry || !*entry || (*entry)->kind != EntryKind::Message) state.SkipWithError("receive failed");
  }
  state.SetItemsProcessed(state.iterations());
}
// Wall-clock rates: the time a message takes includes what the kernel does for its write.
BENCHMARK(BM_ReceiveApplicationMessage)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

void BM_EncryptAndReceive(benchmark::State& state) {
  test::TempDir dir("vesket-bench-");
  Client a = open_device(dir, "u1", "d1");
  Client b = open_device(dir, "u2", "d2");
  two_in_chat(a, b);
  const Bytes chat{'c', '1'};
  const Bytes payload(200, 'x');
  std::uint64_t seq = 0;
  for (auto _ : state) {
    auto message = a.encrypt(chat, payload);
    if (!message) state.SkipWithError("encrypt failed");
    auto entry = receive_message(b, "c1", ++seq, 0, *message, false);
    if (!entry || !*entry || (*entry)->kind != EntryKind::Message) state.SkipWithError("receive failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncryptAndReceive)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

void BM_Encrypt(benchmark::State& state) {
  test::TempDir dir("vesket-bench-");
  Client a = open_device(dir, "u1", "d1");
  Client b = open_device(dir, "u2", "d2");
  two_in_chat(a, b);
  const Bytes chat{'c', '1'};
  const Bytes payload(static_cast<std::size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    auto message = a.encrypt(chat, payload);
    if (!message) state.SkipWithError("encrypt failed");
    benchmark::DoNotOptimize(message);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Encrypt)->Arg(200)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

void BM_ReceiveBatched(benchmark::State& state) {
  test::TempDir dir("vesket-bench-");
  Client a = open_device(dir, "u1", "d1");
  Client b = open_device(dir, "u2", "d2");
  two_in_chat(a, b);
  const Bytes chat{'c', '1'};
  const auto per_commit = static_cast<std::size_t>(state.range(0));
  const Bytes payload(static_cast<std::size_t>(state.range(1)), 'x');
  std::vector<Bytes> made;
  std::size_t next = 0;
  std::uint64_t seq = 0;
  ReceiveBatch batch(b);
  for (auto _ : state) {
    if (next == made.size()) {
      // Made in whole batches, so that no transaction stays open while the sender works.
      if (batch.pending() > 0 && !batch.commit()) state.SkipWithError("commit failed");
      state.PauseTiming();
      made.clear();
      for (std::size_t i = 0; i < 32 * per_commit; ++i) made.push_back(*a.encrypt(chat, payload));
      next = 0;
      state.ResumeTiming();
    }
    auto entry = batch.receive("c1", ++seq, 0, made[next++], false);
    if (!entry || !*entry || (*entry)->kind != EntryKind::Message) state.SkipWithError("receive failed");
    if (batch.pending() >= per_commit && !batch.commit()) state.SkipWithError("commit failed");
  }
  if (!batch.commit()) state.SkipWithError("commit failed");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReceiveBatched)
    ->Args({16, 32})
    ->Args({16, 200})
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2.0)
    ->UseRealTime();

}  // namespace
}  // namespace vesket::core
