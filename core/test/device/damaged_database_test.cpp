// A device database that the key does not open, or that is damaged, is refused with an error that says
// which it is; a file found damaged while open takes no more writes. Opening checks page 1 and what it
// reads; the audit checks the rest, so damage elsewhere is found by one or the other.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "core/history.h"
#include "device/device_database.h"
#include "support/test_db.h"
#include "utf8_path.h"

namespace vesket::core {
namespace {

using test::identity;
using test::TempDir;

constexpr std::size_t kPage = 4096;

// Flips one bit of the file in place (the file keeps its size).
void flip(const std::string& path, std::size_t offset) {
  std::fstream file(utf8_path(path), std::ios::binary | std::ios::in | std::ios::out);
  file.seekg(static_cast<std::streamoff>(offset));
  char byte = 0;
  file.read(&byte, 1);
  byte = static_cast<char>(byte ^ 0x10);
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(&byte, 1);
}

// A closed device database of many pages: 120 entries of 500 bytes in chat c1.
void make_device(const std::string& path, std::span<const std::uint8_t> key) {
  Client client = test::open_ok(path, identity("u1", "d1"), key);
  for (std::uint64_t seq = 1; seq <= 120; ++seq) {
    EXPECT_TRUE(record_entry(client, test::entry("c1", seq, EntryKind::Notice, Bytes(500, static_cast<std::uint8_t>(seq)))));
  }
}

TEST(DamagedDatabase, ADamagedFileIsToldApartFromAWrongKey) {
  struct Row {
    const char* name;
    // Changes the closed file; the page count is the file's.
    std::function<void(const std::string& path, std::size_t pages)> damage;
    int key_seed;  // 1 is the key the file was made with
    const char* code;
    const char* message;  // empty: not checked
  };
  const Row rows[] = {
      {"intact, right key", [](const std::string&, std::size_t) {}, 1, nullptr, ""},
      {"intact, wrong key", [](const std::string&, std::size_t) {}, 2, "database_key",
       "the database key does not open this device's database"},
      {"first page damaged", [](const std::string& p, std::size_t) { flip(p, 200); }, 1, "database_damaged",
       ""},
      {"first page damaged, wrong key", [](const std::string& p, std::size_t) { flip(p, 200); }, 2, "database_key",
       ""},
      {"a middle page damaged", [](const std::string& p, std::size_t pages) { flip(p, (pages / 2) * kPage + 300); }, 1,
       "database_damaged", ""},
      {"the last page damaged", [](const std::string& p, std::size_t pages) { flip(p, pages * kPage - 1); }, 1,
       "database_damaged", ""},
      {"cut inside a page",
       [](const std::string& p, std::size_t pages) {
         std::filesystem::resize_file(utf8_path(p), (pages - 1) * kPage + 1000);
       },
       1,
       "database_damaged", ""},
      {"emptied", [](const std::string& p, std::size_t) { std::filesystem::resize_file(utf8_path(p), 0); }, 1,
       "database_damaged",
       "the device's database is damaged: the database file is empty"},
      // Every page's keys come from the salt in the first 16 bytes: damage there looks like a wrong key.
      {"salt damaged", [](const std::string& p, std::size_t) { flip(p, 3); }, 1, "database_key", ""},
  };
  // Each case also in a folder whose name is outside any ANSI code page: the core's own file checks
  // must find the file SQLite opened.
  const std::string arabic_folder = "\u0627\u0644\u0623\u062c\u0647\u0632\u0629";
  for (const std::string& folder : {std::string(), arabic_folder}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (folder.empty() ? "" : ", in a folder named in Arabic"));
      TempDir dir;
      std::string path = dir.file("d.db");
      if (!folder.empty()) {
        ASSERT_TRUE(std::filesystem::create_directory(utf8_path(dir.file("") + folder)));
        path = dir.file("") + folder + "/d.db";
      }
      make_device(path, test::test_key(1));
      const std::size_t pages = std::filesystem::file_size(utf8_path(path)) / kPage;
      ASSERT_GT(pages, 10u);
      row.damage(path, pages);
      const auto before = test::read_file(path);

      auto opened =
          open_database(path, identity("u1", "d1"), test::test_key(static_cast<std::uint8_t>(row.key_seed)));
      const std::optional<CoreError> found = opened ? DatabaseAudit::run_all(*opened) : opened.error();
      if (row.code == nullptr) {
        EXPECT_FALSE(found) << found->message();
        continue;
      }
      ASSERT_TRUE(found);
      EXPECT_EQ(found->code(), row.code) << found->message();
      if (*row.message != '\0') {
        EXPECT_EQ(found->message(), row.message);
      }
      // A refusal changes nothing: no new identity in an emptied file, no repair of a damaged one.
      EXPECT_EQ(test::read_file(path), before);
    }
  }
}

