// vesket-core-host.exe end to end on Windows: started as a child with pipes (CreateProcess), its app
// data folder in a fresh LOCALAPPDATA, its device keys and keychain entries in Credential Manager.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// windows.h first: wincred.h needs its types.
#include <wincred.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

#include "core_host_process.h"
#include "desktop/base64url.h"

namespace vesket::desktop {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

std::string b64(std::string_view text) {
  return encode_base64url(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}
std::string text_of(const json& value) {
  auto bytes = decode_base64url(value.get<std::string>());
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<not base64url>");
}

// The bytes Credential Manager holds under `target`, read past the host (as another program would).
std::optional<std::string> credential(const std::wstring& target) {
  PCREDENTIALW found = nullptr;
  if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &found)) return std::nullopt;
  std::string bytes(reinterpret_cast<const char*>(found->CredentialBlob), found->CredentialBlobSize);
  CredFree(found);
  return bytes;
}

// A folder of its own for the host's LOCALAPPDATA; removed with what the test left there.
struct AppData {
  fs::path path;
  AppData() {
    static std::atomic<int> counter{0};
    path = fs::temp_directory_path() /
           ("vesket-host-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter));
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~AppData() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path devices() const { return path / "app.vesket.client" / "devices"; }
};

struct Host {
  explicit Host(const AppData& data) : process({{"LOCALAPPDATA", data.path.string()}}) {}
  json ok(const std::string& cmd, const json& args) {
    auto answer = process.call(cmd, args);
    EXPECT_TRUE(answer.contains("ok")) << cmd << " -> " << answer.dump();
    return answer.contains("ok") ? json(answer["ok"]) : json();
  }
  json err(const std::string& cmd, const json& args) {
    auto answer = process.call(cmd, args);
    EXPECT_TRUE(answer.contains("err")) << cmd << " -> " << answer.dump();
    return answer.contains("err") ? json(answer["err"]) : json();
  }
  testing::CoreHostProcess process;
};

// Two devices of one host make a group, exchange a message each way, and the first device's database
// opens again in a second process with the key Credential Manager kept for it.
TEST(CoreHostWindows, DevicesExchangeMessagesAndReopenWithTheirStoredKey) {
  AppData data;
  // Credential Manager outlives the folder: entries a stopped earlier run left are removed first.
  for (const wchar_t* stale : {L"app.vesket.client/device-database.mls-a", L"app.vesket.client/device-database.mls-b"}) {
    CredDeleteW(stale, CRED_TYPE_GENERIC, 0);
  }
  const std::string gid = b64("c1");
  json key_a;
  {
    Host h(data);
    h.ok("core_open_device", {{"name", "mls-a"}, {"userId", "u1"}, {"deviceId", "d1"}});
    h.ok("core_open_device", {{"name", "mls-b"}, {"userId", "u2"}, {"deviceId", "d2"}});
    EXPECT_TRUE(fs::exists(data.devices() / "mls-a.db"));
    // The database key is a Credential Manager entry, 32 bytes, under the application's identifier.
    auto stored = credential(L"app.vesket.client/device-database.mls-a");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), 32u);

    EXPECT_EQ(h.ok("core_create_group", {{"name", "mls-a"}, {"groupId", gid}}), json(nullptr));
    json kp = h.ok("core_key_package", {{"name", "mls-b"}});
    json commit = h.ok("core_commit_change", {{"name", "mls-a"}, {"groupId", gid}, {"keyPackages", {kp}},
                                              {"removed", json::array()}, {"change", b64(R"({"add":"u2"})")}});
    h.ok("core_commit_accepted", {{"name", "mls-a"}, {"chatId", "c1"}, {"seq", 1}, {"sentAtMs", 1000}});
    h.ok("core_join_chat",
         {{"name", "mls-b"}, {"chatId", "c1"}, {"welcome", commit["welcome"]}, {"throughSeq", 1}});
    key_a = h.ok("core_signature_key", {{"name", "mls-a"}});

    json m2 = h.ok("core_encrypt", {{"name", "mls-a"}, {"groupId", gid}, {"plaintext", b64("salaam ✓")}});
    json got = h.ok("core_receive", {{"name", "mls-b"}, {"chatId", "c1"}, {"seq", 2}, {"sentAtMs", 2000},
                                     {"message", m2}, {"sealed", false}});
    EXPECT_EQ(got["kind"], "message");
    EXPECT_EQ(got["senderUserId"], "u1");
    EXPECT_EQ(got["senderSignatureKey"], key_a);
    EXPECT_EQ(text_of(got["body"]), "salaam ✓");
    json m3 = h.ok("core_encrypt", {{"name", "mls-b"}, {"groupId", gid}, {"plaintext", b64("hi back")}});
    json back = h.ok("core_process", {{"name", "mls-a"}, {"message", m3}});
    EXPECT_EQ(back["kind"], "application");
    EXPECT_EQ(text_of(back["plaintext"]), "hi back");
  }
  {
    Host again(data);
    again.ok("core_open_device", {{"name", "mls-a"}, {"userId", "u1"}, {"deviceId", "d1"}});
    EXPECT_EQ(again.ok("core_signature_key", {{"name", "mls-a"}}), key_a);
    EXPECT_EQ(again.ok("core_epoch", {{"name", "mls-a"}, {"groupId", gid}}), json(1));
    // Deleting the devices takes their key entries with them.
    again.ok("core_open_device", {{"name", "mls-b"}, {"userId", "u2"}, {"deviceId", "d2"}});
    again.ok("core_delete_device", {{"name", "mls-a"}});
    again.ok("core_delete_device", {{"name", "mls-b"}});
    EXPECT_FALSE(credential(L"app.vesket.client/device-database.mls-a"));
    EXPECT_FALSE(fs::exists(data.devices() / "mls-a.db"));
  }
}

