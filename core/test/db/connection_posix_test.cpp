// Tests of the connection that only POSIX systems can run: a forked child, and a shared system SQLite
// library loaded beside our own copy. connection_windows_test.cpp says why Windows has neither.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "db/connection.h"
#include "db/page_crypto.h"
#include "support/test_db.h"

namespace vesket::core::db {
namespace {

using test::TempDir;

std::unique_ptr<Connection> open_keyed(const std::string& path) {
  auto connection = Connection::open(OpenSettings{.path = path, .busy_timeout_ms = 5000});
  EXPECT_TRUE(connection.has_value());
  auto key = test::test_key();
  EXPECT_TRUE((*connection)->apply_key(DatabaseKey(key)).has_value());
  EXPECT_TRUE((*connection)->exec("PRAGMA journal_mode = WAL; CREATE TABLE IF NOT EXISTS t (v INTEGER)"));
  return std::move(*connection);
}

// The page codec's random bytes come from a per-thread block. A forked child must not hand out the
// bytes its parent hands out next (two pages encrypted under the same IV).
TEST(PageCodecRandom, AForkedChildNeverRepeatsItsParentsBytes) {
  TempDir dir;
  auto connection = open_keyed(dir.file("t.db"));  // registers the codec's provider
  std::array<unsigned char, 16> first{};
  ASSERT_EQ(page_codec_random(first.data(), first.size()), SQLITE_OK);  // the parent's block is filled

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::array<unsigned char, 64> drawn{};
    const bool ok = page_codec_random(drawn.data(), drawn.size()) == SQLITE_OK &&
                    write(fds[1], drawn.data(), drawn.size()) == static_cast<ssize_t>(drawn.size());
    _exit(ok ? 0 : 1);
  }
  close(fds[1]);
  std::array<unsigned char, 64> theirs{};
  ASSERT_EQ(read(fds[0], theirs.data(), theirs.size()), static_cast<ssize_t>(theirs.size()));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  std::array<unsigned char, 64> ours{};
  ASSERT_EQ(page_codec_random(ours.data(), ours.size()), SQLITE_OK);
  EXPECT_NE(ours, theirs);
  EXPECT_NE(std::memcmp(ours.data(), first.data(), first.size()), 0);
}

// WebKit loads the system libsqlite3 into our process. Our SQLCipher copy must not interpose on it:
// a lookup through the global scope has to find the system library's functions, not ours.
TEST(SqliteSymbols, SystemLibraryKeepsItsOwnSymbols) {
  void* system = dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_GLOBAL);
  ASSERT_NE(system, nullptr) << "the system libsqlite3 (a WebKit dependency) is not installed";
  using Version = const char* (*)();
  auto global = reinterpret_cast<Version>(dlsym(RTLD_DEFAULT, "sqlite3_libversion"));
  auto theirs = reinterpret_cast<Version>(dlsym(system, "sqlite3_libversion"));
  ASSERT_NE(global, nullptr);
  EXPECT_EQ(global, theirs);
  EXPECT_NE(reinterpret_cast<void*>(global), reinterpret_cast<void*>(&sqlite3_libversion));
  // And our calls still reach our own build, which has the page codec.
  EXPECT_STREQ(sqlite3_libversion(), "3.42.0");
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "sqlcipher_codec_ctx_set_pass"), nullptr);
  dlclose(system);
}

}  // namespace
}  // namespace vesket::core::db
