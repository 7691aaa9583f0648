/*
 * Builds test members that each own an SQLite connection (in memory by default), a group store on
 * top of it, a seeded random source, a signing key and an optional group. The wrappers route every
 * Result through must(), which records a test failure and throws, so a scenario stops at its first
 * failed step. The members are initialized in declaration order: name, sql, store, rng. That order
 * matters because the store is built on the connection and the signer is generated from rng in the
 * constructor body.
 */
#pragma once
// Members for group tests: each with its own database, store, signer and seeded randomness.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "mls/group/group.h"
#include "mls/keys/key_package.h"
#include "mls/storage/group_store.h"
#include "storage/sqlite_connection.h"

namespace mls::test {

// A fixed time passed as "now" to key package lifetimes, group creation and commits, so results
// never depend on the clock.
inline constexpr std::uint64_t kNow = 1'750'000'000;

// Reproducible randomness for scenarios that print their seed.
class SeededRandom final : public crypto::Random {
 public:
  explicit SeededRandom(std::uint64_t seed) : engine_(seed) {}
  // Each output byte takes the low 8 bits of one engine draw. The same seed therefore yields the
  // same signer and the same keys on every run.
  [[nodiscard]] Result<void> fill(std::span<std::uint8_t> out) override {
    for (auto& b : out) b = static_cast<std::uint8_t>(engine_());
    return {};
  }

 private:
  std::mt19937_64 engine_;
};

inline Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline std::string hex(BytesView b) { return to_hex(b); }

// ADD_FAILURE alone would let the test go on with no value to return. The throw stops the test
// instead, and gtest reports it as a failure.
template <class T>
T must(Result<T> r, const char* what = "") {
  if (!r) {
    ADD_FAILURE() << what << ": " << r.error().message();
    throw std::runtime_error(std::string(what) + ": " + r.error().message());
  }
  return std::move(*r);
}

inline void must(Result<void> r, const char* what = "") {
  if (!r) {
    ADD_FAILURE() << what << ": " << r.error().message();
    throw std::runtime_error(std::string(what) + ": " + r.error().message());
  }
}

struct Client {
  Client(std::string name, std::uint64_t seed, const std::string& path = ":memory:")
      : name(std::move(name)), sql(path), store(sql), rng(seed) {
    must(store.migrate(), "migrate");
    signer = must(crypto::SigningKey::generate(rng), "signer");
    must(store.store_signature_key(*signer), "store signer");
  }

  messages::Credential credential() const { return messages::Credential{messages::BasicCredential{text_bytes(name)}}; }

  // The bundle, including its private keys, must be in the store so that a later welcome can be
  // matched to it.
  messages::KeyPackage key_package() {
    auto bundle = must(keys::create_key_package(text_bytes(name), *signer, keys::default_lifetime(kNow), rng), "kp");
    must(store.store_key_package(bundle), "store kp");
    return bundle.key_package;
  }

  void create(const Bytes& group_id, group::GroupConfig config = {}) {
    group.emplace(must(group::Group::create({group_id, credential(), config, kNow}, *signer, rng, store), "create"));
  }

  void join(const Bytes& welcome, group::JoinMode mode = group::JoinMode::first_join) {
    auto staged = must(group::Group::stage_welcome(welcome, {}, mode, store), "stage welcome");
    group.emplace(must(group::Group::join(staged, store), "join"));
  }

  group::CommitOutput commit(group::CommitParams params = {}) {
    // The caller's now is always overwritten with kNow.
    params.now = kNow;
    return must(group->commit(params, *signer, rng, store), "commit");
  }

  Bytes encrypt(std::string_view text) {
    return must(group->encrypt(text_bytes(text), {}, *signer, rng, store), "encrypt");
  }

  // Stages and merges; answers the staged message.
  group::StagedMessage process(const Bytes& message) {
    auto staged = must(group->stage(message), "stage");
    must(group->merge(staged, store), "merge");
    return staged;
  }

  // If there is no stored group, the ASSERT returns early and leaves the in-memory group
  // unchanged.
  void reload() {
    auto loaded = must(group::Group::load(store, group->group_id()), "load");
    ASSERT_TRUE(loaded.has_value());
    group.emplace(std::move(*loaded));
  }

  std::string name;
  SqliteConnection sql;
  storage::GroupStore store;
  SeededRandom rng;
  // Optional because it is generated in the constructor body, after the store exists.
  std::optional<crypto::SigningKey> signer;
  std::optional<group::Group> group;
};

}  // namespace mls::test
