// The core_ commands through vesket-core-host: the real dispatcher, registry, database and MLS client,
// JSON in and out. The host keeps database keys in memory here; the Secret Service is exercised in
// device_keys_test.cpp.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>

#include "core_host_process.h"
#include "desktop/base64url.h"
#include "support/platform.h"

namespace vesket::desktop {
namespace {

using json = nlohmann::json;
using testing::CoreHostProcess;
namespace fs = std::filesystem;

// The exporter label the host accepts. CheckOrder shows any other label, such as "x", refused
// before the device is even looked up.
constexpr const char* kLabel = "vesket delivery token v1";

// Byte arguments cross as base64url text. Chat builds its group id from "c1" with this, so the
// group and the chat name the same bytes.
std::string b64(std::string_view text) {
  return encode_base64url(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}
// Decodes a base64url answer field back to text. It expects a value that decodes.
std::string text_of(const json& b64_value) {
  auto bytes = decode_base64url(b64_value.get<std::string>());
  return std::string(bytes->begin(), bytes->end());
}

// Each test gets a fresh folder, removed with its contents when the object goes. The error_code
// overload keeps a failed removal from throwing out of the destructor.
struct TempDir {
  fs::path path{core::test::make_temp_dir("vesket-core")};
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// The host's environment: its app data folder in `dir` ("data", on Linux and on Windows), its keys in
// memory (on Windows in Credential Manager, the only store there).
CoreHostProcess::Environment host_environment(const TempDir& dir) {
  // XDG_DATA_HOME and LOCALAPPDATA point at the same "data" folder, so devices() finds the
  // databases on either platform. HOME is redirected as well, so nothing reaches the real user
  // folder.
  return {{"HOME", dir.path.string()},
          {"XDG_DATA_HOME", (dir.path / "data").string()},
          {"LOCALAPPDATA", (dir.path / "data").string()},
          {"WEBSHELL_CREDENTIAL_STORE", "memory"}};
}

// A host whose app data folder lives in a temporary folder.
struct Host {
  // Declared before process, so the folder exists before the host starts and is removed only after
  // the host process has been torn down (members are destroyed in reverse order).
  TempDir dir;
  CoreHostProcess process{host_environment(dir)};

  // Where the host keeps one database per device name, as name.db with its -wal log; tests look
  // here to see files created, deleted or set aside.
  fs::path devices() const { return dir.path / "data" / "app.vesket.client" / "devices"; }

  // Unwraps the "ok" part of an answer. On any other answer it records a failure showing the
  // command, its arguments and the full answer, then returns null so the test can go on.
  json ok(const std::string& cmd, const json& args) {
    auto answer = process.call(cmd, args);
    EXPECT_TRUE(answer.contains("ok")) << cmd << " " << args.dump() << " -> " << answer.dump();
    return answer.contains("ok") ? json(answer["ok"]) : json();
  }
  // The answer as the host wrote it (member order kept).
  std::string raw(const std::string& cmd, const json& args) {
    auto answer = process.call(cmd, args);
    EXPECT_TRUE(answer.contains("ok")) << cmd << " " << args.dump() << " -> " << answer.dump();
    return answer.contains("ok") ? answer["ok"].dump() : std::string();
  }
  // The counterpart of ok for "err". That value is an object with code and message for refusals,
  // but a plain string for argument decoding failures (see ArgumentOrder).
  json err(const std::string& cmd, const json& args) {
    auto answer = process.call(cmd, args);
    EXPECT_TRUE(answer.contains("err")) << cmd << " " << args.dump() << " -> " << answer.dump();
    return answer.contains("err") ? json(answer["err"]) : json();
  }
  // Opens the named device database, creating it on first use, bound to the given user and device
  // ids. A mismatch with a stored identity fails the test through ok.
  void open(const std::string& name, const std::string& user, const std::string& device) {
    ok("core_open_device", {{"name", name}, {"userId", user}, {"deviceId", device}});
  }
};

// The error object of an invalid_input refusal; the host prefixes every such message with "invalid
// input: ".
json invalid(const std::string& text) { return {{"code", "invalid_input"}, {"message", "invalid input: " + text}}; }

// Sequence numbers of a history page in the order the host listed them, for comparing pages.
std::vector<std::uint64_t> seqs_of(const json& entries) {
  std::vector<std::uint64_t> out;
  for (const auto& entry : entries) out.push_back(entry["seq"].get<std::uint64_t>());
  return out;
}

// Two devices of a chat "c1": A creates the group and adds B, B joins with the cursor at 1.
struct Chat : Host {
  // The group id is base64url of the chat id "c1". core_receive checks that a message's group
  // matches the chat it is received under.
  std::string gid = b64("c1");
  Chat() {
    // The order is needed: A's commit must be accepted at seq 1 before B joins through seq 1. B's
    // cursor then starts at 1, and the first application message is seq 2.
    open("mls-a", "u1", "d1");
    open("mls-b", "u2", "d2");
    ok("core_create_group", {{"name", "mls-a"}, {"groupId", gid}});
    json kp = ok("core_key_package", {{"name", "mls-b"}});
    json commit = ok("core_commit_change", {{"name", "mls-a"}, {"groupId", gid}, {"keyPackages", {kp}},
                                            {"removed", json::array()}, {"change", b64(R"({"add":"u2"})")}});
    // Kept so that a test can try the same welcome again.
    welcome = commit["welcome"];
    ok("core_commit_accepted", {{"name", "mls-a"}, {"chatId", "c1"}, {"seq", 1}, {"sentAtMs", 1000}});
    ok("core_join_chat", {{"name", "mls-b"}, {"chatId", "c1"}, {"welcome", welcome}, {"throughSeq", 1}});
  }
  json encrypt(const std::string& device, const std::string& text) {
    return ok("core_encrypt", {{"name", device}, {"groupId", gid}, {"plaintext", b64(text)}});
  }
  // sentAtMs is derived from seq (seq 3 gives 5003), so each stored entry has its own time. sealed
  // defaults to false.
  json receive(const std::string& device, std::uint64_t seq, const json& message, bool sealed = false) {
    return ok("core_receive", {{"name", device}, {"chatId", "c1"}, {"seq", seq}, {"sentAtMs", 5000 + seq},
                               {"message", message}, {"sealed", sealed}});
  }
  // The highest sequence number the device has handled with no gap below it.
  std::uint64_t cursor(const std::string& device) {
    return ok("core_handled_through", {{"name", device}, {"chatId", "c1"}}).get<std::uint64_t>();
  }
  // Declared after the constructor but, as a member, it is default-constructed before the
  // constructor body assigns it.
  json welcome;
};

TEST(CoreCommands, TwoDevicesEndToEnd) {
  Host h;
  const std::string gid = b64("c1");
  h.open("mls-a", "u1", "d1");
  h.open("mls-b", "u2", "d2");
  // Creating a group answers null.
  EXPECT_EQ(h.ok("core_create_group", {{"name", "mls-a"}, {"groupId", gid}}), json(nullptr));
  json kp = h.ok("core_key_package", {{"name", "mls-b"}});
  // The change is opaque text. It reappears, quoted as a JSON string, inside the commit entry's
  // body below.
  const std::string change = R"({"add":["u2/d2"]})";
  json commit = h.ok("core_commit_change", {{"name", "mls-a"}, {"groupId", gid}, {"keyPackages", {kp}},
                                            {"removed", json::array()}, {"change", b64(change)}});
  // A welcome is present because a key package was added; a removal alone answers a null welcome
  // (see RemovalAndRejoinChecks).
  ASSERT_TRUE(commit["welcome"].is_string());
  json export_args = {{"name", "mls-a"}, {"groupId", gid}, {"label", kLabel}, {"context", gid}, {"length", 32}};
  // The pending secret belongs to the epoch after the staged commit, while export_secret still
  // reads epoch 0. The two must differ.
  json pending = h.ok("core_export_pending_secret", export_args);
  json before = h.ok("core_export_secret", export_args);
  EXPECT_NE(pending, before);

  // Read raw to check member order. For the device's own commit the body is base64url of the JSON
  // {epoch 1, added, removed, change}, and senderSignatureKey is null.
  std::string accepted = h.raw("core_commit_accepted", {{"name", "mls-a"}, {"chatId", "c1"}, {"seq", 1}, {"sentAtMs", 1000}});
  EXPECT_EQ(accepted,
            nlohmann::ordered_json::parse(R"({"chatId":"c1","seq":1,"kind":"commit","senderUserId":"u1","senderDeviceId":"d1",
                            "sentAtMs":1000,"body":")" +
                        b64(R"({"epoch":1,"added":[{"userId":"u2","deviceId":"d2"}],"removed":[],"change":)" +
                            json(change).dump() + "}") +
                        R"(","senderSignatureKey":null,"sealed":false})")
                .dump());
  // Accepting the commit merges it: the current secret now equals the one exported while it was
  // pending, and the epoch is 1.
  EXPECT_EQ(h.ok("core_export_secret", export_args), pending);
  EXPECT_EQ(h.ok("core_epoch", {{"name", "mls-a"}, {"groupId", gid}}), json(1));

  // Joining through seq 1 puts B's cursor at 1 at once, although B stores no entry at 1.
  EXPECT_EQ(h.ok("core_join_chat", {{"name", "mls-b"}, {"chatId", "c1"}, {"welcome", commit["welcome"]}, {"throughSeq", 1}}),
            json(nullptr));
  EXPECT_EQ(h.ok("core_handled_through", {{"name", "mls-b"}, {"chatId", "c1"}}), json(1));
  // Both devices list the roster in the same order, creator first.
  json members = h.ok("core_members", {{"name", "mls-a"}, {"groupId", gid}});
  EXPECT_EQ(members, json::parse(R"([{"userId":"u1","deviceId":"d1"},{"userId":"u2","deviceId":"d2"}])"));
  EXPECT_EQ(h.ok("core_members", {{"name", "mls-b"}, {"groupId", gid}}), members);
  // Each member key pairs a device with its signature key. B's view of A's key matches what A
  // reports for itself.
  json keys = h.ok("core_member_keys", {{"name", "mls-b"}, {"groupId", gid}});
  json key_a = h.ok("core_signature_key", {{"name", "mls-a"}});
  EXPECT_EQ(keys[0]["device"], members[0]);
  EXPECT_EQ(keys[0]["signatureKey"], key_a);

  // A to B and B to A.
  json m2 = h.ok("core_encrypt", {{"name", "mls-a"}, {"groupId", gid}, {"plaintext", b64("hello")}});
  // The sealed flag given to the receive is stored and echoed in the entry.
  json got = h.ok("core_receive", {{"name", "mls-b"}, {"chatId", "c1"}, {"seq", 2}, {"sentAtMs", 2000},
                                   {"message", m2}, {"sealed", true}});
  EXPECT_EQ(got["kind"], "message");
  EXPECT_EQ(got["senderUserId"], "u1");
  EXPECT_EQ(text_of(got["body"]), "hello");
  EXPECT_EQ(got["senderSignatureKey"], key_a);
  EXPECT_EQ(got["sealed"], true);
  // The same seq again answers null: the entry is already stored, and the different sealed flag
  // does not change that.
  EXPECT_EQ(h.ok("core_receive", {{"name", "mls-b"}, {"chatId", "c1"}, {"seq", 2}, {"sentAtMs", 2000},
                                  {"message", m2}, {"sealed", false}}),
            json(nullptr));
  // Records A's own sent message at seq 2. The first record answers true; a second at the same seq
  // with another body answers false, so an entry is never overwritten.
  EXPECT_EQ(h.ok("core_record_sent", {{"name", "mls-a"}, {"chatId", "c1"}, {"seq", 2}, {"sentAtMs", 2000}, {"body", b64("hello")}}),
            json(true));
  EXPECT_EQ(h.ok("core_record_sent", {{"name", "mls-a"}, {"chatId", "c1"}, {"seq", 2}, {"sentAtMs", 2000}, {"body", b64("x")}}),
            json(false));
  json m3 = h.ok("core_encrypt", {{"name", "mls-b"}, {"groupId", gid}, {"plaintext", b64("hi back")}});
  json back = h.ok("core_receive", {{"name", "mls-a"}, {"chatId", "c1"}, {"seq", 3}, {"sentAtMs", 3000},
                                    {"message", m3}, {"sealed", false}});
  EXPECT_EQ(back["senderDeviceId"], "d2");
  EXPECT_EQ(text_of(back["body"]), "hi back");
  // core_process works on the group alone, with no chat id or seq. It answers the decrypted kind
  // and plaintext rather than a history entry.
  json processed = h.ok("core_process", {{"name", "mls-a"}, {"message", h.ok("core_encrypt", {{"name", "mls-b"}, {"groupId", gid}, {"plaintext", b64("p")}})}});
  EXPECT_EQ(processed["kind"], "application");
  EXPECT_EQ(text_of(processed["plaintext"]), "p");
}

TEST(CoreCommands, CursorOutOfOrderGapsAndHistoryPages) {
  Chat c;
  // Indexed by seq; slots 0 and 1 stay unused because seq 1 is the join commit.
  json m[10];
  for (int seq = 2; seq <= 9; ++seq) m[seq] = c.encrypt("mls-a", "m" + std::to_string(seq));
  c.receive("mls-b", 2, m[2]);
  // Seq 4 is stored and decrypted even though 3 is missing, but the cursor stays at 2 until the
  // gap closes.
  EXPECT_EQ(c.receive("mls-b", 4, m[4])["kind"], "message");  // before 3
  EXPECT_EQ(c.cursor("mls-b"), 2u);
  EXPECT_EQ(c.receive("mls-b", 4, m[4]), json(nullptr));  // stored already, above the cursor
  c.receive("mls-b", 3, m[3]);
  // Filling 3 lets the cursor run past the already stored 4: 2 → 4 in one step.
  EXPECT_EQ(c.cursor("mls-b"), 4u);
  // A receive at or below the cursor answers null without consuming the message, so m[5] can still
  // be used below.
  EXPECT_EQ(c.receive("mls-b", 1, m[5]), json(nullptr));  // at or below the cursor
  // A gap at 5 and 6: 7 waits until "skipped" and a recorded notice fill them.
  json seven = c.receive("mls-b", 7, m[5]);
  // The body comes from the ciphertext, not from the seq: m5 is stored under seq 7.
  EXPECT_EQ(text_of(seven["body"]), "m5");
  // The cursor stays at 4 while 5 and 6 are missing.
  EXPECT_EQ(c.cursor("mls-b"), 4u);
  // A "skipped" record may carry null senders and an empty body. It closes the gap at 5.
  EXPECT_EQ(c.ok("core_record", {{"name", "mls-b"}, {"chatId", "c1"}, {"seq", 5}, {"kind", "skipped"},
                                 {"senderUserId", nullptr}, {"senderDeviceId", nullptr}, {"sentAtMs", 1}, {"body", ""}}),
            json(true));
  EXPECT_EQ(c.cursor("mls-b"), 5u);
  // Sender keys may be left out altogether. Filling 6 moves the cursor to 7, because 7 is already
  // stored.
  EXPECT_EQ(c.ok("core_record", {{"name", "mls-b"}, {"chatId", "c1"}, {"seq", 6}, {"kind", "notice"},
                                 {"sentAtMs", 1}, {"body", b64("moved")}}),
            json(true));
  EXPECT_EQ(c.cursor("mls-b"), 7u);
  // Seq 6 is taken, so a record of another kind there answers false and changes nothing.
  EXPECT_EQ(c.ok("core_record", {{"name", "mls-b"}, {"chatId", "c1"}, {"seq", 6}, {"kind", "message"},
                                 {"sentAtMs", 1}, {"body", b64("other")}}),
            json(false));
  // A message of another chat is stored as undecryptable; a chat id is checked byte for byte.
  json other = c.ok("core_receive", {{"name", "mls-b"}, {"chatId", "c2"}, {"seq", 1}, {"sentAtMs", 1},
                                     {"message", m[6]}, {"sealed", true}});
  // The refusal is not returned as an error: the entry is stored with its message text as the
  // body, and the sealed flag is kept.
  EXPECT_EQ(other["kind"], "undecryptable");
  EXPECT_EQ(text_of(other["body"]), "invalid input: the message belongs to another chat");
  EXPECT_EQ(other["sealed"], true);

  // beforeSeq is exclusive and null means from the top. Entries come newest first, at most limit
  // of them.
  auto page = [&](const json& before, std::uint32_t limit) {
    return seqs_of(c.ok("core_history", {{"name", "mls-b"}, {"chatId", "c1"}, {"beforeSeq", before}, {"limit", limit}}));
  };
  EXPECT_EQ(page(nullptr, 3), (std::vector<std::uint64_t>{7, 6, 4}));  // "skipped" 5 is hidden
  // Nothing below 2 is listed for B, since its cursor started at 1 through the join.
  EXPECT_EQ(page(4, 3), (std::vector<std::uint64_t>{3, 2}));
  EXPECT_EQ(page(2, 3), std::vector<std::uint64_t>{});
  // A limit of 0 answers an empty page, not an error.
  EXPECT_EQ(page(nullptr, 0), std::vector<std::uint64_t>{});
}

TEST(CoreCommands, HistoryWithoutBoundReadsTheLargestSequenceNumber) {
  Host h;
  h.open("mls-a", "u1", "d1");
  // The highest seq the host accepts, 2^53 − 1; see the next test for 2^53.
  const std::uint64_t max = (std::uint64_t{1} << 53) - 1;  // the largest a page script holds exactly
  EXPECT_EQ(h.ok("core_record", {{"name", "mls-a"}, {"chatId", "c"}, {"seq", max}, {"kind", "notice"},
                                 {"sentAtMs", 1}, {"body", b64("last")}}),
            json(true));
  // Without beforeSeq the page starts above every seq, so an entry at the largest accepted number
  // is still listed.
  EXPECT_EQ(seqs_of(h.ok("core_history", {{"name", "mls-a"}, {"chatId", "c"}, {"limit", 10}})),
            std::vector<std::uint64_t>{max});
  // beforeSeq equal to the only entry's seq excludes it.
  EXPECT_EQ(seqs_of(h.ok("core_history", {{"name", "mls-a"}, {"chatId", "c"}, {"beforeSeq", max}, {"limit", 10}})),
            std::vector<std::uint64_t>{});
}

// Every id and number that crosses the boundary is held to one rule, whichever command carries it:
// what one command refuses, no other stores.
TEST(CoreCommands, IdsAndNumbersFollowOneRuleInEveryCommand) {
  Host h;
  h.open("mls-a", "u1", "d1");
  // User and device ids are capped at 128 bytes and chat ids at 256; both exclude control
  // characters.
  const std::string user_refusal = "a user or device id is at most 128 bytes, with no control characters";
  const std::string chat_refusal = "a chat id is at most 256 bytes, with no control characters";
  // The length argument keeps the embedded NUL, which a plain literal would end at.
  const std::string nul("u\0x", 3);
  // 2^53 fits a u64 or i64, yet the host refuses it as an argument, with the same wording as a
  // wrongly typed integer.
  const std::uint64_t big = std::uint64_t{1} << 53;  // one past what a page script holds exactly
  const json record = {{"name", "mls-a"}, {"chatId", "c"},        {"seq", 1},         {"kind", "notice"},
                       {"senderUserId", nullptr}, {"senderDeviceId", nullptr}, {"sentAtMs", 1}, {"body", ""}};
  // A copy of the arguments with one key replaced; the base stays unchanged for the next case.
  auto with = [](json args, const std::string& key, json value) {
    args[key] = std::move(value);
    return args;
  };
  // The plain-string text of an integer argument the host will not decode, with the number quoted
  // as JSON writes it.
  auto arg_failure = [&](const std::string& key, const std::string& cmd, const json& value, const std::string& type) {
    return json("invalid args `" + key + "` for command `" + cmd + "`: invalid value: integer `" + value.dump() +
                "`, expected " + type);
  };
  // One device ref whose user id holds a NUL, for the commands that take lists of devices.
  const json refs = {{{"userId", nul}, {"deviceId", "d2"}}};
  struct Case {
    std::string name;
    std::string cmd;
    json args;
    json error;
  };
  // Id refusals come as invalid_input objects and number refusals as argument strings. The groups
  // "Yw" and "c" do not exist, yet the id check answers first.
  const Case cases[] = {
      {"record-sender-user-nul", "core_record", with(record, "senderUserId", nul), invalid(user_refusal)},
      {"record-sender-device-control", "core_record", with(record, "senderDeviceId", "d\n"), invalid(user_refusal)},
      {"record-sender-empty", "core_record", with(record, "senderUserId", ""), invalid("user and device ids must not be empty")},
      {"record-sender-long", "core_record", with(record, "senderUserId", std::string(129, 'u')), invalid(user_refusal)},
      {"record-chat-nul", "core_record", with(record, "chatId", "c" + nul), invalid(chat_refusal)},
      {"history-chat-control", "core_history", {{"name", "mls-a"}, {"chatId", "c\x7f"}, {"limit", 1}}, invalid(chat_refusal)},
      {"remove-members-nul", "core_remove_members", {{"name", "mls-a"}, {"groupId", "Yw"}, {"members", refs}}, invalid(user_refusal)},
      {"commit-change-nul", "core_commit_change",
       {{"name", "mls-a"}, {"groupId", "Yw"}, {"keyPackages", json::array()}, {"removed", refs}, {"change", ""}},
       invalid(user_refusal)},
      {"rejoin-members-nul", "core_rejoin_chat",
       {{"name", "mls-a"}, {"chatId", "c"}, {"welcome", ""}, {"throughSeq", 1}, {"epoch", 1}, {"members", refs}},
       invalid(user_refusal)},
      {"record-seq", "core_record", with(record, "seq", big), arg_failure("seq", "core_record", big, "u64")},
      {"record-sent-at", "core_record", with(record, "sentAtMs", big), arg_failure("sentAtMs", "core_record", big, "i64")},
      {"record-sent-at-negative", "core_record", with(record, "sentAtMs", -static_cast<std::int64_t>(big)),
       arg_failure("sentAtMs", "core_record", -static_cast<std::int64_t>(big), "i64")},
      {"history-before", "core_history", {{"name", "mls-a"}, {"chatId", "c"}, {"beforeSeq", big}, {"limit", 1}},
       arg_failure("beforeSeq", "core_history", big, "u64")},
      {"receive-seq", "core_receive",
       {{"name", "mls-a"}, {"chatId", "c"}, {"seq", big}, {"sentAtMs", 1}, {"message", ""}, {"sealed", false}},
       arg_failure("seq", "core_receive", big, "u64")},
      {"join-through", "core_join_chat", {{"name", "mls-a"}, {"chatId", "c"}, {"welcome", ""}, {"throughSeq", big}},
       arg_failure("throughSeq", "core_join_chat", big, "u64")},
      {"rejoin-epoch", "core_rejoin_chat",
       {{"name", "mls-a"}, {"chatId", "c"}, {"welcome", ""}, {"throughSeq", 1}, {"epoch", big}, {"members", json::array()}},
       arg_failure("epoch", "core_rejoin_chat", big, "u64")},
      {"commit-accepted-seq", "core_commit_accepted", {{"name", "mls-a"}, {"chatId", "c"}, {"seq", big}, {"sentAtMs", 1}},
       arg_failure("seq", "core_commit_accepted", big, "u64")},
      {"record-sent-seq", "core_record_sent", {{"name", "mls-a"}, {"chatId", "c"}, {"seq", big}, {"sentAtMs", 1}, {"body", ""}},
       arg_failure("seq", "core_record_sent", big, "u64")},
  };
  // SCOPED_TRACE tags any failure with the case name.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(h.err(c.cmd, c.args), c.error);
  }
  // Nothing of it was stored; the values at the edge of the rule are.
  EXPECT_EQ(h.ok("core_history", {{"name", "mls-a"}, {"chatId", "c"}, {"limit", 10}}), json::array());
  // The values at the edge pass: a 128-byte user id and sentAtMs of −(2^53 − 1).
  EXPECT_EQ(h.ok("core_record", with(with(record, "senderUserId", std::string(128, 'u')), "sentAtMs",
                                     -static_cast<std::int64_t>(big - 1))),
            json(true));
}

TEST(CoreCommands, RemovalAndRejoinChecks) {
  Chat c;
  // A removes B.
  std::string removal_text = c.raw("core_commit_change", {{"name", "mls-a"}, {"groupId", c.gid}, {"keyPackages", json::array()},
                                                         {"removed", {{{"userId", "u2"}, {"deviceId", "d2"}}}}, {"change", ""}});
  // rfind at position 0 returns 0 only when the text starts with the prefix.
  EXPECT_EQ(removal_text.rfind(R"({"commit":")", 0), 0u);
  EXPECT_TRUE(removal_text.ends_with(R"(","welcome":null})"));
  json removal = json::parse(removal_text);
  // The removal is accepted at seq 2 on A before B receives it at the same seq.
  c.ok("core_commit_accepted", {{"name", "mls-a"}, {"chatId", "c1"}, {"seq", 2}, {"sentAtMs", 1}});
  // B stores a "removed" entry, goes inactive, and keeps the epoch it left.
  EXPECT_EQ(c.receive("mls-b", 2, removal["commit"])["kind"], "removed");
  EXPECT_EQ(c.ok("core_is_active", {{"name", "mls-b"}, {"groupId", c.gid}}), json(false));
  EXPECT_EQ(c.ok("core_epoch", {{"name", "mls-b"}, {"groupId", c.gid}}), json(1));  // the epoch it left
  // The library refuses a removed member's message; its own code comes through beside "protocol".
  EXPECT_EQ(c.err("core_encrypt", {{"name", "mls-b"}, {"groupId", c.gid}, {"plaintext", b64("late")}}),
            (json{{"code", "protocol"}, {"message", "mls: this member was removed from the group"}, {"mlsCode", "wrong_group_state"}}));

  // A adds B again; B's rejoin is held against the server's epoch and roster.
  json kp = c.ok("core_key_package", {{"name", "mls-b"}});
  json add = c.ok("core_commit_change", {{"name", "mls-a"}, {"groupId", c.gid}, {"keyPackages", {kp}},
                                         {"removed", json::array()}, {"change", ""}});
  // Epochs run 0 → 1 (B added) → 2 (B removed) → 3 (B added again). The welcome is to epoch 3 and
  // the commit is seq 3.
  c.ok("core_commit_accepted", {{"name", "mls-a"}, {"chatId", "c1"}, {"seq", 3}, {"sentAtMs", 1}});
  json roster = {{{"userId", "u1"}, {"deviceId", "d1"}}, {{"userId", "u2"}, {"deviceId", "d2"}}};
  // Builds a rejoin from the same welcome. Only the chat, the server's epoch and the server's
  // roster vary between checks.
  auto rejoin = [&](const std::string& chat, std::uint64_t epoch, const json& members) {
    return json{{"name", "mls-b"}, {"chatId", chat}, {"welcome", add["welcome"]}, {"throughSeq", 3},
                {"epoch", epoch}, {"members", members}};
  };
  // Each check is refused in turn: the epoch must match, every group member must appear in the
  // roster, the chat must match, and ids must be non-empty.
  EXPECT_EQ(c.err("core_rejoin_chat", rejoin("c1", 4, roster)),
            invalid("a welcome to epoch 3 of a group the server has at epoch 4"));
  EXPECT_EQ(c.err("core_rejoin_chat", rejoin("c1", 3, json::array({roster[0]}))),
            invalid("a welcome to a group with u2/d2 in it, which the server does not list"));
  EXPECT_EQ(c.err("core_rejoin_chat", rejoin("c2", 3, roster)), invalid("the welcome is for another chat"));
  EXPECT_EQ(c.err("core_rejoin_chat", rejoin("c1", 3, {{{"userId", ""}, {"deviceId", "d"}}})),
            invalid("user and device ids must not be empty"));
  // A first join cannot replace the group the device was removed from.
  EXPECT_TRUE(c.err("core_join_chat", {{"name", "mls-b"}, {"chatId", "c1"}, {"welcome", add["welcome"]}, {"throughSeq", 3}})
                  .is_object());
  EXPECT_EQ(c.ok("core_is_active", {{"name", "mls-b"}, {"groupId", c.gid}}), json(false));
  EXPECT_EQ(c.cursor("mls-b"), 2u);

  // With a matching epoch and roster the rejoin succeeds, the device is active again, and the
  // cursor moves to throughSeq 3.
  EXPECT_EQ(c.ok("core_rejoin_chat", rejoin("c1", 3, roster)), json(nullptr));
  EXPECT_EQ(c.ok("core_is_active", {{"name", "mls-b"}, {"groupId", c.gid}}), json(true));
  EXPECT_EQ(c.cursor("mls-b"), 3u);
  EXPECT_EQ(text_of(c.receive("mls-b", 4, c.encrypt("mls-a", "welcome back"))["body"]), "welcome back");
}

// The order of checks of each command, observable through which error comes first.
TEST(CoreCommands, CheckOrder) {
  Host h;
  h.open("mls-a", "u1", "d1");
  // Created below before the loop runs, so cases with gid see a group with no pending commit,
  // while unknown names no group.
  const std::string gid = b64("g");
  const std::string unknown = b64("nope");
  const json empty_id = {{{"userId", ""}, {"deviceId", "d"}}};
  struct Case {
    std::string cmd;
    json args;
    json error;
  };
  // Each pair pins which check answers first. The device must be open before an empty group id is
  // checked. Key-package, member-list and id checks come before the device and group lookups. The
  // label precedes the device, and the length precedes the group. The kind is checked before the
  // device and is case-sensitive. A malformed name on core_signature_key is reported only as not
  // open.
  const Case cases[] = {
      {"core_create_group", {{"name", "mls-a"}, {"groupId", ""}}, invalid("group id must not be empty")},
      {"core_create_group", {{"name", "zz"}, {"groupId", ""}}, invalid("device zz is not open")},
      {"core_add_members", {{"name", "mls-a"}, {"groupId", unknown}, {"keyPackages", json::array()}},
       invalid("no key packages to add")},
      {"core_add_members", {{"name", "zz"}, {"groupId", unknown}, {"keyPackages", json::array()}},
       invalid("device zz is not open")},
      {"core_remove_members", {{"name", "mls-a"}, {"groupId", unknown}, {"members", json::array()}},
       invalid("no devices to remove")},
      {"core_remove_members", {{"name", "zz"}, {"groupId", unknown}, {"members", empty_id}},
       invalid("user and device ids must not be empty")},
      {"core_commit_change",
       {{"name", "zz"}, {"groupId", unknown}, {"keyPackages", json::array()}, {"removed", empty_id}, {"change", ""}},
       invalid("user and device ids must not be empty")},
      {"core_commit_change",
       {{"name", "mls-a"}, {"groupId", unknown}, {"keyPackages", json::array()}, {"removed", json::array()}, {"change", ""}},
       {{"code", "unknown_group"}, {"message", "unknown group"}}},
      {"core_export_secret", {{"name", "zz"}, {"groupId", unknown}, {"label", "x"}, {"context", ""}, {"length", 0}},
       invalid("this exporter label is not allowed")},
      {"core_export_secret", {{"name", "zz"}, {"groupId", unknown}, {"label", kLabel}, {"context", ""}, {"length", 0}},
       invalid("device zz is not open")},
      {"core_export_secret", {{"name", "mls-a"}, {"groupId", unknown}, {"label", kLabel}, {"context", ""}, {"length", 65}},
       invalid("exported secrets are 1 to 64 bytes")},
      {"core_export_pending_secret",
       {{"name", "mls-a"}, {"groupId", unknown}, {"label", kLabel}, {"context", ""}, {"length", 0}},
       invalid("exported secrets are 1 to 64 bytes")},
      {"core_export_pending_secret",
       {{"name", "mls-a"}, {"groupId", gid}, {"label", kLabel}, {"context", ""}, {"length", 32}},
       invalid("there is no pending commit")},
      {"core_is_active", {{"name", "mls-a"}, {"groupId", unknown}}, {{"code", "unknown_group"}, {"message", "unknown group"}}},
      {"core_merge_pending_commit", {{"name", "mls-a"}, {"groupId", gid}}, invalid("there is no pending commit")},
      {"core_record",
       {{"name", "zz"}, {"chatId", "c"}, {"seq", 1}, {"kind", "Message"}, {"sentAtMs", 1}, {"body", ""}},
       invalid("unknown entry kind Message")},
      {"core_record", {{"name", "zz"}, {"chatId", "c"}, {"seq", 1}, {"kind", "commit"}, {"sentAtMs", 1}, {"body", ""}},
       invalid("device zz is not open")},
      {"core_record",
       {{"name", "mls-a"}, {"chatId", "c"}, {"seq", 1}, {"kind", "commit"}, {"sentAtMs", 1}, {"body", ""}},
       invalid("commit entries come only from MLS")},
      {"core_rejoin_chat",
       {{"name", "zz"}, {"chatId", "c"}, {"welcome", ""}, {"throughSeq", 0}, {"epoch", 1}, {"members", empty_id}},
       invalid("user and device ids must not be empty")},
      {"core_receive",
       {{"name", "mls-a"}, {"chatId", "g"}, {"seq", 1}, {"sentAtMs", 1}, {"message", gid}, {"sealed", false}},
       json()},  // answered below: an unreadable message is stored
      {"core_signature_key", {{"name", "mls.1"}}, invalid("device mls.1 is not open")},
      {"core_commit_accepted", {{"name", "mls-a"}, {"chatId", "g"}, {"seq", 1}, {"sentAtMs", 1}},
       invalid("there is no pending commit")},
  };
  // The group this test's cases expect to exist.
  EXPECT_EQ(h.ok("core_create_group", {{"name", "mls-a"}, {"groupId", gid}}), json(nullptr));
  for (const Case& c : cases) {
    // The core_receive case is answered below, since it succeeds with a stored entry rather than
    // failing.
    if (c.error.is_null()) continue;
    EXPECT_EQ(h.err(c.cmd, c.args), c.error) << c.cmd << " " << c.args.dump();
  }
  // Creating an existing id is refused, and still refused after closing and reopening, so the
  // group lives in the device's database.
  EXPECT_EQ(h.err("core_create_group", {{"name", "mls-a"}, {"groupId", gid}}), invalid("a group with this id already exists"));
  h.ok("core_close_device", {{"name", "mls-a"}});
  h.open("mls-a", "u1", "d1");
  EXPECT_EQ(h.err("core_create_group", {{"name", "mls-a"}, {"groupId", gid}}), invalid("a group with this id already exists"));
  // Discarding with no pending commit answers null, while merging one is refused above.
  EXPECT_EQ(h.ok("core_discard_pending_commit", {{"name", "mls-a"}, {"groupId", gid}}), json(nullptr));
  // An empty message is stored as undecryptable, its body the refusal text with the usual prefix.
  json empty = h.ok("core_receive", {{"name", "mls-a"}, {"chatId", "g"}, {"seq", 1}, {"sentAtMs", 1}, {"message", ""}, {"sealed", false}});
  EXPECT_EQ(empty["kind"], "undecryptable");
  EXPECT_EQ(text_of(empty["body"]).rfind("invalid input: ", 0), 0u);
}

// Argument failures: read in declaration order, the first failure is the plain-text rejection.
TEST(CoreCommands, ArgumentOrder) {
  Host h;
  struct Case {
    std::string cmd;
    json args;
    std::string text;
  };
  // Arguments are read in order and the first failure wins. A missing chatId is reported though
  // seq −1 is also invalid. Padded base64, a length of 2^32 for a u32, and a ref without deviceId
  // each fail their own key.
  const Case cases[] = {
      {"core_receive", {{"name", "a"}, {"chatId", "c"}, {"seq", 1}, {"sentAtMs", 1}, {"message", ""}},
       "invalid args `sealed` for command `core_receive`: command core_receive missing required key sealed"},
      {"core_receive", {{"name", "a"}, {"seq", -1}},
       "invalid args `chatId` for command `core_receive`: command core_receive missing required key chatId"},
      {"core_receive", {{"name", "a"}, {"chatId", "c"}, {"seq", -1}},
       "invalid args `seq` for command `core_receive`: invalid value: integer `-1`, expected u64"},
      {"core_epoch", {{"name", "a"}, {"groupId", "AA=="}}, "invalid args `groupId` for command `core_epoch`: Invalid padding"},
      {"core_export_secret", {{"name", "a"}, {"groupId", ""}, {"label", "x"}, {"context", ""}, {"length", 4294967296}},
       "invalid args `length` for command `core_export_secret`: invalid value: integer `4294967296`, expected u32"},
      {"core_commit_change", {{"name", "a"}, {"groupId", ""}, {"keyPackages", json::array()}, {"removed", {{{"userId", "u"}}}}},
       "invalid args `removed` for command `core_commit_change`: missing field `deviceId`"},
      {"core_remove_members", {{"name", "a"}, {"groupId", ""}, {"members", {1}}},
       "invalid args `members` for command `core_remove_members`: invalid type: integer `1`, expected struct DeviceRef"},
      {"core_history", {{"name", "a"}, {"chatId", "c"}, {"beforeSeq", "1"}},
       "invalid args `beforeSeq` for command `core_history`: invalid type: string \"1\", expected u64"},
      {"core_record", {{"name", "a"}, {"chatId", "c"}, {"seq", 1}, {"kind", "x"}, {"senderUserId", 3}},
       "invalid args `senderUserId` for command `core_record`: invalid type: integer `3`, expected a string"},
      {"core_open_device", {{"name", 1}}, "invalid args `name` for command `core_open_device`: invalid type: integer `1`, expected a string"},
  };
  for (const Case& c : cases) {
    // Called directly because these errors are plain strings, not the objects err expects.
    auto answer = h.process.call(c.cmd, c.args);
    EXPECT_EQ(answer["err"], json(c.text)) << answer.dump();
  }
}

// Every core_ command reads its required keys in declaration order: with the first i keys present, the
// rejection names key i; with all present the call reaches its checks or its device.
TEST(CoreCommands, EveryCommandReadsItsKeysInOrder) {
  Host h;
  // A value of the right type for every key, so that each read passes until the first missing key.
  const std::map<std::string, json> value = {
      {"name", "a"},       {"userId", "u"},     {"deviceId", "d"},      {"groupId", ""},
      {"keyPackages", json::array()},           {"removed", json::array()},   {"members", json::array()},
      {"change", ""},      {"welcome", ""},     {"plaintext", ""},      {"message", ""},
      {"label", "x"},      {"context", ""},     {"length", 1},          {"chatId", "c"},
      {"throughSeq", 1},   {"epoch", 1},        {"seq", 1},             {"sentAtMs", 1},
      {"sealed", false},   {"body", ""},        {"kind", "x"},          {"limit", 1},
  };
  // Each command's required keys in the order it reads them.
  const std::vector<std::pair<std::string, std::vector<std::string>>> commands = {
      {"core_open_device", {"name", "userId", "deviceId"}},
      {"core_close_device", {"name"}},
      {"core_delete_device", {"name"}},
      {"core_key_package", {"name"}},
      {"core_signature_key", {"name"}},
      {"core_create_group", {"name", "groupId"}},
      {"core_add_members", {"name", "groupId", "keyPackages"}},
      {"core_commit_change", {"name", "groupId", "keyPackages", "removed", "change"}},
      {"core_remove_members", {"name", "groupId", "members"}},
      {"core_merge_pending_commit", {"name", "groupId"}},
      {"core_discard_pending_commit", {"name", "groupId"}},
      {"core_join", {"name", "welcome"}},
      {"core_encrypt", {"name", "groupId", "plaintext"}},
      {"core_process", {"name", "message"}},
      {"core_epoch", {"name", "groupId"}},
      {"core_member_keys", {"name", "groupId"}},
      {"core_members", {"name", "groupId"}},
      {"core_export_secret", {"name", "groupId", "label", "context", "length"}},
      {"core_export_pending_secret", {"name", "groupId", "label", "context", "length"}},
      {"core_is_active", {"name", "groupId"}},
      {"core_join_chat", {"name", "chatId", "welcome", "throughSeq"}},
      {"core_rejoin_chat", {"name", "chatId", "welcome", "throughSeq", "epoch", "members"}},
      {"core_receive", {"name", "chatId", "seq", "sentAtMs", "message", "sealed"}},
      {"core_commit_accepted", {"name", "chatId", "seq", "sentAtMs"}},
      {"core_record_sent", {"name", "chatId", "seq", "sentAtMs", "body"}},
      {"core_record", {"name", "chatId", "seq", "kind", "sentAtMs", "body"}},
      {"core_history", {"name", "chatId", "limit"}},
      {"core_handled_through", {"name", "chatId"}},
  };
  for (const auto& [cmd, keys] : commands) {
    json args = json::object();
    for (const std::string& key : keys) {
      // With keys 0 to i−1 present, the error names key i.
      EXPECT_EQ(h.process.call(cmd, args)["err"],
                json("invalid args `" + key + "` for command `" + cmd + "`: command " + cmd + " missing required key " + key));
      args[key] = value.at(key);
    }
    // With every key present, the answer may still be a refusal object (device "a" is not open),
    // but never a string argument failure.
    auto answer = h.process.call(cmd, args);
    EXPECT_FALSE(answer.contains("err") && answer["err"].is_string()) << cmd << " -> " << answer.dump();
  }
}

TEST(CoreCommands, DeviceLifecycle) {
  Host h;
  // 65 characters is one past the limit. ok_name is 31 + 2 + 31 = 64 characters, at the limit, and
  // uses both '-' and '_'.
  const std::string long_name(65, 'a');
  const std::string ok_name = std::string(31, 'A') + "-_" + std::string(31, '9');
  // The empty name, a too-long name, a dot and a path are each refused by open and delete. Closing
  // such a name answers null.
  for (const std::string& bad : {std::string(), long_name, std::string("mls.1"), std::string("../x")}) {
    EXPECT_EQ(h.err("core_open_device", {{"name", bad}, {"userId", "u"}, {"deviceId", "d"}}),
              invalid("a device name is 1 to 64 letters, digits, '-' or '_'"));
    EXPECT_EQ(h.err("core_delete_device", {{"name", bad}}), invalid("a device name is 1 to 64 letters, digits, '-' or '_'"));
    EXPECT_EQ(h.ok("core_close_device", {{"name", bad}}), json(nullptr));
  }
  // No refused name created the devices folder.
  EXPECT_FALSE(fs::exists(h.devices()));
  EXPECT_EQ(h.err("core_open_device", {{"name", "mls-a"}, {"userId", ""}, {"deviceId", "d"}}),
            invalid("user and device ids must not be empty"));

  // The answer to an open is the device's identity, userId before deviceId.
  EXPECT_EQ(h.raw("core_open_device", {{"name", ok_name}, {"userId", "u1"}, {"deviceId", "d1"}}),
            R"({"userId":"u1","deviceId":"d1"})");
  json ref = {{"userId", "u1"}, {"deviceId", "d1"}};
  json key = h.ok("core_signature_key", {{"name", ok_name}});
  // The signature key decodes to 32 bytes.
  EXPECT_EQ(decode_base64url(key.get<std::string>())->size(), 32u);
  // Opening a name that is already open with the same ids answers the same identity.
  EXPECT_EQ(h.ok("core_open_device", {{"name", ok_name}, {"userId", "u1"}, {"deviceId", "d1"}}), ref);
  // A refusal never tells the identity under the name: knowing it is all it takes to open the device.
  EXPECT_EQ(h.err("core_open_device", {{"name", ok_name}, {"userId", "u1"}, {"deviceId", "d2"}}),
            json({{"code", "identity_mismatch"}, {"message", "the stored identity is not u1/d2"}}));
  // Each key package call yields a new package.
  EXPECT_NE(h.ok("core_key_package", {{"name", ok_name}}), h.ok("core_key_package", {{"name", ok_name}}));

  // Closed and opened again: the same identity; with another identity the database refuses.
  h.ok("core_close_device", {{"name", ok_name}});
  // After closing, calls by name are refused until the device is opened again.
  EXPECT_EQ(h.err("core_signature_key", {{"name", ok_name}}), invalid("device " + ok_name + " is not open"));
  h.open(ok_name, "u1", "d1");
  // Reopened, the stored signature key is the same one.
  EXPECT_EQ(h.ok("core_signature_key", {{"name", ok_name}}), key);
  h.ok("core_close_device", {{"name", ok_name}});
  // The identity check against the stored database also applies when the device is closed.
  EXPECT_EQ(h.err("core_open_device", {{"name", ok_name}, {"userId", "u9"}, {"deviceId", "d1"}}),
            json({{"code", "identity_mismatch"}, {"message", "the stored identity is not u9/d1"}}));

  // Deleted: files gone, the next open is a new device.
  h.open(ok_name, "u1", "d1");
  // Deleting removes the database and its log. The next open under the name creates a device with
  // a new signature key.
  EXPECT_EQ(h.ok("core_delete_device", {{"name", ok_name}}), json(nullptr));
  EXPECT_FALSE(fs::exists(h.devices() / (ok_name + ".db")));
  EXPECT_FALSE(fs::exists(h.devices() / (ok_name + ".db-wal")));
  EXPECT_EQ(h.err("core_signature_key", {{"name", ok_name}})["message"], "invalid input: device " + ok_name + " is not open");
  h.open(ok_name, "u1", "d1");
  EXPECT_NE(h.ok("core_signature_key", {{"name", ok_name}}), key);
  // Deleting a name never used answers null.
  EXPECT_EQ(h.ok("core_delete_device", {{"name", "never-there"}}), json(nullptr));
}

// A database left by an earlier host whose key is gone (the host's keys live in its memory; on Windows
// the Credential Manager entry is removed) is refused with database_key, no new key is written over
// it, and it is moved aside rather than deleted.
TEST(CoreCommands, ExistingDatabaseWithoutKeyIsRefused) {
  TempDir dir;
  const CoreHostProcess::Environment env = host_environment(dir);
  const fs::path file = dir.path / "data" / "app.vesket.client" / "devices" / "mls-a.db";
  {
    CoreHostProcess first(env);
    EXPECT_TRUE(first.call("core_open_device", {{"name", "mls-a"}, {"userId", "u1"}, {"deviceId", "d1"}}).contains("ok"));
  }
  // The size is kept to show the set-aside copy was moved whole.
  auto size = fs::file_size(file);
  // Drops the stored database key for "mls-a" before a second host starts.
  testing::CoreHostChild::forget_stored_key("device-database.mls-a");
  CoreHostProcess second(env);
  // Refused, and refused again: the first time the file is moved aside, the second it is not there.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(second.call("core_open_device", {{"name", "mls-a"}, {"userId", "u1"}, {"deviceId", "d1"}})["err"],
              json({{"code", "database_key"}, {"message", "the database key does not open this device's database"}}));
  }
  // The database and its log (the first host ended without closing it) went aside together.
  std::vector<std::string> kept;
  // Sorting puts the .db name before the same name with -wal appended.
  for (const auto& entry : fs::directory_iterator(file.parent_path())) kept.push_back(entry.path().filename().string());
  std::sort(kept.begin(), kept.end());
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_TRUE(kept[0].starts_with("mls-a.wrong-key-") && kept[0].ends_with(".db")) << kept[0];
  EXPECT_EQ(kept[1], kept[0] + "-wal");
  // Moved, not rewritten: the set-aside database keeps the original size.
  EXPECT_EQ(fs::file_size(file.parent_path() / kept[0]), size);
  // Another device name opens as a new device all the same.
  EXPECT_TRUE(second.call("core_open_device", {{"name", "mls-b"}, {"userId", "u1"}, {"deviceId", "d2"}}).contains("ok"));
}

// The whole file as bytes.
std::vector<std::uint8_t> file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The database set aside for a name, or an empty path.
fs::path set_aside_file(const fs::path& dir, const std::string& prefix) {
  // The first name in directory order with the prefix and ".db". Each test here leaves at most one
  // such file per prefix.
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix) && name.ends_with(".db")) return entry.path();
  }
  return {};
}

