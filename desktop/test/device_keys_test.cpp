// Device database keys in the desktop's Secret Service: a real gnome-keyring-daemon on a private session
// bus (without service activation, so a stopped daemon stays stopped), driven through vesket-core-host.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core_host_process.h"
#include "webshell/credential_store.h"

namespace vesket::desktop {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::CoreHostProcess;

// Service name passed to the Secret Service store; the host's device databases also sit under a
// directory of this name (see file()).
constexpr const char* kService = "app.vesket.client";

class KeyringTest : public ::testing::Test {
 protected:
  // Shared by the whole suite: one private bus and at most one keyring daemon serve every test, so
  // entries written in one test are still there in the next.
  static inline fs::path root;
  static inline std::string bus_address;
  static inline pid_t bus_pid = -1;
  static inline pid_t keyring_pid = -1;
  static inline std::shared_ptr<webshell::CredentialStore> store;

  static void SetUpTestSuite() {
    std::string pattern = (fs::temp_directory_path() / "vesket-keyring-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place and creates the directory, so each run gets its own
    // root.
    root = mkdtemp(pattern.data());
    fs::create_directories(root / "home" / ".local" / "share");
    fs::create_directories(root / "run");
    // Owner-only permissions, as the XDG base directory rules require of XDG_RUNTIME_DIR.
    fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
    std::ofstream(root / "bus.conf")
        << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>)";
    // --fork returns once the bus is up; the address and then the pid are printed on stdout, one
    // per line, and the two fgets below read them in that order.
    std::string command = "dbus-daemon --config-file=" + (root / "bus.conf").string() + " --fork --print-address=1 --print-pid=1";
    FILE* out = popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    char line[512];
    // strcspn cuts the line at its newline so the address can be used as it is.
    if (std::fgets(line, sizeof line, out) != nullptr) bus_address = std::string(line, strcspn(line, "\n"));
    if (std::fgets(line, sizeof line, out) != nullptr) bus_pid = std::atoi(line);
    pclose(out);
    ASSERT_FALSE(bus_address.empty());
    // Set before the store is made and before any child is spawned, so the store, the keyring
    // daemon and every core host inherit the private home and bus.
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "home" / ".local" / "share").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", bus_address.c_str(), 1);
    store = webshell::make_secret_service_store(kService);
  }

  static void TearDownTestSuite() {
    // The daemon is stopped first, while the store that talks to it still exists.
    stop_keyring();
    store.reset();
    if (bus_pid > 0) kill(bus_pid, SIGTERM);
    fs::remove_all(root);
  }

