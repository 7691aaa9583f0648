// Joining and joining again from welcomes, with the checks against the server's view of the group.

#include <gtest/gtest.h>

#include "core/chat.h"
#include "core/client.h"
#include "db/connection.h"
#include "support/devices.h"

namespace vesket::core {
namespace {

using test::bytes_of;
using test::failure;
using test::identity;
using test::ok;
using test::TempDir;

const Bytes kChat = bytes_of("c1");

// Counts the device's stored key packages; an accepted welcome uses up one of them, and a refused
// welcome must leave it in place.
std::int64_t key_packages_stored(Client& client) {
  return test::query_int(client.db(), "SELECT count(*) FROM mls_key_packages");
}

TEST(Join, RejoinChecksRunInOrderAndARefusedWelcomeKeepsItsKeyPackage) {
  TempDir dir;
  Client a = test::open_device(dir, "u1", "d1", 1);
  Client b = test::open_device(dir, "u2", "d2", 2);
  Client c = test::open_device(dir, "u3", "d3", 3);
  ok(a.create_group(kChat));
  auto first = ok(a.commit_change(kChat, std::vector<Bytes>{ok(b.key_package()), ok(c.key_package())}, {}, {}));
  ok(a.merge_pending_commit(kChat));
  ok(b.join_from_welcome(*first.welcome, std::nullopt));
  ok(c.join_from_welcome(*first.welcome, std::nullopt));

  // B is removed, then added again at epoch 3.
  auto removal = ok(a.commit_change(kChat, {}, std::vector{identity("u2", "d2")}, {}));
  ok(a.merge_pending_commit(kChat));
  ok(b.process_message(removal.commit));
  ok(c.process_message(removal.commit));
  auto readd = ok(a.commit_change(kChat, std::vector<Bytes>{ok(b.key_package())}, {}, {}));
  ok(a.merge_pending_commit(kChat));
  const Bytes welcome = *readd.welcome;
  // B holds exactly one key package, the one this re-add welcome was built for.
  ASSERT_EQ(key_packages_stored(b), 1);

  const std::vector<DeviceIdentity> everyone = {identity("u1", "d1"), identity("u2", "d2"), identity("u3", "d3")};
  struct Case {
    const char* name;
    std::optional<ServerRoster> roster;
    std::string error;
  } refused[] = {
      {"server at another epoch", ServerRoster{4, everyone},
       "invalid input: a welcome to epoch 3 of a group the server has at epoch 4"},
      {"member the server does not list", ServerRoster{3, {identity("u1", "d1"), identity("u2", "d2")}},
       "invalid input: a welcome to a group with u3/d3 in it, which the server does not list"},
  };
  // Each roster check refuses the welcome, leaves B's key package stored, and leaves the chat
  // inactive.
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure(b.join_from_welcome(welcome, c.roster)), c.error);
    EXPECT_EQ(key_packages_stored(b), 1);
    EXPECT_FALSE(ok(b.is_active(kChat)));
  }
  // A first join meets the stored state of the group.
  auto as_first = b.join_from_welcome(welcome, std::nullopt);
  ASSERT_FALSE(as_first);
  EXPECT_EQ(as_first.error().kind(), CoreErrorKind::Mls);
  EXPECT_EQ(key_packages_stored(b), 1);
  // Inside a chat transaction the refusal rolls back as a whole.
  EXPECT_EQ(failure(join_chat(b, "c1", welcome, 9, ServerRoster{4, everyone})),
            "invalid input: a welcome to epoch 3 of a group the server has at epoch 4");
  EXPECT_EQ(ok(handled_through(b, "c1")), 0u);

  // Extra devices on the server's list are allowed; the old state is replaced, the package used.
  std::vector<DeviceIdentity> more = everyone;
  more.push_back(identity("u9", "d9"));
  // The server may list more devices than the group holds (u9/d9 here), as long as the epochs
  // agree and every member of the group is listed.
  ok(join_chat(b, "c1", welcome, 9, ServerRoster{3, more}));
  EXPECT_EQ(ok(b.epoch(kChat)), 3u);
  EXPECT_TRUE(ok(b.is_active(kChat)));
  EXPECT_EQ(key_packages_stored(b), 0);
  // The cursor now holds the sequence number that was passed to join_chat.
  EXPECT_EQ(ok(handled_through(b, "c1")), 9u);
  // B's replaced state works: it opens A's next message in epoch 3.
  auto hello = ok(b.process_message(ok(a.encrypt(kChat, bytes_of("again")))));
  EXPECT_EQ(test::text_of(std::get<ProcessedApplication>(hello).plaintext), "again");
}

