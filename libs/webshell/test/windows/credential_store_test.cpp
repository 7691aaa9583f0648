// Credential Manager as the shell's credential store, through open_credential_store (what the program
// calls), checked against the system's own credential calls.
// clang-format off
#include "support.h"  // windows.h, which wincred.h needs first
// clang-format on

#include "webshell/credential_store.h"

#include <gtest/gtest.h>
#include <wincred.h>

#include <string>
#include <vector>

namespace webshell {
namespace {

// Copies the characters of text as raw bytes, with no terminator.
std::vector<std::uint8_t> bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

class CredentialManagerStore : public ::testing::Test {
 protected:
  // Every key written through set() is removed afterwards, ignoring the result, so no entry stays
  // in the user's credential store; keys a test already removed just report false.
  void TearDown() override {
    for (const auto& key : written_) (void)store_->remove(key);
  }
  // The key is recorded before writing, so a write that fails is still cleaned up.
  std::expected<void, Error> set(const std::string& key, const std::vector<std::uint8_t>& value) {
    written_.push_back(key);
    return store_->set(key, value);
  }
  // A per-run service name keeps these entries apart from real ones and from concurrent runs.
  std::string service_ = wintest::unique_identifier("app.vesket.credtest");
  std::shared_ptr<CredentialStore> store_ = open_credential_store(service_);
  std::vector<std::string> written_;
};

TEST_F(CredentialManagerStore, KeepsBinarySecretsWithZeroBytesAndReplacesThem) {
  // Thirty-two bytes with zero bytes at the start, inside and at the end, so a store treating the
  // secret as a C string would cut it short.
  const std::vector<std::uint8_t> key32 = {0x00, 0x01, 0x00, 0xff, 0x7f, 0x80, 0x00, 0x00, 1,  2,   3,
                                           4,    5,    6,    7,    8,    9,    10,   11,   12, 13,  14,
                                           15,   16,   17,   18,   19,   20,   21,   22,   23, 0x00};
  ASSERT_TRUE(set("device-database.mls-d1", key32).has_value());
  // get() reports errors in the outer result and absence in the inner optional, hence the two
  // checks.
  auto got = store_->get("device-database.mls-d1");
  ASSERT_TRUE(got.has_value()) << got.error().message;
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ(std::vector<std::uint8_t>((*got)->bytes().begin(), (*got)->bytes().end()), key32);

  ASSERT_TRUE(set("zelk.token", bytes("first")).has_value());
  ASSERT_TRUE(set("zelk.token", bytes("second")).has_value());
  EXPECT_EQ(store_->get("zelk.token").value()->text(), "second");
  // An empty secret is a value, not a missing entry.
  ASSERT_TRUE(set("zelk.mls.device", {}).has_value());
  auto empty = store_->get("zelk.mls.device");
  ASSERT_TRUE(empty.has_value() && empty->has_value());
  EXPECT_EQ((*empty)->size(), 0u);
}

TEST_F(CredentialManagerStore, MissingEntriesReadAsNoneAndDeleteOnce) {
  // A missing entry is a successful read of nothing, not an error, and removing it reports false
  // because nothing was deleted.
  auto missing = store_->get("zelk.never");
  ASSERT_TRUE(missing.has_value()) << missing.error().message;
  EXPECT_FALSE(missing->has_value());
  EXPECT_EQ(store_->remove("zelk.never").value(), false);

  ASSERT_TRUE(set("zelk.token", bytes("t")).has_value());
  EXPECT_EQ(store_->remove("zelk.token").value(), true);
  EXPECT_EQ(store_->remove("zelk.token").value(), false);
  EXPECT_FALSE(store_->get("zelk.token").value().has_value());
}

TEST_F(CredentialManagerStore, ServicesDoNotSeeEachOthersEntries) {
  // A store opened for another service name sees nothing of this one and cannot delete its
  // entries.
  auto other = open_credential_store(service_ + ".other");
  ASSERT_TRUE(set("zelk.token", bytes("mine")).has_value());
  EXPECT_FALSE(other->get("zelk.token").value().has_value());
  EXPECT_EQ(other->remove("zelk.token").value(), false);
  EXPECT_EQ(store_->get("zelk.token").value()->text(), "mine");
}

// Other tools see a generic credential named after the service and the key, with the key as user name.
TEST_F(CredentialManagerStore, EntriesAreGenericCredentialsNamedByServiceAndKey) {
  ASSERT_TRUE(set("zelk.token", bytes("abc")).has_value());
  // The target is the service, a slash and the key; widening character by character works here
  // only because both are ASCII.
  const std::string target = service_ + "/zelk.token";
  PCREDENTIALW found = nullptr;
  ASSERT_TRUE(CredReadW(std::wstring(target.begin(), target.end()).c_str(), CRED_TYPE_GENERIC, 0, &found));
  EXPECT_STREQ(found->UserName, L"zelk.token");
  EXPECT_EQ(found->Persist, static_cast<DWORD>(CRED_PERSIST_LOCAL_MACHINE));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(found->CredentialBlob), found->CredentialBlobSize),
            "abc");
  CredFree(found);
}