// A damaged or emptied database is never deleted and never opened as a new device: it is moved aside,
// under a name that says so, and the name stays refused while only that file is there.
TEST(CoreCommands, DamagedDatabasesAreSetAsideNotReplaced) {
  Host h;
  h.open("mls-a", "u1", "d1");
  h.open("mls-b", "u1", "d2");
  // Forty 1500-character notices grow the file past its first pages, so the byte flipped at its
  // middle is in stored data.
  for (int seq = 1; seq <= 40; ++seq) {
    h.ok("core_record", {{"name", "mls-a"}, {"chatId", "c1"}, {"seq", seq}, {"kind", "notice"}, {"senderUserId", nullptr},
                         {"senderDeviceId", nullptr}, {"sentAtMs", 1000}, {"body", b64(std::string(1500, 'x'))}});
  }
  // Both are closed before their files are edited.
  h.ok("core_close_device", {{"name", "mls-a"}});
  h.ok("core_close_device", {{"name", "mls-b"}});
  const fs::path a = h.devices() / "mls-a.db";
  {
    // Flips the lowest bit of one byte 100 past the middle. Opening in and out together keeps the
    // file from being truncated.
    const auto at = static_cast<std::streamoff>(fs::file_size(a) / 2 + 100);
    std::fstream file(a, std::ios::binary | std::ios::in | std::ios::out);
    file.seekg(at);
    const char byte = static_cast<char>(file.get() ^ 0x01);
    file.seekp(at);
    file.put(byte);
  }
  // mls-b is truncated to zero bytes, the "empty" case.
  fs::resize_file(h.devices() / "mls-b.db", 0);
  // Kept to show below that the set-aside file is the damaged file, byte for byte.
  const auto damaged = file_bytes(a);

  struct Row {
    const char* name;
    const char* reason;
  };
  // On the first open the file is moved aside and the message gives the reason and the new name.
  // The second open gives only the name, and the device stays not open.
  for (const Row& row : {Row{"mls-a", "pages fail their check; it was set aside as mls-a.damaged-"},
                         Row{"mls-b", "the database file is empty; it was set aside as mls-b.damaged-"}}) {
    SCOPED_TRACE(row.name);
    json first = h.err("core_open_device", {{"name", row.name}, {"userId", "u1"}, {"deviceId", "d1"}});
    EXPECT_EQ(first["code"], "database_damaged");
    const std::string message = first["message"].get<std::string>();
    EXPECT_TRUE(message.starts_with("the device's database is damaged: ")) << message;
    EXPECT_NE(message.find(row.reason), std::string::npos) << message;
    EXPECT_FALSE(fs::exists(h.devices() / (std::string(row.name) + ".db")));
    const fs::path kept = set_aside_file(h.devices(), std::string(row.name) + ".damaged-");
    ASSERT_FALSE(kept.empty());
    EXPECT_NE(message.find(kept.filename().string()), std::string::npos) << message;

    json again = h.err("core_open_device", {{"name", row.name}, {"userId", "u1"}, {"deviceId", "d1"}});
    EXPECT_EQ(again, json({{"code", "database_damaged"},
                           {"message", "the device's database is damaged: it was set aside as " + kept.filename().string()}}));
    EXPECT_EQ(h.err("core_signature_key", {{"name", row.name}})["code"], "invalid_input");
  }
  // Setting the file aside left its bytes unchanged.
  EXPECT_EQ(file_bytes(set_aside_file(h.devices(), "mls-a.damaged-")), damaged);
}

