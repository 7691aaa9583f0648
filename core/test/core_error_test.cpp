/*
 * Checks that each CoreError factory yields a fixed code and message, that the kind table is laid
 * out in kind order, and that errors taken from the MLS library keep the library's own code. Each
 * test walks a table of rows, building an error and comparing its strings. SCOPED_TRACE names the
 * row being checked, so a failing comparison shows which one.
 */
#include "core/core_error.h"

#include <gtest/gtest.h>

#include "core/client.h"

namespace vesket::core {
namespace {

// One expected outcome: a name for the trace, an error built by a factory, and the code and full
// message it must give.
struct Row {
  const char* name;
  CoreError error;
  const char* code;
  const char* message;
};

// The message is the kind's prefix followed by the given detail as written: an empty detail leaves
// "invalid input: ", and the braces in "a {} b" come through unchanged.
TEST(CoreError, CodesAndTexts) {
  const Row rows[] = {
      {"invalid", CoreError::invalid("sequence number out of range"), "invalid_input",
       "invalid input: sequence number out of range"},
      {"invalid-empty", CoreError::invalid(""), "invalid_input", "invalid input: "},
      {"identity", CoreError::identity_mismatch("alice/desk"), "identity_mismatch",
       "the stored identity is not alice/desk"},
      {"db-key", CoreError::wrong_database_key(), "database_key",
       "the database key does not open this device's database"},
      {"unknown-group", CoreError::unknown_group(), "unknown_group", "unknown group"},
      {"mls", CoreError::mls("Wrong wire format"), "protocol", "mls: Wrong wire format"},
      {"storage", CoreError::storage("database is locked"), "storage", "storage: database is locked"},
      {"braces-carried", CoreError::mls("a {} b"), "protocol", "mls: a {} b"},
      {"invalid-secret", CoreError::invalid_secret("x"), "invalid_secret", "invalid secret: x"},
      {"wrong-secret", CoreError::wrong_backup_key(), "wrong_secret",
       "the passphrase or recovery key does not open this backup"},
      {"backup-not-set-up", CoreError::backup_not_set_up(), "backup_not_set_up",
       "backup is not set up on this device"},
      {"corrupt-backup", CoreError::corrupt_backup("x"), "corrupt_backup", "corrupt backup: x"},
      {"corrupt-media", CoreError::corrupt_media("x"), "corrupt_media", "corrupt media: x"},
      {"damaged", CoreError::damaged_database("the database file is empty"), "database_damaged",
       "the device's database is damaged: the database file is empty"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.error.code(), row.code);
    EXPECT_EQ(row.error.message(), row.message);
  }
}

TEST(CoreError, TableFollowsVariantOrder) {
  // An entry's kind, cast to an integer, must equal its position, so indexing the table by a kind
  // finds that kind's entry; an entry added out of order fails here.
  for (std::size_t i = 0; i < kCoreErrorTable.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(kCoreErrorTable[i].kind), i);
  }
}

// A failure of the MLS library keeps the library's code beside the core's own, so that failures that
// share the code "protocol" stay apart; the core's code and message are those of the plain variant.
TEST(CoreError, LibraryFailuresKeepTheLibraryCode) {
  struct LibraryRow {
    mls::Error error;
    const char* code;
    const char* message;
    // The library's own code, which tells apart failures that share the core code.
    const char* mls_code;
  };
  // The library's StorageError maps to the core code "storage", the other rows to "protocol".
  // UnknownValue with "7" reads "UnknownValue(7)", and ProposalsPending with empty text gets a
  // fixed explanation.
  const LibraryRow rows[] = {
      {{mls::Errc::ProposalsPending, ""}, "protocol",
       "mls: proposals are pending: commit them before sending application messages", "proposals_pending"},
      {{mls::Errc::WrongGroupState, "there is no pending commit"}, "protocol", "mls: there is no pending commit",
       "wrong_group_state"},
      {{mls::Errc::UnknownValue, "7"}, "protocol", "mls: UnknownValue(7)", "unknown_value"},
      {{mls::Errc::StorageError, "database is locked"}, "storage", "storage: database is locked", "storage_error"},
  };
  for (const LibraryRow& row : rows) {
    SCOPED_TRACE(row.mls_code);
    const CoreError error = from_mls(row.error);
    EXPECT_EQ(error.code(), row.code);
    EXPECT_EQ(error.message(), row.message);
    EXPECT_EQ(error.mls_code(), row.mls_code);
  }
  // Staging and encoding failures stay `Mls` even for a storage failure of the library.
  const CoreError staged = mls_failure({mls::Errc::StorageError, "disk I/O error"});
  // Unlike from_mls, mls_failure keeps "protocol" for a library StorageError but still records
  // "storage_error" as the library code.
  EXPECT_EQ(staged.code(), "protocol");
  EXPECT_EQ(staged.mls_code(), "storage_error");
  // The core's own failures carry none.
  EXPECT_EQ(CoreError::mls("a message without a sender credential").mls_code(), "");
  // Errors built directly by the core leave mls_code empty.
  EXPECT_EQ(CoreError::unknown_group().mls_code(), "");
}

}  // namespace
}  // namespace vesket::core
