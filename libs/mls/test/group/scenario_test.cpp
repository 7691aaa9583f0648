// A randomized group life: about 12 members and 500 operations (adds, removes, self-updates,
// proposals then commits, application messages, reloads from storage). After every commit all
// members agree on the epoch authenticator; every application message opens at every other
// member with the right sender key. Runs a fixed seed and a fresh one; the seed is printed on
// failure.

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "group/group_fixture.h"

namespace mls::test {
namespace {

using group::MessageKind;
using tree::LeafIndex;

class Scenario {
 public:
  explicit Scenario(std::uint64_t seed) : pick_(seed), seed_(seed) {}

  void run(int operations) {
    auto& first = spawn();
    first.create(text_bytes("scenario"));
    active_.push_back(&first);
    while (active_.size() < 12) add_member(*active_[pick(active_.size())]);
    for (int op = 0; op < operations && !::testing::Test::HasFailure(); ++op) {
      SCOPED_TRACE("operation " + std::to_string(op));
      const auto roll = pick(100);
      Client& actor = *active_[pick(active_.size())];
      if (roll < 40) {
        send_message(actor);
      } else if (roll < 52) {
        if (active_.size() < 14) add_member(actor);
      } else if (roll < 62) {
        if (active_.size() > 4) remove_member(actor);
      } else if (roll < 72) {
        commit(actor, {});
      } else if (roll < 88) {
        propose_then_commit(actor);
      } else {
        actor.reload();
      }
    }
  }

 private:
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(pick_); }

  Client& spawn() {
    clients_.push_back(std::make_unique<Client>("m" + std::to_string(clients_.size()), seed_ * 1000 + clients_.size()));
    return *clients_.back();
  }

  // Delivers a handshake or application message to everyone but the sender.
  void deliver(const Client& sender, const Bytes& message, MessageKind expected) {
    for (Client* c : active_) {
      if (c == &sender) continue;
      auto staged = must(c->group->stage(message), c->name.c_str());
      ASSERT_EQ(staged.kind, expected) << c->name;
      if (expected == MessageKind::application) {
        EXPECT_EQ(staged.sender_signature_key, sender.signer->public_key()) << c->name;
      }
      must(c->group->merge(staged, c->store), c->name.c_str());
    }
  }

  void send_message(Client& sender) {
    const std::string text = sender.name + " says " + std::to_string(pick(1'000'000));
    auto message = sender.encrypt(text);
    for (Client* c : active_) {
      if (c == &sender) continue;
      auto staged = must(c->group->stage(message), c->name.c_str());
      ASSERT_EQ(staged.application_data, text_bytes(text)) << c->name;
      EXPECT_EQ(staged.sender_signature_key, sender.signer->public_key());
      must(c->group->merge(staged, c->store));
    }
  }

  // Commits, delivers to all, settles the committer (by its own commit coming back or by an
  // explicit merge), lets the joiners in and checks that everyone agrees.
  void commit(Client& committer, group::CommitParams params, std::vector<Client*> joiners = {}) {
    auto out = committer.commit(std::move(params));
    std::vector<Client*> removed;
    for (Client* c : active_) {
      if (c == &committer) continue;
      auto staged = must(c->group->stage(out.commit), c->name.c_str());
      ASSERT_EQ(staged.kind, MessageKind::commit);
      must(c->group->merge(staged, c->store));
      if (staged.commit->removes_self()) removed.push_back(c);
    }
    if (pick(2) == 0) {
      ASSERT_EQ(committer.process(out.commit).kind, MessageKind::own_commit);
    } else {
      must(committer.group->merge_pending_commit(committer.store));
    }
    for (Client* r : removed) {
      EXPECT_EQ(r->group->state(), group::GroupState::inactive);
      std::erase(active_, r);
    }
    for (Client* j : joiners) {
      ASSERT_TRUE(out.welcome.has_value());
      j->join(*out.welcome);
      active_.push_back(j);
    }
    const std::string want = hex(committer.group->epoch_authenticator());
    for (Client* c : active_) {
      ASSERT_EQ(hex(c->group->epoch_authenticator()), want) << c->name;
      ASSERT_EQ(c->group->epoch(), committer.group->epoch());
    }
  }

  void add_member(Client& committer) {
    Client& joiner = spawn();
    commit(committer, {.adds = {joiner.key_package()}}, {&joiner});
  }

  void remove_member(Client& committer) {
    Client* target = nullptr;
    while (target == nullptr || target == &committer) target = active_[pick(active_.size())];
    commit(committer, {.removes = {target->group->own_leaf()}});
  }

  void propose_then_commit(Client& proposer) {
    std::vector<Client*> joiners;
    const auto kind = pick(3);
    Bytes proposal;
    if (kind == 0) {
      Client& joiner = spawn();
      proposal = must(proposer.group->propose(group::ProposeAdd{joiner.key_package(), kNow}, *proposer.signer,
                                              proposer.rng, proposer.store));
      joiners.push_back(&joiner);
    } else if (kind == 1 && active_.size() > 4) {
      Client* target = nullptr;
      while (target == nullptr || target == &proposer) target = active_[pick(active_.size())];
      proposal = must(proposer.group->propose(group::ProposeRemove{target->group->own_leaf()}, *proposer.signer,
                                              proposer.rng, proposer.store));
    } else {
      proposal = must(proposer.group->propose(group::ProposeUpdate{}, *proposer.signer, proposer.rng, proposer.store));
    }
    deliver(proposer, proposal, MessageKind::proposal);
    // Anyone may commit it, the proposer included; a commit that would remove its own
    // committer leaves that proposal out, so pick someone else then.
    Client* committer = active_[pick(active_.size())];
    commit(*committer, {}, joiners);
  }

  std::mt19937_64 pick_;
  std::uint64_t seed_;
  std::vector<std::unique_ptr<Client>> clients_;
  std::vector<Client*> active_;
};

void run_seed(std::uint64_t seed) {
  SCOPED_TRACE("seed " + std::to_string(seed) + " (rerun with this seed to reproduce)");
  try {
    Scenario(seed).run(500);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "stopped: " << e.what();
  }
  if (::testing::Test::HasFailure()) std::cout << "scenario failed with seed " << seed << "\n";
}

TEST(GroupScenario, FixedSeed) { run_seed(20'240'611); }

TEST(GroupScenario, FreshSeed) { run_seed(std::random_device{}()); }

}  // namespace
}  // namespace mls::test
