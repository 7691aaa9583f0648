// The keychain commands through vesket-core-host against a real Secret Service: a private session bus
// with gnome-keyring unlocked, started and stopped by the test.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core_host_process.h"

namespace vesket::desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::CoreHostProcess;

// Starts `argv` with `input` on its standard input; answers its pid and the read end of its output.
pid_t spawn(const std::vector<std::string>& argv, const std::string& input, int* output) {
  // Two pipes: in carries the given input to the child's standard input, out carries the child's
  // standard output back. If either pipe fails, -1 is answered and nothing is started.
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    // Nothing reads what the services log; a closed pipe would end them with SIGPIPE.
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    // When the caller wants no output, standard output also goes to /dev/null, so the child never
    // writes into a pipe nobody reads.
    if (output == nullptr) ::dup2(null, 1);
    ::close(in[1]);
    ::close(out[0]);
    std::vector<char*> args;
    // execvp takes a null-terminated array of char*; the strings in argv are still alive in the
    // forked child, so their c_str pointers can be passed as they are.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  (void)::write(in[1], input.data(), input.size());
  ::close(in[1]);
  // By now the whole input has been written and its pipe closed, so the child reads end of file
  // after it. The read end of the output is handed to the caller only when asked for; otherwise it
  // is closed here.
  if (output != nullptr) {
    *output = out[0];
  } else {
    ::close(out[0]);
  }
  // In the child, a failed exec ends with status 127, so the parent still gets a pid even when the
  // program is missing.
  return pid;
}

// Reads one byte at a time so nothing past the newline is consumed. It stops at the newline, at
// end of file or on a read error, and answers what it read so far, which is empty if nothing came.
std::string read_line(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

// SIGTERM, then waitpid, so the child is reaped before the test goes on. Setting pid to -1 makes a
// second call do nothing; TearDown relies on this after a test has already stopped the keyring.
void stop(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

class KeychainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The check runs through the shell's command -v, so a missing tool skips the test instead of
    // failing it.
    if (std::system("command -v gnome-keyring-daemon >/dev/null && command -v dbus-daemon >/dev/null") != 0) {
      GTEST_SKIP() << "gnome-keyring-daemon or dbus-daemon is not installed";
    }
    // The directory name uses this process's pid, and anything left from an earlier run with the
    // same pid is removed first, so no stored entries carry over.
    home_ = fs::temp_directory_path() / ("vesket-keychain-" + std::to_string(::getpid()));
    fs::remove_all(home_);
    fs::create_directories(home_ / "data");
    fs::create_directories(home_ / "run");
    // fs::permissions replaces the mode by default, so the runtime directory ends up owner-only
    // (0700).
    fs::permissions(home_ / "run", fs::perms::owner_all);
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home_ / "run").c_str(), 1);
    ::setenv("WEBSHELL_CREDENTIAL_STORE", "secret-service", 1);
    int out = -1;
    // --print-address=1 makes the bus write its address to descriptor 1, the out pipe, and
    // read_line blocks until that first line arrives.
    bus_ = spawn({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, "", &out);
    const std::string address = read_line(out);
    bus_output_ = out;  // kept open while the bus runs
    // An empty address means the daemon ended or printed nothing; the assertion stops SetUp before
    // any service is pointed at the bus.
    ASSERT_FALSE(address.empty());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    // The unlock password comes in on standard input. Passing nullptr sends the keyring's output
    // to /dev/null.
    keyring_ = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, "password", nullptr);
    // Blocks for up to 30 seconds until the secrets name appears on the bus at
    // DBUS_SESSION_BUS_ADDRESS, so no test calls the keychain before the keyring is serving.
    ASSERT_EQ(std::system("gdbus wait --session --timeout 30 org.freedesktop.secrets"), 0);
  }
  // The keyring is stopped before the bus it is connected to. After a skip, the pids and the
  // descriptor are still -1, so stop and close do nothing.
  void TearDown() override {
    stop(keyring_);
    stop(bus_);
    if (bus_output_ >= 0) ::close(bus_output_);
    fs::remove_all(home_);
  }

  fs::path home_;
  pid_t bus_ = -1;
  pid_t keyring_ = -1;
  int bus_output_ = -1;
};

