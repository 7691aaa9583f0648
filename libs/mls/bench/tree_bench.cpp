// Ratchet tree costs by group size: the root tree hash after one path changed (cached hashes,
// one path rehashed) against hashing a freshly decoded tree, a committer's update path, and a
// joiner's whole-tree validation.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "mls/crypto/ed25519.h"
#include "mls/keys/key_package.h"
#include "mls/tree/ratchet_tree.h"
#include "tree/treekem.h"
#include "tree/validation.h"

namespace {

using namespace mls;

// Unwraps a Result and aborts on any error, so a benchmark never runs on a half-built group.
template <class T>
T must(Result<T> r) {
  if (!r) std::abort();
  return std::move(*r);
}

// signers holds one key per leaf, in the order the leaves were added. context.tree_hash is set to
// match the tree.
struct BenchGroup {
  tree::RatchetTree tree;
  std::vector<crypto::SigningKey> signers;
  messages::GroupContext context;
};

// `n` members with real key-package leaves, one commit with a path from leaf 0 so that the
// tree has parent nodes.
BenchGroup make_group(std::uint32_t n) {
  // Keys are random, so trees differ between runs but their shape for a given n does not.
  crypto::OsRandom rng;
  BenchGroup g;
  g.context.cipher_suite = messages::CipherSuite::MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519;
  g.context.group_id = Bytes{'b', 'e', 'n', 'c', 'h'};
  for (std::uint32_t i = 0; i < n; ++i) {
    auto signer = must(crypto::SigningKey::generate(rng));
    // The identity is i's low and high bytes. For i = 300 that gives {44, 1}, so identities stay
    // distinct up to 65536 members.
    auto bundle = must(keys::create_key_package(Bytes{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)},
                                                signer, keys::default_lifetime(1'700'000'000), rng));
    (void)must(g.tree.add_leaf(bundle.key_package.leaf_node));
    g.signers.push_back(signer);
  }
  (void)must(tree::create_update_path(g.tree, tree::LeafIndex{0}, g.signers[0], g.context, {}, rng));
  // The hash is taken after the path, so the context matches the final tree.
  g.context.tree_hash = must(g.tree.root_tree_hash());
  return g;
}

void BM_RootHashAfterOnePath(benchmark::State& state) {
  auto g = make_group(static_cast<std::uint32_t>(state.range(0)));
  // The middle leaf, e.g. 32 of 64, whose path differs from leaf 0's below the root.
  const tree::LeafIndex leaf{static_cast<std::uint32_t>(state.range(0) / 2)};
  const auto steps = g.tree.filtered_path_steps(leaf);
  std::vector<Bytes> keys;
  // One distinct dummy 32-byte key per filtered step, filled with 1, 2, ... in order.
  for (std::size_t k = 0; k < steps.size(); ++k) keys.push_back(Bytes(32, static_cast<std::uint8_t>(k + 1)));
  // Parent hashes are computed once from those keys, outside timing.
  const auto hashes = must(g.tree.path_parent_hashes(leaf, keys));
  const auto new_leaf = *g.tree.leaf_node(leaf);
  for (auto _ : state) {
    // Each iteration merges the same leaf, keys and hashes again, so the timed work stays the same
    // across iterations.
    if (!g.tree.merge_path(leaf, new_leaf, keys, hashes)) std::abort();
    benchmark::DoNotOptimize(g.tree.root_tree_hash());
  }
}
BENCHMARK(BM_RootHashAfterOnePath)->Arg(64)->Arg(1024)->Unit(benchmark::kMicrosecond);

void BM_RootHashFromScratch(benchmark::State& state) {
  auto g = make_group(static_cast<std::uint32_t>(state.range(0)));
  const auto encoded = must(g.tree.encode());
  for (auto _ : state) {
    // Decoding is paused out of the timing, so only hashing a tree with no cached hashes is
    // measured.
    state.PauseTiming();
    auto fresh = must(tree::RatchetTree::decode(encoded));
    state.ResumeTiming();
    benchmark::DoNotOptimize(fresh.root_tree_hash());
  }
}
BENCHMARK(BM_RootHashFromScratch)->Arg(64)->Arg(1024)->Unit(benchmark::kMicrosecond);

void BM_CreateUpdatePath(benchmark::State& state) {
  auto g = make_group(static_cast<std::uint32_t>(state.range(0)));
  crypto::OsRandom rng;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tree::create_update_path(g.tree, tree::LeafIndex{0}, g.signers[0], g.context, {}, rng));
  }
}
BENCHMARK(BM_CreateUpdatePath)->Arg(64)->Arg(1024)->Unit(benchmark::kMicrosecond);

void BM_ValidateTreeOnJoin(benchmark::State& state) {
  auto g = make_group(static_cast<std::uint32_t>(state.range(0)));
  const auto encoded = must(g.tree.encode());
  for (auto _ : state) {
    // Decoding is timed here, unlike in BM_RootHashFromScratch: a joiner pays both decoding and
    // validation.
    auto tree = must(tree::RatchetTree::decode(encoded));
    if (!tree::validate_tree(tree, g.context)) std::abort();
  }
}
BENCHMARK(BM_ValidateTreeOnJoin)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond);

}  // namespace
