#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "webshell/credential_store.h"

namespace webshell {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

class FileCredentialStore : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("webshell-credfile-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    ::unsetenv("WEBSHELL_CREDENTIAL_STORE");
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

// What the core host's next process finds: the environment names the file, and a new store of it holds
// what the last one wrote, per service, readable by the owner only.
TEST_F(FileCredentialStore, EntriesOutliveTheStoreThatWroteThem) {
  const fs::path file = dir_ / "credentials.json";
  ::setenv("WEBSHELL_CREDENTIAL_STORE", ("file:" + file.string()).c_str(), 1);
  {
    auto store = open_credential_store("app.one");
    ASSERT_EQ(store->get("device-database.a").value(), std::nullopt) << "no file yet: no entry";
    const std::vector<std::uint8_t> key = {0x00, 0xff, 0x10, 0x7f};
    ASSERT_TRUE(store->set("device-database.a", key).has_value());
    ASSERT_TRUE(store->set("zelk.token", bytes("tok")).has_value());
    ASSERT_TRUE(open_credential_store("app.two")->set("zelk.token", bytes("other")).has_value());
  }
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  auto again = open_credential_store("app.one");
  auto key = again->get("device-database.a").value();
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(std::vector<std::uint8_t>(key->bytes().begin(), key->bytes().end()), (std::vector<std::uint8_t>{0x00, 0xff, 0x10, 0x7f}));
  EXPECT_EQ(again->get("zelk.token").value()->text(), "tok");
  EXPECT_EQ(open_credential_store("app.two")->get("zelk.token").value()->text(), "other");

  EXPECT_EQ(again->remove("zelk.token").value(), true);
  EXPECT_EQ(again->remove("zelk.token").value(), false);
  EXPECT_EQ(open_credential_store("app.one")->get("zelk.token").value(), std::nullopt);
  EXPECT_TRUE(open_credential_store("app.one")->get("device-database.a").value().has_value());
}

// A damaged file is an error on every call, never taken for a store without the entry (a caller would
// make a new device key and lose the database).
TEST_F(FileCredentialStore, ADamagedFileIsAnErrorNotAMissingEntry) {
  struct Case {
    const char* name;
    const char* text;
    bool whole_file;  // the file as a whole cannot be read: nothing may be written over it
  };
  for (const Case& c : {Case{"not json", "{\"app\": {\"k\": ", true}, Case{"not an object", "[1, 2]", true},
                        Case{"service not an object", "{\"app\": 3}", true},
                        Case{"entry not hex", "{\"app\": {\"k\": \"zz\"}}", false}}) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir_ / "damaged.json";
    std::ofstream(file) << c.text;
    auto store = make_file_credential_store("app", file);
    auto got = store->get("k");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().code, kCredentialStoreFailed);
    EXPECT_NE(got.error().message.find(file.string()), std::string::npos);
    if (!c.whole_file) continue;
    std::string before;
    std::getline(std::ifstream(file), before, '\0');
    EXPECT_FALSE(store->set("k", bytes("v")).has_value());
    std::string after;
    std::getline(std::ifstream(file), after, '\0');
    EXPECT_EQ(after, before) << "a failed read must not overwrite the file";
  }
  auto unnamed = make_file_credential_store("app", "");
  EXPECT_EQ(unnamed->get("k").error().code, kCredentialStoreUnavailable);
}

}  // namespace
}  // namespace webshell