// Damage beyond the pages that opening checks is found by the background check: the device's writes
// stop, and its files go aside when it is closed, so that the next open answers the damage.
TEST(CoreCommands, DamageFoundAfterTheOpenSetsTheFilesAsideAtClose) {
  Host h;
  h.open("mls-a", "u1", "d1");
  // Records a notice at seq. Bodies are 20000 characters up to seq 120 and 100 after it.
  auto record = [&](int seq) {
    return h.process.call("core_record", {{"name", "mls-a"}, {"chatId", "c1"}, {"seq", seq}, {"kind", "notice"},
                                          {"senderUserId", nullptr}, {"senderDeviceId", nullptr}, {"sentAtMs", 1000},
                                          {"body", b64(std::string(seq <= 120 ? 20000 : 100, 'x'))}});
  };
  // About 2.4 MiB: most of the file lies beyond what opening checks.
  for (int seq = 1; seq <= 120; ++seq) EXPECT_TRUE(record(seq).contains("ok"));
  h.ok("core_close_device", {{"name", "mls-a"}});
  const fs::path a = h.devices() / "mls-a.db";
  {
    // This time the flipped byte lies three quarters into the file.
    const auto at = static_cast<std::streamoff>(fs::file_size(a) / 4 * 3 + 100);
    std::fstream file(a, std::ios::binary | std::ios::in | std::ios::out);
    file.seekg(at);
    const char byte = static_cast<char>(file.get() ^ 0x01);
    file.seekp(at);
    file.put(byte);
  }

  // The device opens, and its writes stop once the check behind it reaches the page (the refusal is the
  // marker waited for).
  h.open("mls-a", "u1", "d1");
  json refused;
  // Keeps writing until the host refuses. The bound ends the loop if no refusal ever comes, and
  // the expectations below then fail.
  for (int seq = 121; seq < 100000 && refused.is_null(); ++seq) {
    json answer = record(seq);
    if (answer.contains("err")) refused = answer["err"];
  }
  EXPECT_EQ(refused["code"], "database_damaged") << refused.dump();
  EXPECT_NE(refused.value("message", "").find("pages fail their check"), std::string::npos) << refused.dump();
  // Closing the damaged device is what moves its files aside.
  h.ok("core_close_device", {{"name", "mls-a"}});

  EXPECT_FALSE(fs::exists(a));
  const fs::path kept = set_aside_file(h.devices(), "mls-a.damaged-");
  ASSERT_FALSE(kept.empty());
  // The set-aside file is a whole number of 4096-byte pages.
  EXPECT_EQ(file_bytes(kept).size() % 4096, 0u);
  EXPECT_EQ(h.err("core_open_device", {{"name", "mls-a"}, {"userId", "u1"}, {"deviceId", "d1"}}),
            json({{"code", "database_damaged"},
                  {"message", "the device's database is damaged: it was set aside as " + kept.filename().string()}}));
}