// Bad requests are refused with their error codes, and the host keeps answering after each.
TEST(CoreHostWindows, BadRequestsAreRefusedWithTheirCodes) {
  AppData data;
  Host h(data);
  EXPECT_EQ(h.err("core_create_group", {{"name", "zz"}, {"groupId", b64("g")}}),
            json({{"code", "invalid_input"}, {"message", "invalid input: device zz is not open"}}));
  EXPECT_EQ(h.err("core_epoch", {{"name", 1}, {"groupId", b64("g")}}),
            "invalid args `name` for command `core_epoch`: invalid type: integer `1`, expected a string");
  EXPECT_EQ(h.process.call("core_nothing")["err"], "Command core_nothing not found");
  h.process.send_raw("not json");
  EXPECT_EQ(h.process.wait_for_raw(nullptr)["err"], "the request line is not an object with a string cmd");
  EXPECT_TRUE(h.process.call("shell_app_info").contains("ok"));
}

// The keychain commands reach Credential Manager: what they write, another program reads there, and a
// value beyond the bound never reaches it.
TEST(CoreHostWindows, KeychainEntriesLiveInCredentialManager) {
  AppData data;
  Host h(data);
  const std::wstring target = L"app.vesket.client/zelk.token";
  h.ok("keychain_delete", {{"key", "zelk.token"}});
  EXPECT_EQ(h.ok("keychain_get", {{"key", "zelk.token"}}), json(nullptr));
  EXPECT_EQ(h.ok("keychain_set", {{"key", "zelk.token"}, {"value", "sécond ✓"}}), json(nullptr));
  EXPECT_EQ(credential(target), "sécond ✓");
  EXPECT_EQ(h.err("keychain_set", {{"key", "zelk.token"}, {"value", std::string(8193, 'v')}}),
            json({{"code", "invalid_input"}, {"message", "invalid input: a keychain value is at most 8192 bytes"}}));
  EXPECT_EQ(h.err("keychain_get", {{"key", "device-database.mls-a"}})["code"], "invalid_input");
  {
    Host second(data);
    EXPECT_EQ(second.ok("keychain_get", {{"key", "zelk.token"}}), "sécond ✓");
  }
  EXPECT_EQ(h.ok("keychain_delete", {{"key", "zelk.token"}}), json(nullptr));
  EXPECT_FALSE(credential(target));
}

}  // namespace
}  // namespace vesket::desktop
