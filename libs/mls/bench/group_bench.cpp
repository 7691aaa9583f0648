// Group operations on groups that keep their size while they are measured.
//
// Two shapes of group, each at several sizes:
//   one_commit    the creator adds every other member in one commit with a path (epoch 1: only the
//                 creator's direct path holds parent nodes); the measured member is at leaf 1.
//   long_running  the creator adds the members in 10 add-only commits without paths (epoch 10, every
//                 parent node blank, five past epochs kept); the measured member is at leaf n/2, joined
//                 from the welcome of the commit that added it and following every commit since.
//
// Every benchmark that changes the group undoes the change after each iteration, outside the timing:
// the measured member's database goes back through a savepoint rolled back, and its group is loaded
// again from it with its tree hashes computed (as a group held in memory has them). The hundredth
// iteration so measures the same group, at the same epoch and size, as the first. Application
// messages only move the ratchets, so the message benchmarks keep going without undoing anything.
//
// The measured member's store is an in-memory SQLite database; its writes are part of the measured
// work. Times are wall-clock times.
//
//   BuildAdd          the measured member builds a commit adding one member, with its welcome; second
//                     argument 0: with a path (what the messaging core sends), 1: without (add-only)
//   ProcessAdd        the measured member stages and merges the creator's commit adding one member
//   BuildSelfUpdate   the measured member builds a commit with only its path
//   SelfUpdateHpke    the HPKE encryptions of that path alone (EncryptWithLabel to the same keys)
//   ProcessSelfUpdate the measured member stages and merges the creator's self-update
//   Encrypt           the measured member builds an application message of ordinary length
//   ProcessMessage    the measured member opens and stores the creator's application message
//   Load              reading the measured member's group back from storage (counter: the stored
//                     bytes of the group, all rows)
//   Stage...          the processing benchmarks without their merge: what the member computes before
//                     anything is written (staging changes nothing, so nothing needs undoing)

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "group/group_fixture.h"
#include "mls/codec/codec.h"
#include "crypto/labeled.h"

namespace {

using namespace mls;
using mls::test::Client;

[[noreturn]] void stop(const Error& error) {
  std::fprintf(stderr, "benchmark step failed: %s\n", error.message().c_str());
  std::abort();
}
template <class T>
T ok(Result<T> r) {
  if (!r) stop(r.error());
  return std::move(*r);
}
void ok(Result<void> r) {
  if (!r) stop(r.error());
}

enum class Shape : int { one_commit = 0, long_running = 1 };

const Bytes kGroupId = test::text_bytes("bench");

struct Fixture {
  std::unique_ptr<Client> creator = std::make_unique<Client>("creator", 1);
  std::unique_ptr<Client> measured;
  // One key package of a member who is not in the group yet (each add adds it again: the group goes
  // back to its size after every iteration).
  messages::KeyPackage newcomer;

  Fixture(Shape shape, std::uint32_t members) {
    creator->create(kGroupId);
    test::SeededRandom rng(7);
    const std::uint32_t measured_leaf = shape == Shape::one_commit ? 1 : members / 2;
    measured = std::make_unique<Client>("measured", 2);
    std::vector<messages::KeyPackage> others;
    for (std::uint32_t leaf = 1; leaf < members; ++leaf) {
      if (leaf == measured_leaf) {
        others.push_back(measured->key_package());
        continue;
      }
      auto signer = ok(crypto::SigningKey::generate(rng));
      auto bundle = ok(keys::create_key_package(test::text_bytes("m" + std::to_string(leaf)), signer,
                                                keys::default_lifetime(test::kNow), rng));
      others.push_back(std::move(bundle.key_package));
    }
    const std::uint32_t commits = shape == Shape::one_commit ? 1 : 10;
    std::size_t next = 0;
    bool joined = false;
    for (std::uint32_t c = 0; c < commits; ++c) {
      group::CommitParams params;
      params.now = test::kNow;
      params.path = shape == Shape::one_commit ? group::PathPolicy::always : group::PathPolicy::when_required;
      const std::size_t end = others.size() * (c + 1) / commits;
      for (; next < end; ++next) params.adds.push_back(others[next]);
      auto out = ok(creator->group->commit(params, *creator->signer, creator->rng, creator->store));
      ok(creator->group->merge_pending_commit(creator->store));
      if (joined) {
        auto staged = ok(measured->group->stage(out.commit));
        ok(measured->group->merge(staged, measured->store));
      } else if (next > measured_leaf - 1) {
        measured->join(*out.welcome);
        joined = true;
      }
    }
    if (measured->group->own_leaf().value != measured_leaf || measured->group->members().size() != members) {
      std::fprintf(stderr, "fixture: the measured member is not where it should be\n");
      std::abort();
    }
    Client outsider("newcomer", 3);
    newcomer = outsider.key_package();
  }