#ifndef _WIN32
// The data folder, the devices folder and a device's database files are the user's alone: made so, and
// tightened where an older run left them readable by others.
TEST(CoreCommands, DataFoldersAndDatabaseFilesAreTheUsersAlone) {
  TempDir dir;
  const fs::path data = dir.path / "data" / "app.vesket.client";
  const fs::path devices = data / "devices";
  const fs::path files[] = {devices / "mls-a.db", devices / "mls-a.db-wal", devices / "mls-a.db-shm"};
  // The permission bits only, for comparing with 0700 and 0600.
  auto mode = [](const fs::path& path) { return static_cast<int>(fs::status(path).permissions() & fs::perms::mask); };
  // The keys in a file, so that the second host opens the first one's database.
  CoreHostProcess::Environment environment = host_environment(dir);
  // Added after the in-memory setting from host_environment. The test relies on this later entry
  // being what the host uses, so the second host finds the first one's key.
  environment.emplace_back("WEBSHELL_CREDENTIAL_STORE", "file:" + (dir.path / "keys").string());
  // Each use runs its own host process, which ends when the lambda returns.
  auto use_device = [&] {
    CoreHostProcess host(environment);
    const auto opened = host.call("core_open_device", {{"name", "mls-a"}, {"userId", "u1"}, {"deviceId", "d1"}});
    EXPECT_TRUE(opened.contains("ok")) << opened.dump();
    EXPECT_TRUE(host.call("core_key_package", {{"name", "mls-a"}}).contains("ok"));
    EXPECT_EQ(mode(data), 0700);
    EXPECT_EQ(mode(devices), 0700);
    // The -wal and -shm files are checked only when they exist.
    for (const fs::path& file : files) {
      if (fs::exists(file)) {
        EXPECT_EQ(mode(file), 0600) << file;
      }
    }
  };
  use_device();
  ASSERT_TRUE(fs::exists(files[0]));
  // As an older run left them.
  fs::permissions(data, static_cast<fs::perms>(0755));
  fs::permissions(devices, static_cast<fs::perms>(0755));
  for (const fs::path& file : files) {
    if (fs::exists(file)) fs::permissions(file, static_cast<fs::perms>(0644));
  }
  use_device();
}
#endif

