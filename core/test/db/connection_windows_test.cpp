// The POSIX-only tests of the connection (connection_posix_test.cpp), reported as skipped on Windows
// with the reason.

#include <gtest/gtest.h>

namespace vesket::core::db {
namespace {

TEST(PageCodecRandom, AForkedChildNeverRepeatsItsParentsBytes) {
  GTEST_SKIP() << "Windows has no fork: a new process never starts with a copy of its parent's random block";
}

TEST(SqliteSymbols, SystemLibraryKeepsItsOwnSymbols) {
  GTEST_SKIP() << "Windows resolves each DLL's imports by module, not through one global symbol scope, "
                  "and there is no system SQLite library for ours to interpose on";
}

}  // namespace
}  // namespace vesket::core::db