// The platform keeps at most CRED_MAX_CREDENTIAL_BLOB_SIZE bytes; anything the store cannot hold is
// refused as invalid input before the entry is touched.
TEST_F(CredentialManagerStore, RefusesWhatThePlatformCannotHoldAndKeepsTheEntry) {
  ASSERT_TRUE(set("zelk.token", bytes("kept")).has_value());
  // A secret of exactly the platform limit is accepted and read back in full.
  const std::vector<std::uint8_t> at_limit(CRED_MAX_CREDENTIAL_BLOB_SIZE, 0x41);
  ASSERT_TRUE(set("zelk.big", at_limit).has_value());
  EXPECT_EQ(store_->get("zelk.big").value()->size(), at_limit.size());

  struct Case {
    const char* name;
    std::string key;
    std::size_t size;
  };
  // Every row is refused with kCredentialStoreInvalid and a non-empty message, whether the secret
  // is too large or the key is empty, holds NUL, is not UTF-8 or is longer than the platform
  // allows for a user name.
  const std::vector<Case> refused = {
      {"a secret one byte over the limit", "zelk.token", CRED_MAX_CREDENTIAL_BLOB_SIZE + 1},
      {"a much larger secret", "zelk.token", 8192},
      {"an empty key", "", 1},
      {"a key holding NUL", std::string("zelk.t\0ken", 10), 1},
      {"a key that is not UTF-8", "zelk.\xff", 1},
      {"a key over the user-name limit", std::string(CRED_MAX_USERNAME_LENGTH + 1, 'k'), 1},
  };
  for (const auto& c : refused) {
    auto written = store_->set(c.key, std::vector<std::uint8_t>(c.size, 0x42));
    ASSERT_FALSE(written.has_value()) << c.name;
    EXPECT_EQ(written.error().code, kCredentialStoreInvalid) << c.name;
    EXPECT_FALSE(written.error().message.empty()) << c.name;
  }
  // The oversize message names the limit in bytes.
  EXPECT_NE(store_->set("zelk.token", std::vector<std::uint8_t>(CRED_MAX_CREDENTIAL_BLOB_SIZE + 1, 1))
                .error()
                .message.find(std::to_string(CRED_MAX_CREDENTIAL_BLOB_SIZE)),
            std::string::npos);
  // The first two refused writes targeted this same key, and it still reads back its earlier
  // value.
  EXPECT_EQ(store_->get("zelk.token").value()->text(), "kept");
  // Reading with an empty key is refused with the same code instead of reading as missing.
  EXPECT_EQ(store_->get("").error().code, kCredentialStoreInvalid);
}

}  // namespace
}  // namespace webshell