// User and device ids are checked before anything is touched.
TEST(CoreCommands, OpenDeviceRefusesIdsWithControlCharactersOrTooLong) {
  Host h;
  const std::string refusal = "a user or device id is at most 128 bytes, with no control characters";
  const std::string nul("u\0x", 3);
  // NUL, a 1 MiB id, 129 bytes, a newline and DEL (0x7f) are each refused with the same message.
  for (const auto& [user, device] : std::vector<std::pair<std::string, std::string>>{
           {nul, "d1"}, {"u1", nul}, {std::string(1 << 20, 'u'), "d1"}, {"u1", std::string(129, 'd')}, {"u\n1", "d1"},
           {"u\x7f", "d1"}}) {
    EXPECT_EQ(h.err("core_open_device", {{"name", "mls-a"}, {"userId", user}, {"deviceId", device}}), invalid(refusal));
  }
  // Refused before any folder is created.
  EXPECT_FALSE(fs::exists(h.devices()));
  // The edges pass: 128 bytes exactly, and bytes above 0x7f are not control characters.
  h.open("mls-a", std::string(128, 'u'), "d\xc3\xa9");
}

// 50 core_receive calls (seqs 2 to 51) in flight at once, in shuffled order: each sequence number is
// stored once and the cursor ends at 51, whatever order the answers come in.
TEST(CoreCommands, ConcurrentShuffledReceives) {
  Chat c;
  std::vector<std::uint64_t> seqs;
  // Indexed by seq; slots 0 and 1 stay unused.
  std::vector<json> messages(52);
  for (std::uint64_t seq = 2; seq <= 51; ++seq) {
    messages[seq] = c.encrypt("mls-a", "m" + std::to_string(seq));
    seqs.push_back(seq);
  }
  // A fixed seed gives the same shuffled order on every run.
  std::shuffle(seqs.begin(), seqs.end(), std::mt19937(7));
  std::map<int, std::uint64_t> ids;
  int id = 1000;
  // Requests are written back to back without waiting. Each id from 1001 up maps its answer back
  // to its seq.
  for (std::uint64_t seq : seqs) {
    json request = {{"id", ++id}, {"cmd", "core_receive"},
                    {"args", {{"name", "mls-b"}, {"chatId", "c1"}, {"seq", seq}, {"sentAtMs", seq},
                              {"message", messages[seq]}, {"sealed", false}}}};
    ids[id] = seq;
    c.process.send_raw(request.dump());
  }
  std::set<std::uint64_t> answered;
  // One answer line per request, in whatever order the host finishes them.
  for (std::size_t line = 0; line < ids.size(); ++line) {
    json answer = json::parse(c.process.read_line());
    std::uint64_t seq = ids.at(answer["id"].get<int>());
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    ASSERT_TRUE(answer["ok"].is_object()) << answer.dump();
    EXPECT_EQ(answer["ok"]["seq"], seq);
    answered.insert(seq);
  }
  EXPECT_EQ(answered.size(), 50u);
  // Shuffled arrival still ends with the cursor at 51, with no gaps left.
  EXPECT_EQ(c.cursor("mls-b"), 51u);
  json history = c.ok("core_history", {{"name", "mls-b"}, {"chatId", "c1"}, {"limit", 100}});
  std::vector<std::uint64_t> expected;
  // History lists all 50 entries, newest first, from 51 down to 2.
  for (std::uint64_t seq = 51; seq >= 2; --seq) expected.push_back(seq);
  EXPECT_EQ(seqs_of(history), expected);
  for (const auto& entry : history) {
    if (entry["kind"] == "message") {
      EXPECT_EQ(text_of(entry["body"]), "m" + std::to_string(entry["seq"].get<int>()));
    }
  }
}

