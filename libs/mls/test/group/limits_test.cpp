// The bounds on late and early messages: past epochs kept, sender ratchet distance and skipped
// keys, and who a late message is attributed to.

#include <gtest/gtest.h>

#include "group/group_fixture.h"

namespace mls::test {
namespace {

using tree::LeafIndex;

struct Pair {
  std::unique_ptr<Client> a = std::make_unique<Client>("alice", 11);
  std::unique_ptr<Client> b = std::make_unique<Client>("bob", 12);
  Pair() {
    a->create(text_bytes("limits"));
    auto out = a->commit({.adds = {b->key_package()}});
    must(a->group->merge_pending_commit(a->store));
    b->join(*out.welcome);
  }
  void advance() {
    auto out = a->commit({});
    b->process(out.commit);
    a->process(out.commit);
  }
};

TEST(GroupLimits, LateMessagesOfFivePastEpochsOpenTheSixthIsRefused) {
  Pair p;
  std::vector<Bytes> late;  // late[i]: sent i epochs before the end
  for (int i = 0; i < 7; ++i) {
    late.insert(late.begin(), p.a->encrypt("epoch " + std::to_string(p.a->group->epoch())));
    p.advance();
  }
  // late[k] was sent k+1 epochs ago.
  p.b->reload();  // the past epochs' secrets are stored too
  for (std::size_t k = 0; k < late.size(); ++k) {
    SCOPED_TRACE("sent " + std::to_string(k + 1) + " epochs ago");
    auto staged = p.b->group->stage(late[k]);
    if (k + 1 <= 5) {
      ASSERT_TRUE(staged) << staged.error().message();
      EXPECT_EQ(staged->epoch, p.b->group->epoch() - (k + 1));
      must(p.b->group->merge(*staged, p.b->store));
    } else {
      ASSERT_FALSE(staged);
      EXPECT_EQ(staged.error().code, Errc::ProtocolError);
    }
  }
}

TEST(GroupLimits, GenerationsUpToAThousandAheadAndFiveSkippedKeys) {
  Pair p;
  std::vector<Bytes> sent;
  for (int g = 0; g <= 1001; ++g) sent.push_back(p.a->encrypt("g" + std::to_string(g)));
  // From a fresh ratchet: generation 1,000 is accepted, 1,001 refused (too far ahead).
  EXPECT_FALSE(p.b->group->stage(sent[1001]));
  ASSERT_TRUE(p.b->group->stage(sent[1000]));

  // Generation 6 first: 1 to 5 stay openable (after a reload too), 0 is gone.
  p.b->process(sent[6]);
  p.b->reload();
  EXPECT_FALSE(p.b->group->stage(sent[0]));
  for (int g = 1; g <= 5; ++g) {
    SCOPED_TRACE(g);
    EXPECT_EQ(p.b->process(sent[static_cast<std::size_t>(g)]).application_data, text_bytes("g" + std::to_string(g)));
  }
  EXPECT_FALSE(p.b->group->stage(sent[3]));  // each key opens one message
}

TEST(GroupLimits, LateMessageIsAttributedToItsEpochsSender) {
  // A message of C's, sent before C's leaf went to D, still names C and C's key.
  Pair p;
  auto c = std::make_unique<Client>("carol", 13);
  auto d = std::make_unique<Client>("dave", 14);
  auto add_c = p.a->commit({.adds = {c->key_package()}});
  p.b->process(add_c.commit);
  p.a->process(add_c.commit);
  c->join(*add_c.welcome);
  const LeafIndex c_leaf = c->group->own_leaf();
  auto late = c->encrypt("before my leaf was reused");

  auto swap = p.a->commit({.adds = {d->key_package()}, .removes = {c_leaf}});
  p.b->process(swap.commit);
  p.a->process(swap.commit);
  d->join(*swap.welcome);
  ASSERT_EQ(d->group->own_leaf(), c_leaf);

  auto staged = must(p.b->group->stage(late));
  EXPECT_EQ(staged.sender, c_leaf);
  EXPECT_EQ(staged.sender_signature_key, c->signer->public_key());
  EXPECT_EQ(*staged.sender_credential, c->credential());
  EXPECT_EQ(p.b->group->member(c_leaf)->signature_key, d->signer->public_key());
}

}  // namespace
}  // namespace mls::test
