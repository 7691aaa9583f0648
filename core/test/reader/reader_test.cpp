// An independent SQLCipher 4 implementation (the npm package better-sqlite3-multiple-ciphers in its
// SQLCipher mode, run by node) opens a device database that our code wrote. It must see our tables and
// rows with the right key and refuse the file with any other.
//
// Needs `npm ci` in core/test/reader (scripts/setup does it).

#include <gtest/gtest.h>
#include <stdio.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/history.h"
#include "support/test_db.h"

namespace vesket::core {
namespace {

// read_db.mjs and its node_modules live in this directory of the source tree.
const std::string kReaderDir = std::string(VESKET_SOURCE_DIR) + "/core/test/reader";

// The key goes to node as hex in an environment variable on the command line, and both paths are
// wrapped in single quotes. The result is the script's JSON, or an object with ok false and an
// error.
nlohmann::json read_with_node(const std::string& file, std::span<const std::uint8_t> key) {
  std::string command = "VESKET_READER_KEY=" + test::hex(key) + " node '" + kReaderDir + "/read_db.mjs' '" + file + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {{"ok", false}, {"error", "popen failed"}};
  std::string out;
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  int status = pclose(pipe);
  // With exceptions off, output that is not JSON becomes a discarded value instead of a throw.
  auto parsed = nlohmann::json::parse(out, nullptr, false);
  // A non-zero exit or unreadable output becomes ok false with the raw output, so callers check
  // seen["ok"] in one way.
  if (status != 0 || parsed.is_discarded()) return {{"ok", false}, {"error", "node failed: " + out}};
  return parsed;
}

class IndependentReader : public ::testing::Test {
 protected:
  void SetUp() override {
    // A missing install fails the test rather than skipping it.
    if (!std::filesystem::exists(kReaderDir + "/node_modules/better-sqlite3-multiple-ciphers")) {
      FAIL() << "the reader is not installed: run `npm ci` in " << kReaderDir;
    }
  }
};

TEST_F(IndependentReader, OpensOurFileWithItsKeyAndRefusesOtherKeys) {
  test::TempDir dir;
  const std::string file = dir.file("mls-reader.db");
  auto key = test::test_key(5);
  std::string public_hex;
  {
    Client client = test::open_ok(file, test::identity("u1", "d1"), key);
    public_hex = test::hex(client.signer().public_key());
    ASSERT_TRUE(record_entry(client, test::entry("c1", 1, EntryKind::Message, {0xca, 0xfe})).value());
    ASSERT_TRUE(record_entry(client, test::entry("c1", 2, EntryKind::Skipped)).value());
  }
  auto header = test::read_file(file);
  ASSERT_GE(header.size(), 16u);
  // The first 16 bytes must differ from the plain SQLite header, so the file is encrypted from its
  // very first page.
  EXPECT_NE(std::string(header.begin(), header.begin() + 16), std::string("SQLite format 3\0", 16));

  nlohmann::json seen = read_with_node(file, key);
  ASSERT_TRUE(seen["ok"].get<bool>()) << seen.dump();
  EXPECT_EQ(seen["journalMode"], "wal");
  std::map<std::string, std::string> sql;
  for (const auto& table : seen["tables"]) sql[table["name"]] = table["sql"];
  ASSERT_TRUE(sql.contains("vesket_device") && sql.contains("vesket_history") && sql.contains("vesket_chat"))
      << seen["tables"].dump();
  EXPECT_NE(sql["vesket_device"].find("singleton INTEGER PRIMARY KEY CHECK (singleton = 1)"), std::string::npos);
  EXPECT_NE(sql["vesket_device"].find("created_at INTEGER NOT NULL DEFAULT (unixepoch())"), std::string::npos);
  EXPECT_NE(sql["vesket_history"].find("sender_signature_key BLOB"), std::string::npos);
  EXPECT_NE(sql["vesket_history"].find("sealed INTEGER NOT NULL DEFAULT 0"), std::string::npos);
  EXPECT_NE(sql["vesket_history"].find("WITHOUT ROWID"), std::string::npos);
  EXPECT_NE(sql["vesket_chat"].find("handled_through INTEGER NOT NULL"), std::string::npos);

  ASSERT_EQ(seen["device"].size(), 1u);
  EXPECT_EQ(seen["device"][0]["user_id"], "u1");
  EXPECT_EQ(seen["device"][0]["device_id"], "d1");
  std::string stored_key = seen["device"][0]["key"];
  // The stored key is lowercased before the comparison, because the reader prints blobs as
  // uppercase hex ("CAFE" below).
  std::transform(stored_key.begin(), stored_key.end(), stored_key.begin(), ::tolower);
  EXPECT_EQ(stored_key, public_hex);

  // The exact dump relies on nlohmann's sorted object keys. The Skipped row is present in the
  // table with an empty body.
  EXPECT_EQ(seen["history"].dump(),
            R"([{"body":"CAFE","chat_id":"c1","kind":"message","sealed":0,"seq":1},)"
            R"({"body":"","chat_id":"c1","kind":"skipped","sealed":0,"seq":2}])");
  EXPECT_EQ(seen["chats"].dump(), R"([{"chat_id":"c1","handled_through":2}])");

  // A different test key must be refused with SQLite's "not a database" error.
  nlohmann::json refused = read_with_node(file, test::test_key(6));
  EXPECT_FALSE(refused["ok"].get<bool>());
  EXPECT_NE(refused["error"].get<std::string>().find("not a database"), std::string::npos) << refused.dump();
}

}  // namespace
}  // namespace vesket::core