// Receives sent at once are stored in batches: each answer is what one call at a time would have given,
// whatever sits between them. A failing receive (a group the device lacks), a repeat, an unreadable
// message and another command in the middle of the run neither lose nor reorder anything, and the other
// command sees every receive queued before it.
TEST(CoreCommands, QueuedReceivesAnswerAsOneAtATime) {
  Chat c;
  // Only A holds group c2, so B's receive of its message fails with unknown group.
  c.ok("core_create_group", {{"name", "mls-a"}, {"groupId", b64("c2")}});
  const json elsewhere = c.ok("core_encrypt", {{"name", "mls-a"}, {"groupId", b64("c2")}, {"plaintext", b64("x")}});
  std::vector<json> messages;
  for (int i = 0; i < 40; ++i) messages.push_back(c.encrypt("mls-a", "n" + std::to_string(i)));
  auto receive = [](const std::string& chat, std::uint64_t seq, const json& message) {
    return json{{"cmd", "core_receive"},
                {"args", {{"name", "mls-b"}, {"chatId", chat}, {"seq", seq}, {"sentAtMs", 1}, {"message", message},
                          {"sealed", false}}}};
  };
  // Each call with what its answer must be: an entry's kind and body, null, or an error's message.
  struct Call {
    json request;
    std::string expect;
  };
  std::vector<Call> calls;
  // Seq counts up for each c1 receive. The c2 call and the repeat take no new seq; the unreadable
  // message at i == 25 takes one.
  std::uint64_t seq = 2;
  for (int i = 0; i < 40; ++i) {
    // Inserted before message i, so the later calls see it in the middle of the run.
    if (i == 10) calls.push_back({receive("c2", 1, elsewhere), "err unknown group"});
    // Seq 3 was message 1's (n0 took 2), so the repeat answers null.
    if (i == 15) calls.push_back({receive("c1", 3, messages[1]), "null"});
    if (i == 20) {
      // At i == 20, n0…n19 hold seqs 2 to 21 and seq is 22. The host must have handled all 20
      // before answering 21.
      calls.push_back({json{{"cmd", "core_handled_through"}, {"args", {{"name", "mls-b"}, {"chatId", "c1"}}}},
                       std::to_string(seq - 1)});
    }
    if (i == 25) calls.push_back({receive("c1", seq++, b64("not mls")), "undecryptable"});
    calls.push_back({receive("c1", seq++, messages[i]), "message n" + std::to_string(i)});
  }
  for (std::size_t i = 0; i < calls.size(); ++i) {
    json request = calls[i].request;
    // Ids 7000 + i follow send order, so each answer is matched to its call.
    request["id"] = 7000 + i;
    c.process.send_raw(request.dump());
  }
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(calls[i].request.dump().substr(0, 80));
    // Waits for one id at a time, whatever order the answers arrive in.
    json answer = c.process.wait_for(static_cast<int>(7000 + i));
    std::string got;
    if (answer.contains("err")) {
      got = "err " + answer["err"]["message"].get<std::string>();
    } else if (answer["ok"].is_object()) {
      got = answer["ok"]["kind"].get<std::string>();
      if (got == "message") got += " " + text_of(answer["ok"]["body"]);
    } else {
      got = answer["ok"].dump();
    }
    EXPECT_EQ(got, calls[i].expect);
  }
  // Forty messages plus one unreadable entry fill seqs 2 to 42, so the cursor is at 42.
  EXPECT_EQ(c.cursor("mls-b"), seq - 1);
  // The failed c2 receive left that chat's cursor at 0.
  EXPECT_EQ(c.ok("core_handled_through", {{"name", "mls-b"}, {"chatId", "c2"}}), 0);
  // The 41 stored entries for c1; B stores nothing at seq 1.
  EXPECT_EQ(c.ok("core_history", {{"name", "mls-b"}, {"chatId", "c1"}, {"limit", 100}}).size(), 41u);
}

}  // namespace
}  // namespace vesket::desktop