TEST(DamagedDatabase, TheMessageSaysHowMuchOfTheFileFails) {
  TempDir dir;
  const std::string path = dir.file("d.db");
  make_device(path, test::test_key());
  const std::size_t pages = std::filesystem::file_size(path) / kPage;
  flip(path, 5 * kPage + 100);
  flip(path, 7 * kPage + 100);
  auto opened = open_database(path, identity("u1", "d1"), test::test_key());
  const std::optional<CoreError> found = opened ? DatabaseAudit::run_all(*opened) : opened.error();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->message(),
            "the device's database is damaged: 2 of " + std::to_string(pages) + " pages fail their check");
}

// Damage that appears while the device is open shows when a read reaches it: from then on the file
// takes no writes (a write could carry on what was read wrong), and every failure says it is damaged.
TEST(DamagedDatabase, DamageFoundWhileOpenStopsTheWrites) {
  TempDir dir;
  const std::string path = dir.file("d.db");
  make_device(path, test::test_key());
  Client client = test::open_ok(path, identity("u1", "d1"), test::test_key());
  ASSERT_TRUE(record_entry(client, test::entry("c2", 1, EntryKind::Notice, {1})));
  // The history pages of c1, the file's later half, have not been read since the open: damage some.
  const std::size_t pages = std::filesystem::file_size(path) / kPage;
  for (std::size_t page = pages / 2; page + 1 < pages; page += 3) flip(path, page * kPage + 500);

  auto read = history_page(client, "c1", std::nullopt, 200);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().code(), "database_damaged") << read.error().message();
  ASSERT_TRUE(client.database_damage().has_value());

  const auto main_before = test::read_file(path);
  const auto log_before = test::read_file(path + "-wal");
  auto written = record_entry(client, test::entry("c2", 2, EntryKind::Notice, {2}));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().code(), "database_damaged");
  EXPECT_EQ(test::read_file(path), main_before);
  EXPECT_EQ(test::read_file(path + "-wal"), log_before);
  // What reads from sound pages still reads.
  auto small = history_page(client, "c2", std::nullopt, 10);
  ASSERT_TRUE(small) << small.error().message();
  EXPECT_EQ(small->size(), 1u);
}

}  // namespace
}  // namespace vesket::core

namespace vesket::core {
namespace {

// Opening checks the file's first pages, whatever its size; damage further on is found by the audit that
// follows the open, which stops the writes as damage found by a read does.
TEST(DamagedDatabase, DamageBeyondWhatOpeningChecksIsFoundByTheAudit) {
  for (const bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "a late page damaged" : "intact");
    TempDir dir;
    const std::string path = dir.file("d.db");
    {
      Client client = test::open_ok(path, identity("u1", "d1"), test::test_key());
      for (std::uint64_t seq = 1; seq <= 30; ++seq) {
        auto stored = record_entry(client, test::entry("c1", seq, EntryKind::Notice, Bytes(60000, static_cast<std::uint8_t>(seq))));
        ASSERT_TRUE(stored) << stored.error().message();
      }
    }
    const std::size_t pages = std::filesystem::file_size(path) / kPage;
    ASSERT_GT(pages, kPagesCheckedAtOpen + 100);
    // An overflow page of an old entry: nothing reads it until the history is scrolled back to it.
    if (damaged) flip(path, (kPagesCheckedAtOpen + 60) * kPage + 700);

    Client client = test::open_ok(path, identity("u1", "d1"), test::test_key());
    auto before = record_entry(client, test::entry("c2", 1, EntryKind::Notice, {1}));
    ASSERT_TRUE(before.has_value()) << before.error().message();
    const std::optional<CoreError> found = DatabaseAudit::run_all(client);
    auto written = record_entry(client, test::entry("c2", 2, EntryKind::Notice, {2}));
    if (!damaged) {
      EXPECT_FALSE(found) << found->message();
      EXPECT_TRUE(written.has_value()) << written.error().message();
      continue;
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(found->message(), "the device's database is damaged: 1 of " + std::to_string(pages) + " pages fail their check");
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().code(), "database_damaged");
  }
}

}  // namespace
}  // namespace vesket::core
