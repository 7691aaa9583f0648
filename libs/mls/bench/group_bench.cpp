// Group operations at 2, 100 and 1,000 members, each with its store on an in-memory SQLite
// database (the writes are part of the measured work):
//   build   a commit adding one member, with its welcome
//   process another member staging and merging that commit
//   message another member opening an application message
//   load    reading the group back from storage

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <utility>

#include "group/group_fixture.h"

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

struct Fixture {
  std::unique_ptr<Client> a = std::make_unique<Client>("a", 1);
  std::unique_ptr<Client> b = std::make_unique<Client>("b", 2);
  std::uint64_t next_seed = 100;

  explicit Fixture(int members) {
    a->create(test::text_bytes("bench"));
    group::CommitParams params;
    params.now = test::kNow;
    params.adds.push_back(b->key_package());
    test::SeededRandom rng(7);
    for (int i = 2; i < members; ++i) {
      auto signer = ok(crypto::SigningKey::generate(rng));
      auto bundle = ok(keys::create_key_package(test::text_bytes("m" + std::to_string(i)), signer,
                                                keys::default_lifetime(test::kNow), rng));
      params.adds.push_back(bundle.key_package);
    }
    auto out = ok(a->group->commit(params, *a->signer, a->rng, a->store));
    ok(a->group->merge_pending_commit(a->store));
    b->join(*out.welcome);
  }

  messages::KeyPackage fresh_key_package() {
    Client c("c" + std::to_string(next_seed), next_seed);
    ++next_seed;
    return c.key_package();
  }
};

// Building benchmarks discard every commit they make, and each one still takes a handshake key
// of its epoch; after more than 1,000 of them the other member could no longer follow. So the
// building benchmarks have fixtures of their own.
enum class Use { build, process };

Fixture& fixture(int members, Use use = Use::process) {
  static std::map<std::pair<int, Use>, std::unique_ptr<Fixture>> cache;
  auto& f = cache[{members, use}];
  if (!f) f = std::make_unique<Fixture>(members);
  return *f;
}

// Second argument: 0 = a path on every commit (the default), 1 = a path only when required (an
// add-only commit then carries none). In a group grown by adds from one member, most parent
// nodes are blank, so a path encrypts to about n leaves; once members have committed, the
// resolutions shrink towards log n.
void BM_BuildAddCommitWithWelcome(benchmark::State& state) {
  Fixture& f = fixture(static_cast<int>(state.range(0)), Use::build);
  for (auto _ : state) {
    state.PauseTiming();
    group::CommitParams params;
    params.now = test::kNow;
    params.path = state.range(1) == 0 ? group::PathPolicy::always : group::PathPolicy::when_required;
    params.adds.push_back(f.fresh_key_package());
    state.ResumeTiming();
    auto out = ok(f.a->group->commit(params, *f.a->signer, f.a->rng, f.a->store));
    benchmark::DoNotOptimize(out);
    state.PauseTiming();
    ok(f.a->group->clear_pending_commit(f.a->store));
    state.ResumeTiming();
  }
}

void BM_ProcessAddCommit(benchmark::State& state) {
  Fixture& f = fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    group::CommitParams params;
    params.now = test::kNow;
    params.path = state.range(1) == 0 ? group::PathPolicy::always : group::PathPolicy::when_required;
    params.adds.push_back(f.fresh_key_package());
    auto out = ok(f.a->group->commit(params, *f.a->signer, f.a->rng, f.a->store));
    state.ResumeTiming();
    auto staged = ok(f.b->group->stage(out.commit));
    ok(f.b->group->merge(staged, f.b->store));
    state.PauseTiming();
    ok(f.a->group->merge_pending_commit(f.a->store));
    state.ResumeTiming();
  }
}

void BM_ProcessApplicationMessage(benchmark::State& state) {
  Fixture& f = fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    auto message = ok(f.a->group->encrypt(test::text_bytes("a message of ordinary length"), {}, *f.a->signer,
                                          f.a->rng, f.a->store));
    state.ResumeTiming();
    auto staged = ok(f.b->group->stage(message));
    ok(f.b->group->merge(staged, f.b->store));
  }
}

void BM_LoadGroup(benchmark::State& state) {
  Fixture& f = fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto loaded = ok(group::Group::load(f.b->store, test::text_bytes("bench")));
    benchmark::DoNotOptimize(loaded);
  }
}

BENCHMARK(BM_BuildAddCommitWithWelcome)->ArgsProduct({{2, 100, 1000}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessAddCommit)->ArgsProduct({{2, 100, 1000}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessApplicationMessage)->Arg(2)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadGroup)->Arg(2)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