namespace vesket::desktop {
namespace {

// Calls sent at once are served in the order they reach their device's queue: in-order messages sent
// together all decrypt (none is overtaken by more than the ratchet's few out-of-order generations).
TEST(CoreCommands, BurstOfInOrderReceivesAllDecrypt) {
  Chat c;
  std::vector<json> messages;
  for (int i = 0; i < 200; ++i) messages.push_back(c.encrypt("mls-a", "n" + std::to_string(i)));
  for (std::size_t i = 0; i < messages.size(); ++i) {
    // Message i goes at seq i + 2 with id 5000 + i, all written before any answer is read.
    json request = {{"id", 5000 + i}, {"cmd", "core_receive"},
                    {"args", {{"name", "mls-b"}, {"chatId", "c1"}, {"seq", i + 2}, {"sentAtMs", 1},
                              {"message", messages[i]}, {"sealed", false}}}};
    c.process.send_raw(request.dump());
  }
  for (std::size_t i = 0; i < messages.size(); ++i) {
    // Answers are matched by id. Each must be a decrypted message, not an undecryptable entry.
    json answer = c.process.wait_for(static_cast<int>(5000 + i));
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    EXPECT_EQ(answer["ok"]["kind"], "message") << text_of(answer["ok"]["body"]);
  }
  // Two hundred messages after the join at 1 leave the cursor at 201.
  EXPECT_EQ(c.cursor("mls-b"), 201u);
}

}  // namespace
}  // namespace vesket::desktop
