#include "core/core_error.h"

#include <gtest/gtest.h>

namespace vesket::core {
namespace {

struct Row {
  const char* name;
  CoreError error;
  const char* code;
  const char* message;
};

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
  for (std::size_t i = 0; i < kCoreErrorTable.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(kCoreErrorTable[i].kind), i);
  }
}

}  // namespace
}  // namespace vesket::core
