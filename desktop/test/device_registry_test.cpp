// DeviceRegistry in process, over a credential store whose calls can be held back: what other device
// commands may do while an open or a delete waits for the store.

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "desktop/config.h"
#include "desktop/device_registry.h"
#include "desktop/dispatcher.h"
#include "desktop/serial_queues.h"
#include "webshell/app.h"

namespace vesket::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An in-memory store whose get/remove wait while `hold` is set (the desktop's Secret Service asking
// the user to unlock it, or simply slow).
class GatedStore final : public webshell::CredentialStore {
 public:
  // service() and set() pass straight through; only get and remove go through the gate.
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
  // Setting false wakes every call waiting in gate(); setting true holds only calls that reach the
  // gate afterwards.
  void hold(bool value) {
    std::lock_guard lock(mutex_);
    held_ = value;
    changed_.notify_all();
  }
  // Waits until a call is held at the gate.
  void wait_for_waiter() {
    // Returns once some call has counted itself in gate(); with hold(true) set first, that call
    // stays there until released.
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waiting_ > 0; });
  }

 private:
  void gate() {
    std::unique_lock lock(mutex_);
    // The count is raised and announced before waiting, which is what wait_for_waiter() watches
    // for.
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !held_; });
    --waiting_;
  }
  std::string service_ = "app.vesket.client";
  // A new in-memory store per fixture, so no key carries over between tests.
  std::shared_ptr<webshell::CredentialStore> inner_ = webshell::make_memory_credential_store(service_);
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  int waiting_ = 0;
};

// Each test gets a fresh temporary directory, a registry over it and a new gated store.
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
    // The gate is opened first so no call stays blocked in get or remove while the registry is
    // destroyed.
    store->hold(false);
    registry.reset();
    fs::remove_all(dir);
  }
  // Copies the open device's public signing key; fails when the name is not open, which the tests
  // use to check whether a device is reachable.
  std::expected<core::Bytes, CommandError> signature_key(const std::string& name) {
    return registry->with_device(name, [](core::Client& client) -> std::expected<core::Bytes, CommandError> {
      return core::Bytes(client.signer().public_key().begin(), client.signer().public_key().end());
    });
  }
};

// An open waiting in the store must not hold the registry lock: mls-a keeps working, mls-b is not
// yet visible, and closing mls-b during its open does not stop that open from completing.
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

// A delete removes the files and then waits on the key removal; until that finishes, an open of
// the same name waits too, creating no file and leaving the name unreachable.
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
  // Different public keys show the reopen made a new identity rather than reusing the old key.
  EXPECT_NE(*new_key, *old_key);
  EXPECT_TRUE(fs::exists(dir / "devices" / "mls-a.db"));
}

// A 16-byte key is replaced by a 32-byte one only while no database file exists; with a file
// present the open is refused with database_key.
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

namespace vesket::desktop {
namespace {

// Through the dispatcher: an open that waits on the credential store holds up only its own device's
// queue. Another device keeps receiving calls, and the waiting device's next call runs after its open,
// in arrival order.
TEST_F(RegistryTest, AHeldStoreHoldsUpOnlyItsOwnDevice) {
  webshell::Builder builder;
  // The no-op deleter lets the app share the fixture's registry without deleting it; the fixture's
  // unique_ptr stays the owner.
  builder.manage(std::shared_ptr<DeviceRegistry>(registry.get(), [](DeviceRegistry*) {}));
  auto app = builder.build(build_config({}));
  ASSERT_TRUE(app) << app.error().message;
  webshell::Runtime tasks(1);
  const Context context{app->handle(), &tasks};
  auto call = [&](const char* command, nlohmann::json args) {
    // The promise is shared so it lives on inside the responder, which may answer from another
    // thread after this lambda returns.
    auto answer = std::make_shared<std::promise<nlohmann::ordered_json>>();
    webshell::InvokeCall invoke;
    invoke.command = command;
    invoke.args = std::move(args);
    invoke.responder = webshell::Responder([answer](bool, nlohmann::ordered_json value) { answer->set_value(std::move(value)); });
    EXPECT_TRUE(dispatch(context, invoke));
    return answer->get_future();
  };
  ASSERT_EQ(call("core_open_device", {{"name", "mls-a"}, {"userId", "u1"}, {"deviceId", "d1"}}).get().dump(),
            R"({"userId":"u1","deviceId":"d1"})");

  store->hold(true);
  // This open blocks in the store while on the mls-b queue.
  auto opening = call("core_open_device", {{"name", "mls-b"}, {"userId", "u2"}, {"deviceId", "d2"}});
  store->wait_for_waiter();
  // Queued behind mls-b's open on the same device queue, so it cannot answer before the open is
  // released.
  auto after_open = call("core_signature_key", {{"name", "mls-b"}});
  for (int i = 0; i < 3; ++i) {
    // Each mls-a call must answer while mls-b is held; 20 s only bounds a hang.
    auto other = call("core_signature_key", {{"name", "mls-a"}});
    ASSERT_EQ(other.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(other.get().is_string());
  }
  EXPECT_EQ(opening.wait_for(0ms), std::future_status::timeout);
  EXPECT_EQ(after_open.wait_for(0ms), std::future_status::timeout) << "a call overtook its device's open";
  store->hold(false);
  // Released, the open finishes and the call queued behind it then answers with a string.
  EXPECT_EQ(opening.get().dump(), R"({"userId":"u2","deviceId":"d2"})");
  EXPECT_TRUE(after_open.get().is_string());
}

TEST(SerialQueues, OneKeyInOrderKeysSideBySideFailuresReported) {
  SerialQueues queues(std::chrono::milliseconds(1));
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex mutex;
  std::vector<int> order;
  std::promise<std::string> failure;
  // The first task on "a" blocks that queue until release, so the 20 tasks behind it cannot run
  // yet.
  queues.spawn("a", [released] { released.wait(); });
  for (int i = 0; i < 20; ++i) {
    queues.spawn("a", [&, i] {
      std::lock_guard lock(mutex);
      order.push_back(i);
    });
  }
  // The second callback receives the exception's what() text when this task throws.
  queues.spawn("a", [] { throw std::runtime_error("boom"); },
               [&](std::string_view what) { failure.set_value(std::string(what)); });
  std::promise<void> b_ran;
  // Key "b" must run while "a" is still blocked.
  queues.spawn("b", [&] { b_ran.set_value(); });
  ASSERT_EQ(b_ran.get_future().wait_for(20s), std::future_status::ready) << "key b waited behind key a";
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(order.empty());
  }
  release.set_value();
  // The throwing task was queued after the 20, so once its failure is reported all 20 have run and
  // order can be checked.
  EXPECT_EQ(failure.get_future().get(), "boom");
  // Expected order 0, 1, ..., 19, the order in which the tasks were spawned.
  std::vector<int> expected(20);
  std::iota(expected.begin(), expected.end(), 0);
  std::lock_guard lock(mutex);
  EXPECT_EQ(order, expected);
}

}  // namespace
}  // namespace vesket::desktop
