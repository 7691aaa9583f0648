#pragma once
// The secret tree and its per-sender hash ratchets (RFC 9420 §9), and the sender-data key and
// nonce (§6.3.2).
//
// Node secrets are derived from the epoch's encryption_secret down to the leaves, each parent
// erased once its children exist; a leaf secret is erased once its two ratchets exist. Each
// generation's key and nonce are handed out once: a consumed generation is gone.
//
// Out-of-order and distance limits of a receiving ratchet. Let `next` be the lowest generation
// this ratchet has not derived yet (0 for a fresh ratchet, else the highest generation asked for
// so far plus one):
//   * generation g with next <= g <= next + kMaxForwardDistance is accepted; the ratchet steps
//     forward to g. g > next + kMaxForwardDistance is refused ("too far ahead"), and nothing
//     changes. From a fresh ratchet, generation 1,000 is accepted and 1,001 refused.
//   * generations skipped on the way are kept for late messages, but only those within
//     kOutOfOrderTolerance of the highest generation asked for (h = next - 1): g is still
//     available when h - kOutOfOrderTolerance <= g < h and it has not been used. So after
//     generation 6 arrives first, generations 1 to 5 can still be opened and generation 0 is
//     refused; at most 5 skipped keys are ever held per ratchet.
//   * a generation already used, or one older than that window, is refused ("no longer
//     available").

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "mls/bytes.h"
#include "mls/crypto/secret.h"
#include "mls/error.h"
#include "mls/tree/tree_math.h"

namespace mls::schedule {

using crypto::Secret;

inline constexpr std::uint32_t kOutOfOrderTolerance = 5;
inline constexpr std::uint32_t kMaxForwardDistance = 1000;

enum class RatchetType { handshake, application };

struct KeyAndNonce {
  std::uint32_t generation = 0;
  Secret key;    // AEAD.Nk bytes
  Secret nonce;  // AEAD.Nn bytes
};

// One sender's ratchet (RFC 9420 §9.1):
//   ratchet_key_[j]      = DeriveTreeSecret(ratchet_secret_[j], "key", j, AEAD.Nk)
//   ratchet_nonce_[j]    = DeriveTreeSecret(ratchet_secret_[j], "nonce", j, AEAD.Nn)
//   ratchet_secret_[j+1] = DeriveTreeSecret(ratchet_secret_[j], "secret", j, KDF.Nh)
class HashRatchet {
 public:
  explicit HashRatchet(Secret secret) : secret_(std::move(secret)) {}

  // The key of the next generation, for sending; it is consumed.
  [[nodiscard]] Result<KeyAndNonce> next();
  // The key of `generation`, for receiving, within the limits described at the top; consumed.
  [[nodiscard]] Result<KeyAndNonce> get(std::uint32_t generation);

  [[nodiscard]] std::uint32_t next_generation() const { return next_; }
  [[nodiscard]] std::size_t skipped_count() const { return skipped_.size(); }

  // Everything the ratchet holds, for storage and reload.
  struct State {
    Secret secret;
    std::uint32_t next = 0;
    bool exhausted = false;
    std::vector<KeyAndNonce> skipped;
  };
  [[nodiscard]] State state() const;
  [[nodiscard]] static HashRatchet from_state(State state);

 private:
  [[nodiscard]] Result<KeyAndNonce> derive_current();
  void drop_outside_window();

  Secret secret_;  // ratchet_secret_[next_]
  std::uint32_t next_ = 0;
  bool exhausted_ = false;  // generation 2^32 - 1 was derived; nothing follows it
  std::map<std::uint32_t, KeyAndNonce> skipped_;
};

class SecretTree {
 public:
  // A tree for `leaves` members rooted at the epoch's encryption secret.
  SecretTree(tree::LeafCount leaves, Secret encryption_secret);

  [[nodiscard]] tree::LeafCount leaf_count() const { return leaves_; }

  // The next key of this member's own ratchet, for sending.
  [[nodiscard]] Result<KeyAndNonce> next(tree::LeafIndex sender, RatchetType type);
  // The key of a received message's generation.
  [[nodiscard]] Result<KeyAndNonce> get(tree::LeafIndex sender, RatchetType type,
                                        std::uint32_t generation);

  // Runs `use` with the key of a received message's generation. The key is consumed (and the
  // ratchet moved) only when `use` succeeds, so a message that fails to decrypt costs nothing.
  using KeyUse = std::function<Result<void>(const KeyAndNonce&)>;
  [[nodiscard]] Result<void> use_key(tree::LeafIndex sender, RatchetType type,
                                     std::uint32_t generation, const KeyUse& use);

  // Everything the tree holds (node secrets not yet consumed, started ratchets), for storage
  // and reload. from_state refuses node or leaf indices outside the tree.
  struct State {
    tree::LeafCount leaves;
    std::map<std::uint32_t, Secret> nodes;
    std::map<std::uint32_t, std::pair<HashRatchet::State, HashRatchet::State>> ratchets;
  };
  [[nodiscard]] State state() const;
  [[nodiscard]] static Result<SecretTree> from_state(State state);

  // Staging a received message without copying the whole tree: branch() holds only what
  // `leaf`'s keys derive from (its ratchets, or the lowest ancestor secret still held) and
  // answers use_key/get for that leaf exactly as this tree would; absorb() then applies what
  // the branch consumed and derived to this tree (which must not have changed in between).
  [[nodiscard]] SecretTree branch(tree::LeafIndex leaf) const;
  void absorb(tree::LeafIndex leaf, SecretTree branch);
  // Whether `leaf`'s ratchets were started (derived from the node secrets) in this tree.
  [[nodiscard]] bool has_ratchets(tree::LeafIndex leaf) const { return ratchets_.contains(leaf.value); }

  // Moves this member's own ratchet of `type` `count` generations on, discarding their keys: none of
  // them is ever handed out. Refused, the ratchet where it was, when fewer than `count` are left.
  [[nodiscard]] Result<void> skip(tree::LeafIndex leaf, RatchetType type, std::uint32_t count);

 private:
  struct LeafRatchets {
    HashRatchet handshake;
    HashRatchet application;
  };
  [[nodiscard]] Result<LeafRatchets*> ratchets(tree::LeafIndex leaf);
  // The lowest node from `leaf` up to the root that still holds its secret.
  [[nodiscard]] std::optional<std::uint32_t> held_ancestor(tree::LeafIndex leaf) const;

  tree::LeafCount leaves_;
  std::map<std::uint32_t, Secret> nodes_;  // by node index, only those held; erased once consumed
  std::map<std::uint32_t, LeafRatchets> ratchets_;
};

// sender_data_key   = ExpandWithLabel(sender_data_secret, "key", ciphertext_sample, AEAD.Nk)
// sender_data_nonce = ExpandWithLabel(sender_data_secret, "nonce", ciphertext_sample, AEAD.Nn)
// where the sample is the first KDF.Nh bytes of the content ciphertext, or all of it when shorter.
struct SenderDataKey {
  Secret key;
  Secret nonce;
};
[[nodiscard]] Result<SenderDataKey> sender_data_key(BytesView sender_data_secret,
                                                    BytesView ciphertext);

}  // namespace mls::schedule
