// Device databases written before group states were stored as binary rows: two devices of one chat
// whose MLS state is JSON rows (core/test/fixtures/json-state, made by that version), with messages
// still to deliver (messages.json: a's message of epoch 2 not yet received by b, and b's pending
// self-update, not yet accepted). Opening them converts the rows; both devices then carry on where
// they stopped: b's pending commit, a's ratchet position, the past epoch and the history survive.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/chat.h"
#include "support/devices.h"

namespace vesket::core {
namespace {

using test::ok;

Bytes from_hex(const std::string& text) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return out;
}

std::filesystem::path fixture(const std::string& name) {
  return std::filesystem::path(VESKET_SOURCE_DIR) / "core" / "test" / "fixtures" / "json-state" / name;
}

std::vector<std::string> bodies(Client& client) {
  std::vector<std::string> out;
  for (const auto& e : ok(history_page(client, "chat-1", std::nullopt, 100))) {
    out.push_back(std::string(entry_kind_text(e.kind)) + " " + test::text_of(e.body));
  }
  return out;
}

std::int64_t rows(Client& client, const std::string& table) {
  return test::query_int(client.db(), "SELECT count(*) FROM " + table);
}

TEST(JsonStateUpgrade, DevicesCarryOnFromTheirStoredState) {
  test::TempDir dir;
  for (const char* name : {"a.db", "b.db"}) std::filesystem::copy_file(fixture(name), dir.file(name));
  std::ifstream in(fixture("messages.json"));
  const auto messages = nlohmann::json::parse(in);
  const Bytes late = from_hex(messages.at("late").get<std::string>());
  const Bytes pending_commit = from_hex(messages.at("pending_commit").get<std::string>());
  const Bytes chat{'c', 'h', 'a', 't', '-', '1'};

  {
    Client a = test::open_device(dir, "u1", "d1", 101, "a.db");
    Client b = test::open_device(dir, "u2", "d2", 102, "b.db");
    for (Client* c : {&a, &b}) {
      EXPECT_EQ(test::query_int(c->db(), "SELECT count(*) FROM sqlite_master WHERE name IN ('mls_groups', 'mls_epoch_secrets')"), 0);
      EXPECT_EQ(rows(*c, "mls_group_state"), 1);
      EXPECT_EQ(ok(c->epoch(chat)), 2U);
    }
    EXPECT_EQ(rows(a, "mls_group_epochs"), 3);  // a founded the group at epoch 0
    EXPECT_EQ(rows(b, "mls_group_epochs"), 2);  // b joined at epoch 1
    EXPECT_EQ(rows(b, "mls_group_pending"), 1);
    EXPECT_EQ(rows(b, "mls_key_packages"), 1);  // the spare one
    EXPECT_EQ(ok(handled_through(a, "chat-1")), 7U);
    EXPECT_EQ(ok(handled_through(b, "chat-1")), 6U);

    // b's pending self-update is accepted at 8 (its change bytes were memory only, gone with the
    // old process) and reaches a there, change and all.
    auto accepted = ok(commit_accepted(b, "chat-1", 8, 8000));
    EXPECT_EQ(test::text_of(accepted.body), "{\"epoch\":3,\"added\":[],\"removed\":[]}");
    auto at_a = ok(receive_message(a, "chat-1", 8, 8000, pending_commit, false));
    ASSERT_TRUE(at_a.has_value());
    EXPECT_EQ(test::text_of(at_a->body), "{\"epoch\":3,\"added\":[],\"removed\":[],\"change\":\"{\\\"update\\\":1}\"}");
    // a's message of epoch 2 still opens at b, now in epoch 3.
    auto got = ok(receive_message(b, "chat-1", 7, 7000, late, false));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->kind, EntryKind::Message);
    EXPECT_EQ(test::text_of(got->body), "a late");
    // Both go on from their ratchet positions.
    auto next = ok(receive_message(b, "chat-1", 9, 9000, ok(a.encrypt(chat, test::bytes_of("a after"))), false));
    EXPECT_EQ(test::text_of(next->body), "a after");
    auto reply = ok(receive_message(a, "chat-1", 10, 9000, ok(b.encrypt(chat, test::bytes_of("b after"))), false));
    EXPECT_EQ(test::text_of(reply->body), "b after");
    // The history written before the upgrade is there, with what followed it.
    EXPECT_EQ(bodies(b), (std::vector<std::string>{"message a after", "commit " + test::text_of(accepted.body),
                                                   "message a late", "message b says 1", "message a says 1",
                                                   "message b says 0", "message a says 0",
                                                   "commit {\"epoch\":2,\"added\":[],\"removed\":[]}"}));
  }
  // Opened again: nothing left to convert, and the devices still talk.
  Client a = test::open_device(dir, "u1", "d1", 103, "a.db");
  Client b = test::open_device(dir, "u2", "d2", 104, "b.db");
  EXPECT_EQ(ok(a.epoch(chat)), 3U);
  auto again = ok(receive_message(b, "chat-1", 11, 9000, ok(a.encrypt(chat, test::bytes_of("again"))), false));
  EXPECT_EQ(test::text_of(again->body), "again");
}

}  // namespace
}  // namespace vesket::core