  static void start_keyring() {
    // A daemon still running from an earlier test is reused.
    if (keyring_pid > 0) return;
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    keyring_pid = fork();
    if (keyring_pid == 0) {
      dup2(in[0], 0);
      // The child keeps only the read end, so the daemon sees end of input once the parent closes
      // its write end.
      close(in[1]);
      int null = ::open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execlp("gnome-keyring-daemon", "gnome-keyring-daemon", "--unlock", "--components=secrets", "--foreground",
             static_cast<char*>(nullptr));
      // Reached only if exec fails; _exit skips the forked copy's destructors and atexit handlers.
      _exit(127);
    }
    close(in[0]);
    // The password for --unlock, all 13 bytes, followed by end of input at the close below.
    ASSERT_EQ(write(in[1], "test-password", 13), 13);
    close(in[1]);
    // Ready once the store answers.
    for (int i = 0; i < 200; ++i) {
      // Any answer that is not an error counts, even "no entry"; 200 tries 50 ms apart give the
      // daemon about ten seconds.
      if (store->get("probe")) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    FAIL() << "gnome-keyring-daemon did not come up";
  }

  static void stop_keyring() {
    if (keyring_pid <= 0) return;
    kill(keyring_pid, SIGTERM);
    // Reaping the daemon means it has exited, and so left the bus, before a later start_keyring
    // forks another.
    waitpid(keyring_pid, nullptr, 0);
    keyring_pid = -1;
  }

  void SetUp() override {
    start_keyring();
    std::string pattern = (fs::temp_directory_path() / "vesket-keys-XXXXXX").string();
    data = mkdtemp(pattern.data());
    // The host keeps its databases under the per-test data directory, which file() mirrors, while
    // key entries go to the shared keyring.
    host = std::make_unique<CoreHostProcess>(CoreHostProcess::Environment{
        {"XDG_DATA_HOME", data.string()}, {"WEBSHELL_CREDENTIAL_STORE", std::nullopt}});
  }
  void TearDown() override {
    host.reset();
    fs::remove_all(data);
  }

  json call(const std::string& cmd, const json& args) { return host->call(cmd, args); }
  json open(const std::string& name) {
    return call("core_open_device", {{"name", name}, {"userId", "u1"}, {"deviceId", "d1"}});
  }
  std::optional<std::size_t> entry_size(const std::string& name) {
    auto value = store->get("device-database." + name);
    // A store error fails the test; a missing entry is not an error and comes back as nullopt.
    EXPECT_TRUE(value) << value.error().message;
    if (!value || !*value) return std::nullopt;
    return (*value)->size();
  }
  // For example "mls-a" gives <data>/app.vesket.client/devices/mls-a.db.
  fs::path file(const std::string& name) { return data / kService / "devices" / (name + ".db"); }

  fs::path data;
  std::unique_ptr<CoreHostProcess> host;
};

// A fresh open writes a 32-byte key, and the same name reopens with it after a close; delete
// removes both entry and file, and deleting a name never opened still answers ok null.
TEST_F(KeyringTest, OpenStoresA32ByteKeyAndDeleteRemovesIt) {
  ASSERT_TRUE(open("mls-a").contains("ok"));
  EXPECT_EQ(entry_size("mls-a"), 32u);
  EXPECT_TRUE(call("core_close_device", {{"name", "mls-a"}}).contains("ok"));
  ASSERT_TRUE(open("mls-a").contains("ok"));  // the stored key opens it again
  EXPECT_EQ(call("core_delete_device", {{"name", "mls-a"}})["ok"], json(nullptr));
  EXPECT_EQ(entry_size("mls-a"), std::nullopt);
  EXPECT_FALSE(fs::exists(file("mls-a")));
  EXPECT_EQ(call("core_delete_device", {{"name", "mls-never"}})["ok"], json(nullptr));
  EXPECT_EQ(entry_size("mls-never"), std::nullopt);
}

// The first open finds no database file and overwrites the 16-byte key; once the file exists, a
// 16-byte key is refused with database_key and left in place.
TEST_F(KeyringTest, ShortKeyIsReplacedOnlyWithoutADatabase) {
  const std::uint8_t short_key[16] = {7};
  ASSERT_TRUE(store->set("device-database.mls-s", short_key));
  ASSERT_TRUE(open("mls-s").contains("ok"));
  EXPECT_EQ(entry_size("mls-s"), 32u);
  call("core_close_device", {{"name", "mls-s"}});
  ASSERT_TRUE(store->set("device-database.mls-s", short_key));
  EXPECT_EQ(open("mls-s")["err"]["code"], "database_key");
  EXPECT_EQ(entry_size("mls-s"), 16u);
  EXPECT_TRUE(call("core_delete_device", {{"name", "mls-s"}}).contains("ok"));
}

TEST_F(KeyringTest, LockedStoreIsAKeychainErrorNotAMissingKey) {
  ASSERT_TRUE(open("mls-l").contains("ok"));
  call("core_close_device", {{"name", "mls-l"}});
  // Locks the login collection over the private bus through the Secret Service Lock method,
  // without stopping the daemon.
  std::string lock = "gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
                     "--method org.freedesktop.Secret.Service.Lock \"['/org/freedesktop/secrets/collection/login']\" >/dev/null";
  ASSERT_EQ(std::system(lock.c_str()), 0);
  const json locked = {{"code", "keychain"}, {"message", "keychain: the credential store is locked"}};
  EXPECT_EQ(open("mls-l")["err"], locked);  // the entry exists but is locked
  // A new name fails the same way: no key could be stored, so no database file is made either.
  EXPECT_EQ(open("mls-new")["err"], locked);  // no entry, and no new key can be written
  EXPECT_FALSE(fs::exists(file("mls-new")));
  EXPECT_EQ(call("core_delete_device", {{"name", "mls-l"}})["err"], locked);
  // start_keyring only starts a daemon while keyring_pid is unset, so stopping this locked one
  // makes the next SetUp start one that is unlocked.
  stop_keyring();  // the next test starts an unlocked one
}

// With the daemon gone, new opens and deletes report keychain errors while a device already open
// keeps serving calls; a restarted daemon is picked up by the same host.
TEST_F(KeyringTest, DaemonStoppedMidRun) {
  ASSERT_TRUE(open("mls-a").contains("ok"));
  stop_keyring();
  json failed = open("mls-b");
  EXPECT_EQ(failed["err"]["code"], "keychain") << failed.dump();
  EXPECT_FALSE(fs::exists(file("mls-b")));
  EXPECT_TRUE(call("core_signature_key", {{"name", "mls-a"}}).contains("ok"));  // open devices keep working
  // Files go, the key entry stays: the error says so.
  EXPECT_EQ(call("core_delete_device", {{"name", "mls-a"}})["err"]["code"], "keychain");
  EXPECT_FALSE(fs::exists(file("mls-a")));
  // A store that comes back is used again by the same process.
  start_keyring();
  // The entry survived the daemon's restart.
  EXPECT_EQ(entry_size("mls-a"), 32u);
  EXPECT_EQ(call("core_delete_device", {{"name", "mls-a"}})["ok"], json(nullptr));
  EXPECT_EQ(entry_size("mls-a"), std::nullopt);
  EXPECT_TRUE(open("mls-b").contains("ok"));
}

}  // namespace
}  // namespace vesket::desktop