TEST_F(KeychainTest, TheKeyRuleComesBeforeTheStore) {
  CoreHostProcess host;
  // "zelk." is 5 bytes and 59 more make 64, the longest key accepted; the row that adds "a" gives
  // 65 bytes, which is refused.
  const std::string k64 = "zelk." + std::string(59, 'a');
  struct Row {
    const char* name;
    std::string key;
    bool accepted;
  };
  const Row rows[] = {
      {"prefix-alone", "zelk.", false},
      {"six-bytes", "zelk.a", true},
      {"sixty-four", k64, true},
      {"sixty-five", k64 + "a", false},
      {"dash", "zelk.a-b", false},
      {"space", "zelk.a b", false},
      {"capital-prefix", "ZELK.token", false},
      {"device-database", "device-database.mls-1", false},
      {"non-ascii", "zelk.\xc3\xa9t\xc3\xa9", false},
      {"dots-and-underscores", "zelk.mls.device_2", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // All three commands run for every row, so an accepted key is deleted again before the next
    // row.
    auto set = host.call("keychain_set", {{"key", row.key}, {"value", "v"}});
    auto get = host.call("keychain_get", {{"key", row.key}});
    auto del = host.call("keychain_delete", {{"key", row.key}});
    if (row.accepted) {
      // The dumps are compared so the answer must hold exactly id and a null ok and no other
      // member. The id is copied from the answer itself because only its presence matters.
      EXPECT_EQ(set.dump(), json({{"id", set["id"]}, {"ok", nullptr}}).dump());
      EXPECT_EQ(get["ok"], "v");
      EXPECT_TRUE(del.contains("ok"));
    } else {
      // A refused key gives the same code and message for set, get and delete alike, so the key
      // rule is checked before any store work.
      for (const auto& answer : {set, get, del}) {
        EXPECT_EQ(answer["err"]["code"], "invalid_input");
        EXPECT_EQ(answer["err"]["message"],
                  "invalid input: the keychain only holds the app's own keys, not \"" + row.key + "\"");
      }
    }
  }
  // Quotes, backslashes and control characters are escaped in the message.
  auto odd = host.call("keychain_get", {{"key", "zelk.\"a\\b\n\x01"}});
  EXPECT_EQ(odd["err"]["message"],
            "invalid input: the keychain only holds the app's own keys, not \"zelk.\\\"a\\\\b\\n\\u{1}\"");
  // A missing or non-string argument is the shell's plain-text failure.
  EXPECT_TRUE(host.call("keychain_set", {{"key", "zelk.token"}})["err"].is_string());
}

TEST_F(KeychainTest, EntriesAreReadWrittenAndDeleted) {
  CoreHostProcess host;
  // A key never written answers ok with null, not an error.
  EXPECT_EQ(host.call("keychain_get", {{"key", "zelk.token"}})["ok"], nullptr);
  EXPECT_TRUE(host.call("keychain_set", {{"key", "zelk.token"}, {"value", "first"}}).contains("ok"));
  // The second set replaces the first value, and the non-ASCII text comes back unchanged.
  EXPECT_TRUE(host.call("keychain_set", {{"key", "zelk.token"}, {"value", "sécond ✓"}}).contains("ok"));
  EXPECT_EQ(host.call("keychain_get", {{"key", "zelk.token"}})["ok"], "sécond ✓");
  // Other tools see the entry under the application identifier.
  EXPECT_EQ(std::system("test \"$(secret-tool lookup service app.vesket.client username zelk.token 2>/dev/null)\" = "
                        "'sécond ✓' || ! command -v secret-tool >/dev/null"),
            0);
  EXPECT_EQ(host.call("keychain_delete", {{"key", "zelk.token"}})["ok"], nullptr);
  // Deleting an entry that is already gone also answers ok with null.
  EXPECT_EQ(host.call("keychain_delete", {{"key", "zelk.token"}})["ok"], nullptr);
  EXPECT_EQ(host.call("keychain_get", {{"key", "zelk.token"}})["ok"], nullptr);
  // A value survives the process.
  EXPECT_TRUE(host.call("keychain_set", {{"key", "zelk.mls.device"}, {"value", "d-1"}}).contains("ok"));
  // A second host process reads the entry, so it lives in the keyring and not in the first
  // process.
  CoreHostProcess second;
  EXPECT_EQ(second.call("keychain_get", {{"key", "zelk.mls.device"}})["ok"], "d-1");
}

// Values beyond the bound never reach the store (with 30 MB stored, every later write of the keyring
// took ten times as long); the entry keeps what it held. The key rule is still checked first.
TEST_F(KeychainTest, OverlongValuesAreRefusedBeforeTheStore) {
  CoreHostProcess host;
  const json refusal = {{"code", "invalid_input"}, {"message", "invalid input: a keychain value is at most 8192 bytes"}};
  ASSERT_TRUE(host.call("keychain_set", {{"key", "zelk.token"}, {"value", "t1"}}).contains("ok"));
  // 10 << 20 is 10 MiB, far past the 8192-byte bound; 8193 on the next line is one byte over it.
  EXPECT_EQ(host.call("keychain_set", {{"key", "zelk.token"}, {"value", std::string(10 << 20, 'v')}})["err"], refusal);
  EXPECT_EQ(host.call("keychain_set", {{"key", "zelk.token"}, {"value", std::string(8193, 'v')}})["err"], refusal);
  // Neither refused write touched the entry; it still holds t1.
  EXPECT_EQ(host.call("keychain_get", {{"key", "zelk.token"}})["ok"], "t1");
  EXPECT_EQ(host.call("keychain_set", {{"key", "zelk.other"}, {"value", std::string(8193, 'v')}})["err"], refusal);
  EXPECT_EQ(host.call("keychain_get", {{"key", "zelk.other"}})["ok"], nullptr) << "no entry was made";
  // This key breaks the key rule and the value is overlong, and the key message wins, so the key
  // rule is checked first.
  EXPECT_EQ(host.call("keychain_set", {{"key", "zelk-other"}, {"value", std::string(8193, 'v')}})["err"]["message"],
            "invalid input: the keychain only holds the app's own keys, not \"zelk-other\"");

  // At the bound, counted in bytes: 4096 two-byte letters.
  std::string letters;
  // 4096 letters of two bytes each make exactly 8192 bytes, which is accepted. The extra "x" on
  // the last line makes 8193 bytes, which is refused.
  for (int i = 0; i < 4096; ++i) letters += "\xd9\x82";
  EXPECT_TRUE(host.call("keychain_set", {{"key", "zelk.token"}, {"value", letters}}).contains("ok"));
  EXPECT_EQ(host.call("keychain_get", {{"key", "zelk.token"}})["ok"], letters);
  EXPECT_EQ(host.call("keychain_set", {{"key", "zelk.token"}, {"value", letters + "x"}})["err"], refusal);
}

TEST_F(KeychainTest, AStoppedServiceIsAKeychainErrorNotAnAbsentEntry) {
  CoreHostProcess host;
  ASSERT_TRUE(host.call("keychain_set", {{"key", "zelk.token"}, {"value", "t"}}).contains("ok"));
  // Only the keyring stops; the bus keeps running, so the host still reaches a bus with no secrets
  // service on it.
  stop(keyring_);
  for (const char* command : {"keychain_get", "keychain_set", "keychain_delete"}) {
    SCOPED_TRACE(command);
    // The same arguments go to all three commands, and each must fail with a keychain error, not
    // answer as if the entry were absent.
    auto answer = host.call(command, {{"key", "zelk.token"}, {"value", "x"}});
    ASSERT_TRUE(answer.contains("err")) << answer.dump();
    EXPECT_EQ(answer["err"]["code"], "keychain");
    EXPECT_TRUE(answer["err"]["message"].get<std::string>().starts_with("keychain: ")) << answer.dump();
  }
}

}  // namespace
}  // namespace vesket::desktop
