// How the keychain commands answer the credential store's refusals: a store that cannot hold the value
// (the platform's size limit) is the caller's invalid input; every other failure is a keychain error.
#include <gtest/gtest.h>

#include "keychain/keychain.h"

namespace vesket::desktop {
namespace {

// A store whose get, set and remove each answer the one error it was built with, so every Keychain
// command that reaches it sees that refusal; service() answers a fixed identifier.
class RefusingStore final : public webshell::CredentialStore {
 public:
  explicit RefusingStore(webshell::Error error) : error_(std::move(error)) {}
  const std::string& service() const override { return service_; }
  std::expected<std::optional<webshell::SecretBytes>, webshell::Error> get(std::string_view) override {
    return std::unexpected(error_);
  }
  std::expected<void, webshell::Error> set(std::string_view, std::span<const std::uint8_t>,
                                           webshell::SecretFormat) override {
    return std::unexpected(error_);
  }
  std::expected<bool, webshell::Error> remove(std::string_view) override { return std::unexpected(error_); }

 private:
  std::string service_ = "app.vesket.client";
  webshell::Error error_;
};

TEST(KeychainStoreErrors, ATooLargeValueIsInvalidInputAndOtherRefusalsAreKeychainErrors) {
  struct Row {
    const char* name;
    webshell::Error refusal;
    const char* code;
    const char* message;
  };
  // Each row pairs a refusal from the store with the code and message the keychain should answer.
  // Only the kCredentialStoreInvalid refusal becomes invalid_input. The messages show that the
  // store's text is kept and put after the wording of the mapped code.
  const Row rows[] = {
      {"beyond the platform's size",
       {std::string(webshell::kCredentialStoreInvalid), "at most 2560 bytes per secret"},
       "invalid_input",
       "invalid input: at most 2560 bytes per secret"},
      {"locked",
       {std::string(webshell::kCredentialStoreLocked), "the credential store is locked"},
       "keychain",
       "keychain: the credential store is locked"},
      {"failed",
       {std::string(webshell::kCredentialStoreFailed), "access denied"},
       "keychain",
       "keychain: access denied"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Keychain keychain(std::make_shared<RefusingStore>(row.refusal));
    // The store refuses every call whatever the size, so the row's refusal, not the value, decides
    // the answer; the 3000 bytes only need to get past the keychain's own checks.
    auto written = keychain.set("zelk.token", std::string(3000, 't'));
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().code(), row.code);
    EXPECT_EQ(written.error().message(), row.message);
    // A read reaches the same refusal and gets the same code, so reads and writes are mapped
    // alike.
    auto read = keychain.get("zelk.token");
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().code(), row.code);
  }
}

}  // namespace
}  // namespace vesket::desktop