TEST(Join, RejoinRefusesGroupsNeverHeldAndChangedKeys) {
  TempDir dir;
  Client a = test::open_device(dir, "u1", "d1", 1);
  Client b = test::open_device(dir, "u2", "d2", 2);
  Client c = test::open_device(dir, "u3", "d3", 3);
  // Same identity as c, but with its own database and seed, so it signs with another key.
  Client c_new = test::open_device(dir, "u3", "d3", 4, "u3-d3-new.db");
  Client stranger = test::open_device(dir, "u5", "d5", 5);
  const std::vector<DeviceIdentity> roster = {identity("u1", "d1"), identity("u2", "d2"), identity("u3", "d3"),
                                              identity("u5", "d5")};
  ok(a.create_group(kChat));
  auto first = ok(a.commit_change(kChat, std::vector<Bytes>{ok(b.key_package()), ok(c.key_package())}, {}, {}));
  ok(a.merge_pending_commit(kChat));
  ok(b.join_from_welcome(*first.welcome, std::nullopt));

  // B's state is removed; C is replaced by a new installation with a new key; the stranger, never in
  // the group, is added together with B.
  auto removal = ok(a.commit_change(kChat, {}, std::vector{identity("u2", "d2")}, {}));
  ok(a.merge_pending_commit(kChat));
  ok(b.process_message(removal.commit));
  // One commit removes the old u3/d3 and adds B again, the new u3/d3 and the stranger.
  auto readd = ok(a.commit_change(kChat, std::vector<Bytes>{ok(b.key_package()), ok(c_new.key_package()), ok(stranger.key_package())},
                                  std::vector{identity("u3", "d3")}, {}));
  ok(a.merge_pending_commit(kChat));
  // B's stored state has u3/d3 with its old key, while the welcome's u3/d3 signs with the new one.
  EXPECT_EQ(failure(b.join_from_welcome(*readd.welcome, ServerRoster{3, roster})),
            "invalid input: a welcome to a group where u3/d3 signs with another key");
  // With a roster the welcome is checked as a rejoin, and the stranger holds no earlier state of
  // the group.
  EXPECT_EQ(failure(stranger.join_from_welcome(*readd.welcome, ServerRoster{3, roster})),
            "invalid input: a welcome to join again a group this device was never in");
  // A key package passed in as a welcome is refused because of its message type.
  EXPECT_EQ(failure(stranger.join_from_welcome(ok(a.key_package()), std::nullopt)),
            "invalid input: expected a welcome message");
  ok(stranger.join_from_welcome(*readd.welcome, std::nullopt));  // as a first join it is fine
}

TEST(Join, AWelcomeNamingOneDeviceTwiceIsRefused) {
  TempDir dir;
  Client a = test::open_device(dir, "u1", "d1", 1);
  Client one = test::open_device(dir, "u2", "d3", 2);
  Client two = test::open_device(dir, "u2", "d3", 3, "u2-d3-second.db");
  ok(a.create_group(kChat));
  // The commit is built through the group itself with a seeded random source, and both added key
  // packages carry u2/d3.
  test::SeededRandom rng(8);
  auto* group = ok(a.group_mut(kChat));
  auto commit = group->commit({.adds = {ok(parse_key_package(ok(one.key_package()), test::kTestNow)),
                                        ok(parse_key_package(ok(two.key_package()), test::kTestNow))},
                               .now = test::kTestNow},
                              a.signing_key(), rng, a.store());
  ASSERT_TRUE(commit);
  // The joiner refuses a group that lists its own identity twice, and it keeps its key package.
  EXPECT_EQ(failure(one.join_from_welcome(*commit->welcome, std::nullopt)),
            "invalid input: a welcome to a group that has u2/d3 in it twice");
  EXPECT_EQ(key_packages_stored(one), 1);
}

}  // namespace
}  // namespace vesket::core
