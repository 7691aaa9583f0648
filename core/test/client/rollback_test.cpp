// A device whose files come back older than what it sent (a power cut under synchronous NORMAL, a log
// that lost its tail, a copy of its files put back) never sends again under a key and nonce it used,
// and its peers still open everything it sends.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/client.h"
#include "db/connection.h"
#include "support/devices.h"
#include "utf8_path.h"

namespace vesket::core {
namespace {

using test::bytes_of;
using test::ok;
using test::open_device;
using test::text_of;
using test::TempDir;

const Bytes kChat = bytes_of("c1");

// The database file and its log as they are on disk now, put back by `restore` (the device closed).
class FilesCopy {
 public:
  explicit FilesCopy(std::string path) : path_(std::move(path)) {
    for (const char* suffix : {"", "-wal"}) {
      if (std::filesystem::exists(utf8_path(path_ + suffix))) files_[suffix] = test::read_file(path_ + suffix);
    }
  }
  void restore() const {
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(utf8_path(path_ + suffix));
    for (const auto& [suffix, bytes] : files_) {
      std::ofstream out(utf8_path(path_ + suffix), std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
  }

 private:
  std::string path_;
  std::map<std::string, std::vector<std::uint8_t>> files_;
};

// What picks a message's content key (epoch, sender, generation) and nonce (the generation's nonce
// with the reuse guard), as a receiver reads it from the message's sender data.
struct KeyUse {
  std::uint64_t epoch = 0;
  std::uint32_t sender = 0;
  std::uint32_t generation = 0;
  std::array<std::uint8_t, 4> reuse_guard{};
};

KeyUse key_use(Client& receiver, const Bytes& message) {
  mls::group::Group* group = ok(receiver.group_mut(kChat));
  auto staged = group->stage(message);
  if (!staged) throw std::runtime_error(staged.error().message());
  return {staged->epoch, staged->sender.value, staged->generation, staged->reuse_guard};
}

// Both messages were sent by the same device in the same epoch under the same ratchet.
void expect_other_key(const KeyUse& first, const KeyUse& second) {
  ASSERT_EQ(first.epoch, second.epoch);
  ASSERT_EQ(first.sender, second.sender);
  EXPECT_NE(first.generation, second.generation) << "the same key twice, generation " << first.generation;
}

struct Devices {
  TempDir dir;
  std::string a_file = dir.file("a.db");
  std::optional<Client> a;
  std::optional<Client> b;

  Devices() {
    a.emplace(open_device(dir, "u1", "d1", 1, "a.db"));
    b.emplace(open_device(dir, "u2", "d2", 2));
    ok(a->create_group(kChat));
    auto commit = ok(a->commit_change(kChat, std::vector<Bytes>{ok(b->key_package())}, {}, {}));
    ok(a->merge_pending_commit(kChat));
    ok(b->join_from_welcome(*commit.welcome, std::nullopt));
  }
  // Closes `a` (cleanly) and opens it again.
  void reopen_a(std::uint64_t seed) {
    a.reset();
    a.emplace(open_device(dir, "u1", "d1", seed, "a.db"));
  }
  std::string b_reads(const Bytes& message) {
    auto processed = ok(b->process_message(message));
    const auto* application = std::get_if<ProcessedApplication>(&processed);
    if (application == nullptr) throw std::runtime_error("not an application message");
    return text_of(application->plaintext);
  }
};

TEST(RolledBackDevice, SendsTheSameTextAgainUnderANewKey) {
  // When the files were copied, relative to the session that sent the first message.
  enum class Copied { AfterASend, BeforeTheFirstSend, InAnUncleanSession };
  for (Copied copied : {Copied::AfterASend, Copied::BeforeTheFirstSend, Copied::InAnUncleanSession}) {
    SCOPED_TRACE(static_cast<int>(copied));
    Devices d;
    EXPECT_EQ(d.b_reads(ok(d.a->encrypt(kChat, bytes_of("first")))), "first");
    if (copied != Copied::InAnUncleanSession) d.reopen_a(11);  // a clean stop
    if (copied == Copied::AfterASend) {
      const Bytes before = ok(d.a->encrypt(kChat, bytes_of("second")));
      const KeyUse used = key_use(*d.b, before);
      EXPECT_EQ(d.b_reads(before), "second");
      // After a clean stop nothing is stepped: the generations run on.
      const Bytes next = ok(d.a->encrypt(kChat, bytes_of("third")));
      EXPECT_EQ(key_use(*d.b, next).generation, used.generation + 1);
      EXPECT_EQ(d.b_reads(next), "third");
    }
    const FilesCopy copy(d.a_file);

    const Bytes sent = ok(d.a->encrypt(kChat, bytes_of("the same text")));
    d.a.reset();
    copy.restore();
    // The same seed: the device's random bytes (reuse guards among them) repeat as well.
    d.a.emplace(open_device(d.dir, "u1", "d1", 11, "a.db"));
    const Bytes again = ok(d.a->encrypt(kChat, bytes_of("the same text")));

    EXPECT_NE(sent, again);
    expect_other_key(key_use(*d.b, sent), key_use(*d.b, again));
    EXPECT_EQ(d.b_reads(sent), "the same text");
    EXPECT_EQ(d.b_reads(again), "the same text");
    EXPECT_EQ(d.b_reads(ok(d.a->encrypt(kChat, bytes_of("after")))), "after");
  }
}

TEST(RolledBackDevice, BuildsItsCommitAgainUnderANewKey) {
  Devices d;
  d.reopen_a(11);
  const FilesCopy copy(d.a_file);
  const CommitMessages sent = ok(d.a->commit_change(kChat, {}, {}, bytes_of("one")));
  d.a.reset();
  copy.restore();
  d.a.emplace(open_device(d.dir, "u1", "d1", 11, "a.db"));
  // Back in the epoch before its commit, with no commit pending.
  EXPECT_EQ(ok(d.a->epoch(kChat)), 1u);
  const CommitMessages again = ok(d.a->commit_change(kChat, {}, {}, bytes_of("one")));

  expect_other_key(key_use(*d.b, sent.commit), key_use(*d.b, again.commit));
  auto processed = ok(d.b->process_message(again.commit));
  ASSERT_TRUE(std::holds_alternative<ProcessedCommit>(processed));
  EXPECT_EQ(std::get<ProcessedCommit>(processed).epoch, 2u);
  ok(d.a->merge_pending_commit(kChat));
  EXPECT_EQ(d.b_reads(ok(d.a->encrypt(kChat, bytes_of("in the new epoch")))), "in the new epoch");
}

}  // namespace
}  // namespace vesket::core
