// A device killed while open keeps its state in the write-ahead log. A crash in the middle of a write
// loses only what was never committed; damage to frames that were committed must not open as an older
// device without a word: it is refused as a damaged database is.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "core/history.h"
#include "device/device_database.h"
#include "support/test_db.h"
#include "utf8_path.h"

namespace vesket::core {
namespace {

using test::identity;
using test::TempDir;

constexpr std::size_t kPage = 4096;
constexpr std::size_t kLogHeader = 32;
constexpr std::size_t kFrame = 24 + kPage;
constexpr std::uint64_t kEntries = 60;

using File = std::vector<std::uint8_t>;

// The files of a device killed while open: the process's writes are all in them, and the log holds
// everything since the database was made.
struct Image {
  File main;
  File log;
};

Image crashed_device(const TempDir& dir, const std::string& name, std::uint8_t key_seed) {
  const std::string live = dir.file(name);
  Client client = test::open_ok(live, identity("u1", "d1"), test::test_key(key_seed));
  for (std::uint64_t seq = 1; seq <= kEntries; ++seq) {
    EXPECT_TRUE(record_entry(client, test::entry("c1", seq, EntryKind::Notice, Bytes(500, static_cast<std::uint8_t>(seq)))));
  }
  return Image{test::read_file(live), test::read_file(live + "-wal")};
}

void write_file(const std::string& path, const File& bytes) {
  std::ofstream out(utf8_path(path), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::size_t frames(const File& log) { return (log.size() - kLogHeader) / kFrame; }
std::size_t frame_at(std::size_t frame) { return kLogHeader + (frame - 1) * kFrame; }
bool is_commit(const File& log, std::size_t frame) {
  const std::size_t at = frame_at(frame) + 4;
  return (log[at] | log[at + 1] | log[at + 2] | log[at + 3]) != 0;
}
std::size_t last_commit(const File& log) {
  std::size_t last = 0;
  for (std::size_t frame = 1; frame <= frames(log); ++frame) {
    if (is_commit(log, frame)) last = frame;
  }
  return last;
}
void flip(File& bytes, std::size_t offset) { bytes[offset] ^= 0x10; }

TEST(DamagedLog, CommittedFramesThatFailAreDamageATornTailIsNot) {
  TempDir dir;
  const Image image = crashed_device(dir, "image.db", 1);
  const Image other = crashed_device(dir, "other.db", 2);
  const Image other_same_key = crashed_device(dir, "other-same-key.db", 1);
  ASSERT_GE(image.main.size(), kPage);
  ASSERT_GT(frames(image.log), 100u);
  ASSERT_EQ(last_commit(image.log), frames(image.log));
  ASSERT_FALSE(is_commit(image.log, last_commit(image.log) - 1)) << "the last transaction writes several frames";

  struct Row {
    const char* name;
    std::function<void(File& log)> damage;
    const char* code;        // null: opens
    std::uint64_t entries;   // when it opens
    const char* message;     // empty: not checked
  };
  const Row rows[] = {
      {"as the process left it", [](File&) {}, nullptr, kEntries, ""},
      {"a bit in a middle frame", [](File& log) { flip(log, frame_at(frames(log) / 2) + 24 + 300); }, "database_damaged",
       0, ""},
      {"a bit in a middle frame's header", [](File& log) { flip(log, frame_at(frames(log) / 2) + 1); },
       "database_damaged", 0, ""},
      {"a bit in the last committed frame", [](File& log) { flip(log, frame_at(last_commit(log)) + 24 + 2000); },
       "database_damaged", 0, ""},
      {"torn: the last frame cut short", [](File& log) { log.resize(frame_at(last_commit(log)) + 24 + 1000); }, nullptr,
       kEntries - 1, ""},
      {"torn: the last transaction without its commit frame",
       [](File& log) { log.resize(frame_at(last_commit(log))); }, nullptr, kEntries - 1, ""},
      {"torn: a header and nothing else", [](File& log) { log.resize(kLogHeader + 100); }, nullptr, 0, ""},
      {"garbage",
       [](File& log) {
         std::mt19937 random(7);
         for (auto& byte : log) byte = static_cast<std::uint8_t>(random());
       },
       "database_damaged", 0, "the device's database is damaged: the write-ahead log's header fails its check"},
      {"the log of another database under another key", [&](File& log) { log = other.log; }, "database_damaged", 0, ""},
      {"the log of another database under the same key", [&](File& log) { log = other_same_key.log; },
       "database_damaged", 0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = dir.file(std::string("d-") + std::to_string(&row - rows) + ".db");
    File log = image.log;
    row.damage(log);
    write_file(path, image.main);
    write_file(path + "-wal", log);

    auto opened = open_database(path, identity("u1", "d1"), test::test_key(1));
    if (row.code == nullptr) {
      ASSERT_TRUE(opened) << opened.error().message();
      // A log with no frame never committed anything: the device is what the main file holds.
      if (row.entries == 0) continue;
      auto page = history_page(*opened, "c1", std::nullopt, 1000);
      ASSERT_TRUE(page) << page.error().message();
      EXPECT_EQ(page->size(), row.entries);
      continue;
    }
    if (opened) {
      auto page = history_page(*opened, "c1", std::nullopt, 1000);
      ADD_FAILURE() << "opened with " << (page ? page->size() : 0) << " entries";
      continue;
    }
    EXPECT_EQ(opened.error().code(), row.code) << opened.error().message();
    if (*row.message != '\0') {
      EXPECT_EQ(opened.error().message(), row.message);
    }
    // A refusal changes nothing: the log is not replayed, cut or reset.
    EXPECT_EQ(test::read_file(path), image.main);
    EXPECT_EQ(test::read_file(path + "-wal"), log);
  }
}

// A wrong key stays a wrong key when the device's state is in its log: the log's frames do not
// authenticate under it either.
TEST(DamagedLog, AWrongKeyIsNotDamage) {
  TempDir dir;
  const Image image = crashed_device(dir, "image.db", 1);
  const std::string path = dir.file("d.db");
  write_file(path, image.main);
  write_file(path + "-wal", image.log);
  auto opened = open_database(path, identity("u1", "d1"), test::test_key(3));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().code(), "database_key") << opened.error().message();
}

}  // namespace
}  // namespace vesket::core
