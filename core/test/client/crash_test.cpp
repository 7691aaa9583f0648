// A receiving device killed (SIGKILL, or TerminateProcess on Windows) at chosen points of a stream of messages and commits: after
// every reopen the history, the cursor and the group state agree, and the stream can be finished.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>

#include <nlohmann/json.hpp>

#include "core/chat.h"
#include "db/connection.h"
#include "support/devices.h"
#include "support/platform.h"

namespace vesket::core {
namespace {

using test::bytes_of;
using test::ok;
using test::TempDir;

struct Item {
  std::uint64_t seq;
  Bytes message;
};

void put_be(std::ofstream& out, std::uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) out.put(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Runs the driver; answers whether it was killed (else its exit code is in `code`).
bool run_driver(const std::string& db, const std::string& stream, std::uint64_t kill_at, int& code) {
  const std::string key = test::hex(test::test_key());
  const test::ChildExit exit = test::run_program(VESKET_CRASH_DRIVER, {db, key, "c1", stream, std::to_string(kill_at)});
  code = exit.exit_code;
  return exit.killed;
}

// The invariants of a device database after any crash; answers the cursor.
std::uint64_t check_consistent(const std::string& path, std::uint64_t& epoch) {
  Client b = test::open_ok(path, test::identity("u2", "d2"), test::test_key(), test::device_options(99));
  EXPECT_EQ(test::query_int(b.db(), "SELECT count(*) FROM pragma_integrity_check WHERE integrity_check = 'ok'"), 1);
  auto statement = b.db().prepare("SELECT seq, kind, body FROM vesket_history WHERE chat_id = 'c1' ORDER BY seq");
  std::uint64_t run = 0;
  std::uint64_t last_commit_epoch = 1;  // B joined at epoch 1
  while (statement->step().value()) {
    const auto seq = static_cast<std::uint64_t>(statement->column_int(0).value());
    const std::string kind = statement->column_text(1).value();
    EXPECT_NE(kind, "undecryptable") << "seq " << seq << ": " << test::text_of(statement->column_blob(2).value());
    if (seq == run + 1) run = seq;
    if (kind == "commit") {
      auto body = nlohmann::json::parse(test::text_of(statement->column_blob(2).value()));
      EXPECT_EQ(body["epoch"].get<std::uint64_t>(), last_commit_epoch + 1) << "seq " << seq;
      last_commit_epoch = body["epoch"].get<std::uint64_t>();
    }
  }
  const std::uint64_t cursor = ok(handled_through(b, "c1"));
  EXPECT_EQ(cursor, run);
  epoch = ok(b.epoch(bytes_of("c1")));
  EXPECT_EQ(epoch, last_commit_epoch);
  return cursor;
}

TEST(CrashSafety, KilledReceiverKeepsHistoryCursorAndGroupInStep) {
  TempDir dir;
  Client a = test::open_device(dir, "u1", "d1", 1);
  const std::string b_path = dir.file("b.db");
  {
    Client b = test::open_ok(b_path, test::identity("u2", "d2"), test::test_key(), test::device_options(2));
    ok(a.create_group(bytes_of("c1")));
    auto added = ok(a.commit_change(bytes_of("c1"), std::vector<Bytes>{ok(b.key_package())}, {}, {}));
    ok(a.merge_pending_commit(bytes_of("c1")));
    ok(join_chat(b, "c1", *added.welcome, 0, std::nullopt));
  }

  // The stream: application messages with a self-update commit now and then; messages of one epoch
  // arrive partly out of order, commits always in order.
  std::mt19937_64 random(20240611);
  std::vector<Item> items;
  std::vector<Item> epoch_block;
  constexpr std::uint64_t kCount = 160;
  for (std::uint64_t seq = 1; seq <= kCount; ++seq) {
    if (random() % 8 == 0) {
      // Neighbours swap places, well inside the receivers' tolerance for skipped keys.
      for (std::size_t i = 0; i + 1 < epoch_block.size(); i += 2) {
        if (random() % 2 == 0) std::swap(epoch_block[i], epoch_block[i + 1]);
      }
      items.insert(items.end(), epoch_block.begin(), epoch_block.end());
      epoch_block.clear();
      auto commit = ok(a.commit_change(bytes_of("c1"), {}, {}, bytes_of("update " + std::to_string(seq))));
      ok(a.merge_pending_commit(bytes_of("c1")));
      items.push_back({seq, commit.commit});
    } else {
      epoch_block.push_back({seq, ok(a.encrypt(bytes_of("c1"), bytes_of("message " + std::to_string(seq))))});
    }
  }
  for (std::size_t i = 0; i + 1 < epoch_block.size(); i += 2) std::swap(epoch_block[i], epoch_block[i + 1]);
  items.insert(items.end(), epoch_block.begin(), epoch_block.end());
  const std::string stream = dir.file("stream.bin");
  {
    std::ofstream out(stream, std::ios::binary);
    for (const Item& item : items) {
      put_be(out, item.seq, 8);
      put_be(out, item.message.size(), 4);
      out.write(reinterpret_cast<const char*>(item.message.data()), static_cast<std::streamsize>(item.message.size()));
    }
  }

  // Kill points in SQLite calls from the open; each run resumes where the last one stopped.
  int killed = 0;
  std::uint64_t epoch = 0;
  std::uint64_t previous = check_consistent(b_path, epoch);
  for (int run = 0; run < 8; ++run) {
    const std::uint64_t kill_at = 40 + random() % 500;
    int code = 0;
    const bool was_killed = run_driver(b_path, stream, kill_at, code);
    SCOPED_TRACE("run " + std::to_string(run) + ", kill at call " + std::to_string(kill_at));
    if (was_killed) {
      ++killed;
    } else {
      EXPECT_EQ(code, 0);
    }
    const std::uint64_t cursor = check_consistent(b_path, epoch);
    EXPECT_GE(cursor, previous);
    previous = cursor;
  }
  EXPECT_GE(killed, 6);
  int code = 0;
  EXPECT_FALSE(run_driver(b_path, stream, 0, code));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(check_consistent(b_path, epoch), kCount);
  EXPECT_EQ(epoch, ok(a.epoch(bytes_of("c1"))));
}

}  // namespace
}  // namespace vesket::core
