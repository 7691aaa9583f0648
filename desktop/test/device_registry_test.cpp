// DeviceRegistry in process, over a credential store whose calls can be held back: what other device
// commands may do while an open or a delete waits for the store.

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>

#include "desktop/device_registry.h"

namespace vesket::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An in-memory store whose get/remove wait while `hold` is set (the desktop's Secret Service asking
// the user to unlock it, or simply slow).
class GatedStore final : public webshell::CredentialStore {
 public:
  const std::string& service() const override { return service_; }
  std::expected<std::optional<webshell::SecretBytes>, webshell::Error> get(std::string_view key) override {
    gate();
    return inner_->get(key);
  }
  std::expected<void, webshell::Error> set(std::string_view key, std::span<const std::uint8_t> secret,
                                           webshell::SecretFormat format) override {
    return inner_->set(key, secret, format);
  }
  std::expected<bool, webshell::Error> remove(std::string_view key) override {
    gate();
    return inner_->remove(key);
  }
  void hold(bool value) {
    std::lock_guard lock(mutex_);
    held_ = value;
    changed_.notify_all();
  }
  // Waits until a call is held at the gate.
  void wait_for_waiter() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waiting_ > 0; });
  }

 private:
  void gate() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !held_; });
    --waiting_;
  }
  std::string service_ = "app.vesket.client";
  std::shared_ptr<webshell::CredentialStore> inner_ = webshell::make_memory_credential_store(service_);
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  int waiting_ = 0;
};

struct RegistryTest : ::testing::Test {
  fs::path dir;
  std::shared_ptr<GatedStore> store = std::make_shared<GatedStore>();
  std::unique_ptr<DeviceRegistry> registry;
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vesket-registry-XXXXXX").string();
    dir = mkdtemp(pattern.data());
    registry = std::make_unique<DeviceRegistry>(dir / "devices", store);
  }
  void TearDown() override {
    store->hold(false);
    registry.reset();
    fs::remove_all(dir);
  }
  std::expected<core::Bytes, CommandError> signature_key(const std::string& name) {
    return registry->with_device(name, [](core::Client& client) -> std::expected<core::Bytes, CommandError> {
      return core::Bytes(client.signer().public_key().begin(), client.signer().public_key().end());
    });
  }
};

TEST_F(RegistryTest, OtherDevicesWorkWhileAnOpenWaitsForTheStore) {
  ASSERT_TRUE(registry->open_device("mls-a", "u1", "d1"));
  store->hold(true);
  auto opening = std::async(std::launch::async, [&] { return registry->open_device("mls-b", "u2", "d2"); });
  store->wait_for_waiter();
  // The open of mls-b is inside the credential store: the registry lock is free for mls-a's work.
  EXPECT_TRUE(signature_key("mls-a"));
  EXPECT_EQ(signature_key("mls-b").error().message(), "invalid input: device mls-b is not open");
  registry->close_device("mls-b");
  EXPECT_EQ(opening.wait_for(50ms), std::future_status::timeout);
  store->hold(false);
  ASSERT_TRUE(opening.get());
  EXPECT_TRUE(signature_key("mls-b"));
}

TEST_F(RegistryTest, DeletedDeviceStaysOutOfReachUntilItsKeyIsGone) {
  ASSERT_TRUE(registry->open_device("mls-a", "u1", "d1"));
  auto old_key = signature_key("mls-a");
  store->hold(true);
  auto deleting = std::async(std::launch::async, [&] { return registry->delete_device("mls-a"); });
  store->wait_for_waiter();  // files gone, the key entry's removal held
  EXPECT_FALSE(fs::exists(dir / "devices" / "mls-a.db"));
  auto reopening = std::async(std::launch::async, [&] { return registry->open_device("mls-a", "u1", "d1"); });
  EXPECT_EQ(reopening.wait_for(100ms), std::future_status::timeout);
  EXPECT_FALSE(fs::exists(dir / "devices" / "mls-a.db"));
  EXPECT_FALSE(signature_key("mls-a"));
  store->hold(false);
  ASSERT_TRUE(deleting.get());
  ASSERT_TRUE(reopening.get());
  // A new device: new database, new key, new identity.
  auto new_key = signature_key("mls-a");
  ASSERT_TRUE(new_key);
  EXPECT_NE(*new_key, *old_key);
  EXPECT_TRUE(fs::exists(dir / "devices" / "mls-a.db"));
}

TEST_F(RegistryTest, ShortKeyIsReplacedOnlyWhenNoDatabaseExists) {
  const std::uint8_t short_key[16] = {1, 2, 3};
  ASSERT_TRUE(store->set("device-database.mls-a", short_key, webshell::SecretFormat::Bytes));
  ASSERT_TRUE(registry->open_device("mls-a", "u1", "d1"));  // no file yet: a new key
  EXPECT_EQ((*store->get("device-database.mls-a"))->size(), 32u);
  registry->close_device("mls-a");

  ASSERT_TRUE(store->set("device-database.mls-a", short_key, webshell::SecretFormat::Bytes));
  auto refused = registry->open_device("mls-a", "u1", "d1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "database_key");
  EXPECT_EQ((*store->get("device-database.mls-a"))->size(), 16u);  // left as it was
}

}  // namespace
}  // namespace vesket::desktop