  // The creator's commit with `params`, as bytes; the creator drops it again (its state stays at the
  // fixture's epoch).
  Bytes creator_commit(group::CommitParams params) {
    params.now = test::kNow;
    auto out = ok(creator->group->commit(params, *creator->signer, creator->rng, creator->store));
    ok(creator->group->clear_pending_commit(creator->store));
    return out.commit;
  }
};

Fixture& fixture(benchmark::State& state) {
  static std::map<std::pair<int, std::int64_t>, std::unique_ptr<Fixture>> cache;
  const auto shape = static_cast<Shape>(state.range(0));
  auto& f = cache[{state.range(0), state.range(1)}];
  if (!f) f = std::make_unique<Fixture>(shape, static_cast<std::uint32_t>(state.range(1)));
  return *f;
}

// Runs `body` timed, then puts the member's database and group back as they were, untimed.
template <class Body>
void undone(benchmark::State& state, Client& member, Body&& body) {
  state.PauseTiming();
  ok(member.sql.execute("SAVEPOINT bench_iteration"));
  state.ResumeTiming();
  body();
  state.PauseTiming();
  ok(member.sql.execute("ROLLBACK TO bench_iteration"));
  ok(member.sql.execute("RELEASE bench_iteration"));
  auto loaded = ok(group::Group::load(member.store, kGroupId));
  member.group.emplace(std::move(*loaded));
  (void)ok(member.group->tree().root_tree_hash());
  state.ResumeTiming();
}

void BM_BuildAdd(benchmark::State& state) {
  Fixture& f = fixture(state);
  Client& m = *f.measured;
  group::CommitParams params;
  params.now = test::kNow;
  params.path = state.range(2) == 0 ? group::PathPolicy::always : group::PathPolicy::when_required;
  params.adds.push_back(f.newcomer);
  for (auto _ : state) {
    undone(state, m, [&] {
      auto out = ok(m.group->commit(params, *m.signer, m.rng, m.store));
      benchmark::DoNotOptimize(out);
    });
  }
}

void BM_ProcessAdd(benchmark::State& state) {
  Fixture& f = fixture(state);
  Client& m = *f.measured;
  group::CommitParams params;
  params.path = state.range(2) == 0 ? group::PathPolicy::always : group::PathPolicy::when_required;
  params.adds.push_back(f.newcomer);
  const Bytes commit = f.creator_commit(params);
  for (auto _ : state) {
    undone(state, m, [&] {
      auto staged = ok(m.group->stage(commit));
      ok(m.group->merge(staged, m.store));
    });
  }
}

void BM_StageAdd(benchmark::State& state) {
  Fixture& f = fixture(state);
  Client& m = *f.measured;
  group::CommitParams params;
  params.path = state.range(2) == 0 ? group::PathPolicy::always : group::PathPolicy::when_required;
  params.adds.push_back(f.newcomer);
  const Bytes commit = f.creator_commit(params);
  for (auto _ : state) {
    auto staged = ok(m.group->stage(commit));
    benchmark::DoNotOptimize(staged);
  }
}

void BM_BuildSelfUpdate(benchmark::State& state) {
  Fixture& f = fixture(state);
  Client& m = *f.measured;
  group::CommitParams params;
  params.now = test::kNow;
  for (auto _ : state) {
    undone(state, m, [&] {
      auto out = ok(m.group->commit(params, *m.signer, m.rng, m.store));
      benchmark::DoNotOptimize(out);
    });
  }
}

// The encryptions of the measured member's self-update path, on their own: one EncryptWithLabel
// "UpdatePathNode" of a 32-byte path secret, under a GroupContext of the group's size, to every node
// of every copath resolution.
void BM_SelfUpdateHpke(benchmark::State& state) {
  Fixture& f = fixture(state);
  Client& m = *f.measured;
  const auto& tree = m.group->tree();
  std::vector<Bytes> recipients;
  for (const auto& step : tree.filtered_path_steps(m.group->own_leaf())) {
    for (const auto node : tree.resolution(step.copath_child)) recipients.push_back(*tree.encryption_key(node));
  }
  const Bytes context = ok(codec::encode(m.group->context()));
  const crypto::Secret path_secret(Bytes(32, 7));
  for (auto _ : state) {
    for (const auto& key : recipients) {
      auto sealed = ok(crypto::encrypt_with_label(key, "UpdatePathNode", context, path_secret, m.rng));
      benchmark::DoNotOptimize(sealed);
    }
  }
  state.counters["encryptions"] = static_cast<double>(recipients.size());
}

void BM_ProcessSelfUpdate(benchmark::State& state) {
  Fixture& f = fixture(state);
  Client& m = *f.measured;
  const Bytes commit = f.creator_commit({});
  for (auto _ : state) {
    undone(state, m, [&] {
      auto staged = ok(m.group->stage(commit));
      ok(m.group->merge(staged, m.store));
    });
  }
}

void BM_StageSelfUpdate(benchmark::State& state) {
  Fixture& f = fixture(state);
  Client& m = *f.measured;
  const Bytes commit = f.creator_commit({});
  for (auto _ : state) {
    auto staged = ok(m.group->stage(commit));
    benchmark::DoNotOptimize(staged);
  }
}

const Bytes kMessage = test::text_bytes("an application message of ordinary length, a sentence or two");

void BM_Encrypt(benchmark::State& state) {
  Fixture& f = fixture(state);
  Client& m = *f.measured;
  for (auto _ : state) {
    auto message = ok(m.group->encrypt(kMessage, {}, *m.signer, m.rng, m.store));
    benchmark::DoNotOptimize(message);
  }
}

void BM_ProcessMessage(benchmark::State& state) {
  Fixture& f = fixture(state);
  Client& m = *f.measured;
  Client& sender = *f.creator;
  std::vector<Bytes> batch;
  std::size_t next = 0;
  auto refill = [&] {
    batch.clear();
    for (int i = 0; i < 512; ++i) batch.push_back(ok(sender.group->encrypt(kMessage, {}, *sender.signer, sender.rng, sender.store)));
    next = 0;
  };
  refill();
  for (auto _ : state) {
    if (next == batch.size()) {
      state.PauseTiming();
      refill();
      state.ResumeTiming();
    }
    auto staged = ok(m.group->stage(batch[next++]));
    ok(m.group->merge(staged, m.store));
  }
}

void BM_StageMessage(benchmark::State& state) {
  Fixture& f = fixture(state);
  Client& m = *f.measured;
  const Bytes message = ok(f.creator->group->encrypt(kMessage, {}, *f.creator->signer, f.creator->rng, f.creator->store));
  for (auto _ : state) {
    auto staged = ok(m.group->stage(message));
    benchmark::DoNotOptimize(staged);
  }
}

void BM_Load(benchmark::State& state) {
  Fixture& f = fixture(state);
  Client& m = *f.measured;
  for (auto _ : state) {
    auto loaded = ok(group::Group::load(m.store, kGroupId));
    benchmark::DoNotOptimize(loaded);
  }
  auto rows = ok(m.store.read_group(kGroupId));
  std::size_t stored = rows->state.size();
  if (rows->pending) stored += rows->pending->size();
  for (const auto& [chunk, row] : rows->tree) stored += row.size();
  for (const auto& [epoch, row] : rows->epochs) stored += row.size();
  for (const auto& [epoch, leaf, row] : rows->ratchets) stored += row.size();
  state.counters["stored_bytes"] = static_cast<double>(stored);
}

constexpr int kOne = static_cast<int>(Shape::one_commit);
constexpr int kLong = static_cast<int>(Shape::long_running);

// {shape, members} pairs; the 10,000-member group only in the long-running shape.
void sizes(benchmark::internal::Benchmark* b) {
  for (const auto& [shape, n] : {std::pair{kOne, 2}, {kOne, 100}, {kOne, 1000}, {kLong, 100}, {kLong, 1000},
                                 {kLong, 10000}}) {
    b->Args({shape, n});
  }
}
void sizes_with_path(benchmark::internal::Benchmark* b) {
  for (const auto& [shape, n] : {std::pair{kOne, 2}, {kOne, 100}, {kOne, 1000}, {kLong, 100}, {kLong, 1000},
                                 {kLong, 10000}}) {
    b->Args({shape, n, 0});
    b->Args({shape, n, 1});
  }
}

BENCHMARK(BM_BuildAdd)->Apply(sizes_with_path)->ArgNames({"shape", "members", "no_path"})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessAdd)->Apply(sizes_with_path)->ArgNames({"shape", "members", "no_path"})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageAdd)->Apply(sizes_with_path)->ArgNames({"shape", "members", "no_path"})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageSelfUpdate)->Apply(sizes)->ArgNames({"shape", "members"})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageMessage)->Apply(sizes)->ArgNames({"shape", "members"})->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildSelfUpdate)->Apply(sizes)->ArgNames({"shape", "members"})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelfUpdateHpke)->Apply(sizes)->ArgNames({"shape", "members"})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessSelfUpdate)->Apply(sizes)->ArgNames({"shape", "members"})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encrypt)->Apply(sizes)->ArgNames({"shape", "members"})->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProcessMessage)->Apply(sizes)->ArgNames({"shape", "members"})->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Load)->Apply(sizes)->ArgNames({"shape", "members"})->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
