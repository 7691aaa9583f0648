// The binary rows of a group (see group_rows.h): encoding, decoding, and writing by change.

#include "group/group_rows.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "crypto/try.h"
#include "mls/codec/codec.h"

namespace mls::group::detail {

namespace {

using codec::Reader;
using codec::Writer;
using storage::kGroupTreeChunk;

// Starts every state, pending, epoch and ratchets row. get_format refuses any other value, so a
// change to any of those layouts has to change this byte. Tree chunk rows carry no format byte.
constexpr std::uint8_t kRowFormat = 1;

// Turns any decode failure into a StorageError that keeps the decoder's message. load_group uses
// it so that a caller can tell damaged stored state from a failed read, which passes through
// unchanged.
std::unexpected<Error> damaged(const std::string& what) {
  return fail(Errc::StorageError, "stored group state is damaged: " + what);
}

// ---- writing ----

Result<void> put_bytes(Writer& w, BytesView bytes) {
  // The varint length prefix lets get_bytes take exactly this many bytes back. An empty view
  // writes only the prefix, 0.
  MLS_CHECK(w.write_varint(bytes.size()));
  w.write_bytes(bytes);
  return {};
}

template <class T>
Result<void> put_encoded(Writer& w, const T& value) {
  // The size prefix lets get_encoded decode the value from an exact slice. A value whose size
  // cannot be computed fails before any byte is written.
  MLS_TRY(size, codec::encoded_size(value));
  MLS_CHECK(w.write_varint(size));
  return codec::write(w, value);
}

// Runs `write` on a counting writer, then on one sized for the result: the bytes never move, so no
// copy of the secrets they hold is left in freed memory.
template <class Write>
Result<crypto::Secret> written(Write&& write) {
  // The counting pass only measures. Reserving that size lets the second writer fill one buffer
  // that never has to grow.
  Writer counter = Writer::counting();
  MLS_CHECK(write(counter));
  Writer w;
  w.reserve(counter.size());
  auto done = write(w);
  Bytes out = w.take();
  // A failed second pass or a length that differs from the count both wipe the partial bytes
  // before they are freed. Only a failed pass keeps its own error; a length mismatch becomes a
  // LibraryError.
  if (!done || out.size() != counter.size()) {
    crypto::wipe(out);
    if (!done) return std::unexpected(done.error());
    return fail(Errc::LibraryError, "a stored row changed size while it was written");
  }
  return crypto::Secret(std::move(out));
}

// Layout: secret, next generation (4 bytes), exhausted flag (1 byte), skipped count, then
// generation, key and nonce for each skipped entry. get_ratchet reads the same order.
Result<void> put_ratchet(Writer& w, const schedule::HashRatchet::State& r) {
  MLS_CHECK(put_bytes(w, r.secret.view()));
  w.write_uint(r.next, 4);
  w.write_uint(r.exhausted ? 1 : 0, 1);
  MLS_CHECK(w.write_varint(r.skipped.size()));
  for (const auto& k : r.skipped) {
    w.write_uint(k.generation, 4);
    MLS_CHECK(put_bytes(w, k.key.view()));
    MLS_CHECK(put_bytes(w, k.nonce.view()));
  }
  return {};
}

using RatchetPair = std::pair<schedule::HashRatchet::State, schedule::HashRatchet::State>;

// Order matters: get_ratchets takes the first as the handshake ratchet and the second as the
// application ratchet.
Result<void> put_ratchets(Writer& w, const RatchetPair& pair) {
  MLS_CHECK(put_ratchet(w, pair.first));
  return put_ratchet(w, pair.second);
}

// An epoch's keys less its ratchets (`tree`: the state of its secret tree).
Result<void> put_epoch(Writer& w, const EpochKeys& keys, const schedule::SecretTree::State& tree) {
  // Order must match get_epoch: context, sender data secret, membership key, leaf count, node
  // secrets by index, then the leaf overrides.
  MLS_CHECK(put_encoded(w, keys.context));
  MLS_CHECK(put_bytes(w, keys.sender_data_secret.view()));
  MLS_CHECK(put_bytes(w, keys.membership_key.view()));
  w.write_uint(tree.leaves.value, 4);
  MLS_CHECK(w.write_varint(tree.nodes.size()));
  for (const auto& [index, secret] : tree.nodes) {
    w.write_uint(index, 4);
    MLS_CHECK(put_bytes(w, secret.view()));
  }
  MLS_CHECK(w.write_varint(keys.leaf_overrides.size()));
  for (const auto& [leaf, identity] : keys.leaf_overrides) {
    w.write_uint(leaf, 4);
    // A blank override (nullopt) writes only the 0 byte. On read, get_flag refuses any byte other
    // than 0 or 1.
    w.write_uint(identity ? 1 : 0, 1);
    if (identity) {
      MLS_CHECK(put_bytes(w, identity->signature_key));
      MLS_CHECK(put_encoded(w, identity->credential));
    }
  }
  return {};
}

// Field order matches get_member: leaf, credential, signature key, encryption key.
Result<void> put_member(Writer& w, const Member& m) {
  w.write_uint(m.leaf.value, 4);
  MLS_CHECK(put_encoded(w, m.credential));
  MLS_CHECK(put_bytes(w, m.signature_key));
  return put_bytes(w, m.encryption_key);
}

// Everything of a state but its tree nodes, epochs and pending commit.
Result<void> put_state_fields(Writer& w, const GroupData& d) {
  // Policy and state take one byte each. get_state_fields refuses a policy above 1 and a state
  // above GroupState::inactive, so a new enum value needs both sides changed.
  w.write_uint(static_cast<std::uint8_t>(d.config.wire_format_policy), 1);
  w.write_uint(d.config.max_past_epochs, 4);
  w.write_uint(static_cast<std::uint8_t>(d.state), 1);
  MLS_CHECK(put_encoded(w, d.context));
  // Only our leaf index and the node private keys are stored. get_state_fields rebuilds
  // TreeKemPrivate from them.
  w.write_uint(d.keys.own_leaf().value, 4);
  MLS_CHECK(w.write_varint(d.keys.keys().size()));
  for (const auto& [node, secret] : d.keys.keys()) {
    w.write_uint(node, 4);
    MLS_CHECK(put_bytes(w, secret.view()));
  }
  MLS_CHECK(put_bytes(w, d.interim_transcript_hash));
  MLS_CHECK(put_bytes(w, d.confirmation_tag));
  // The six current-epoch secrets go in a fixed order. get_state_fields reads them through a list
  // in the same order, so the two lists must change together.
  for (const crypto::Secret* s : {&d.secrets.init_secret, &d.secrets.exporter_secret, &d.secrets.epoch_authenticator,
                                  &d.secrets.confirmation_key, &d.secrets.resumption_psk, &d.secrets.external_secret}) {
    MLS_CHECK(put_bytes(w, s->view()));
  }
  MLS_CHECK(w.write_varint(d.proposals.size()));
  for (const auto& p : d.proposals) {
    MLS_CHECK(put_bytes(w, p.ref));
    w.write_uint(p.sender.value, 4);
    MLS_CHECK(put_encoded(w, p.proposal));
  }
  MLS_CHECK(w.write_varint(d.own_updates.size()));
  for (const auto& [ref, secret] : d.own_updates) {
    // The hex ref string's characters are stored as raw bytes, and get_state_fields turns them
    // back into a string.
    MLS_CHECK(put_bytes(w, BytesView(reinterpret_cast<const std::uint8_t*>(ref.data()), ref.size())));
    MLS_CHECK(put_bytes(w, secret.view()));
  }
  return {};
}

// A whole state in one value (the state a pending commit leads to): its tree and its epochs with
// their ratchets inline. A state inside a pending commit has no pending commit of its own.
Result<void> put_whole_state(Writer& w, const GroupData& d, const Bytes& tree) {
  // Refusing nesting keeps the pending row to one level of state. get_whole_state never reads a
  // pending commit.
  if (d.pending) return fail(Errc::LibraryError, "a pending commit leads to a state with a pending commit");
  MLS_CHECK(put_state_fields(w, d));
  MLS_CHECK(put_bytes(w, tree));
  // Current first, then past newest first. place_epochs sorts by epoch number on read, so the
  // reader does not depend on this order.
  std::vector<const EpochKeys*> epochs{&d.current};
  for (const auto& p : d.past) epochs.push_back(&p);
  MLS_CHECK(w.write_varint(epochs.size()));
  for (const EpochKeys* e : epochs) {
    // The state is taken once and used for both the epoch fields and the ratchets, so both parts
    // come from the same snapshot.
    const auto state = e->secret_tree.state();
    MLS_CHECK(put_epoch(w, *e, state));
    MLS_CHECK(w.write_varint(state.ratchets.size()));
    for (const auto& [leaf, pair] : state.ratchets) {
      w.write_uint(leaf, 4);
      MLS_CHECK(put_ratchets(w, pair));
    }
  }
  return {};
}

// The state row holds the fields and only the tree's width. The nodes live in chunk rows, which
// decode_group checks against this width.
Result<crypto::Secret> state_row(const GroupData& d) {
  return written([&](Writer& w) -> Result<void> {
    w.write_uint(kRowFormat, 1);
    MLS_CHECK(put_state_fields(w, d));
    w.write_uint(d.tree.width(), 4);
    return {};
  });
}

// The tree is encoded before written() runs because written calls the lambda twice. Encoding here
// means it is done once, and a failed encode stops before anything is written.
Result<crypto::Secret> pending_row(const GroupData::Pending& p) {
  const StagedCommitData& s = *p.staged;
  MLS_TRY(tree, s.next->tree.encode());
  return written([&](Writer& w) -> Result<void> {
    w.write_uint(kRowFormat, 1);
    MLS_CHECK(put_bytes(w, p.message));
    w.write_uint(s.sender.value, 4);
    MLS_CHECK(w.write_varint(s.proposals.size()));
    for (const auto& c : s.proposals) {
      MLS_CHECK(put_encoded(w, c.proposal));
      w.write_uint(c.sender.value, 4);
      w.write_uint(c.by_reference ? 1 : 0, 1);
    }
    MLS_CHECK(w.write_varint(s.added.size()));
    for (const auto& m : s.added) MLS_CHECK(put_member(w, m));
    MLS_CHECK(w.write_varint(s.removed.size()));
    for (const auto& m : s.removed) MLS_CHECK(put_member(w, m));
    w.write_uint(s.removes_self ? 1 : 0, 1);
    w.write_uint(s.new_epoch, 8);
    MLS_CHECK(put_bytes(w, s.authenticated_data));
    w.write_uint(s.path_leaf ? 1 : 0, 1);
    if (s.path_leaf) MLS_CHECK(put_encoded(w, *s.path_leaf));
    // The next state comes after every commit field. get_pending reads it last and then requires
    // the reader to be finished.
    return put_whole_state(w, *s.next, tree);
  });
}

// Each epoch row holds the keys and node secrets but no ratchets. A message that only advances one
// sender's ratchets can then rewrite that sender's small row instead.
Result<crypto::Secret> epoch_row(const EpochKeys& keys, const schedule::SecretTree::State& tree) {
  return written([&](Writer& w) -> Result<void> {
    w.write_uint(kRowFormat, 1);
    return put_epoch(w, keys, tree);
  });
}

// Each sender leaf of an epoch gets one row with its handshake and application ratchets.
Result<crypto::Secret> ratchets_row(const RatchetPair& pair) {
  return written([&](Writer& w) -> Result<void> {
    w.write_uint(kRowFormat, 1);
    return put_ratchets(w, pair);
  });
}

// The nodes of one tree chunk (public: no secrets).
Result<Bytes> chunk_row(const tree::RatchetTree& t, std::uint32_t chunk) {
  // Chunk c covers nodes from c times the chunk size up to the next chunk or the width. For
  // example, with a chunk size of 64 and width 100, chunk 1 covers nodes 64 to 99, so the last
  // chunk may be short.
  const std::uint32_t from = chunk * kGroupTreeChunk;
  const std::uint32_t to = std::min(from + kGroupTreeChunk, t.width());
  auto write = [&](Writer& w) -> Result<void> {
    for (std::uint32_t n = from; n < to; ++n) {
      // As an optional<Node>: a presence byte, then the node.
      const messages::Node* node = t.node(tree::NodeIndex{n});
      w.write_uint(node != nullptr ? 1 : 0, 1);
      if (node != nullptr) MLS_CHECK(codec::write(w, *node));
    }
    return {};
  };
  // Same two passes as written(), so the buffer is allocated once. The bytes are public and are
  // returned as plain Bytes, not as a Secret.
  Writer counter = Writer::counting();
  MLS_CHECK(write(counter));
  Writer w;
  w.reserve(counter.size());
  MLS_CHECK(write(w));
  return w.take();
}

// A chunk is the same only when it covers the same range in both trees and every node matches. A
// width change that moves the chunk's end makes it differ, so it gets rewritten.
bool same_chunk(const tree::RatchetTree& a, const tree::RatchetTree& b, std::uint32_t chunk) {
  const std::uint32_t from = chunk * kGroupTreeChunk;
  const std::uint32_t a_to = std::min(from + kGroupTreeChunk, a.width());
  const std::uint32_t b_to = std::min(from + kGroupTreeChunk, b.width());
  if (a_to != b_to) return false;
  for (std::uint32_t n = from; n < a_to; ++n) {
    const messages::Node* x = a.node(tree::NodeIndex{n});
    const messages::Node* y = b.node(tree::NodeIndex{n});
    // Copies of a tree share the nodes they did not change: the same object needs no comparing.
    if (x == y) continue;
    if (x == nullptr || y == nullptr || !(*x == *y)) return false;
  }
  return true;
}

// Compares every field put_ratchet writes, so a match means ratchets_row would produce the same
// bytes and the write can be skipped.
bool same_ratchet(const schedule::HashRatchet::State& a, const schedule::HashRatchet::State& b) {
  if (a.next != b.next || a.exhausted != b.exhausted || a.skipped.size() != b.skipped.size()) return false;
  if (!(a.secret == b.secret)) return false;
  for (std::size_t i = 0; i < a.skipped.size(); ++i) {
    const auto& x = a.skipped[i];
    const auto& y = b.skipped[i];
    if (x.generation != y.generation || !(x.key == y.key) || !(x.nonce == y.nonce)) return false;
  }
  return true;
}

// ---- reading ----

Result<BytesView> get_bytes(Reader& r) {
  // The view points into the reader's buffer and is valid only while that buffer lives. get_plain
  // and get_secret copy it out.
  MLS_TRY(size, r.read_varint());
  return r.read_bytes(size);
}

Result<Bytes> get_plain(Reader& r) {
  MLS_TRY(view, get_bytes(r));
  return Bytes(view.begin(), view.end());
}

Result<crypto::Secret> get_secret(Reader& r) {
  MLS_TRY(view, get_bytes(r));
  return crypto::Secret(view);
}

// Reads the size prefix put_encoded wrote and decodes the value from exactly that slice.
template <class T>
Result<T> get_encoded(Reader& r) {
  MLS_TRY(view, get_bytes(r));
  return codec::decode<T>(view);
}

Result<std::uint32_t> get_u32(Reader& r) {
  MLS_TRY(v, r.read_uint(4));
  return static_cast<std::uint32_t>(v);
}

Result<bool> get_flag(Reader& r) {
  MLS_TRY(v, r.read_uint(1));
  // Any byte other than 0 or 1 is treated as damage, not as true.
  if (v > 1) return fail(Errc::DecodingError, "a flag is neither 0 nor 1");
  return v == 1;
}

Result<schedule::HashRatchet::State> get_ratchet(Reader& r) {
  schedule::HashRatchet::State out;
  MLS_TRY(secret, get_secret(r));
  out.secret = std::move(secret);
  MLS_TRY(next, get_u32(r));
  out.next = next;
  MLS_TRY(exhausted, get_flag(r));
  out.exhausted = exhausted;
  MLS_TRY(count, r.read_varint());
  for (std::uint32_t i = 0; i < count; ++i) {
    MLS_TRY(generation, get_u32(r));
    MLS_TRY(key, get_secret(r));
    MLS_TRY(nonce, get_secret(r));
    // Skipped keys keep their stored order, which same_ratchet compares position by position.
    out.skipped.push_back(schedule::KeyAndNonce{generation, std::move(key), std::move(nonce)});
  }
  return out;
}

// Handshake first, then application, as put_ratchets wrote them.
Result<RatchetPair> get_ratchets(Reader& r) {
  MLS_TRY(handshake, get_ratchet(r));
  MLS_TRY(application, get_ratchet(r));
  return RatchetPair{std::move(handshake), std::move(application)};
}

// An epoch's keys less its ratchets; its secret tree's state is left in `tree` for the caller to
// add the ratchets to.
Result<void> get_epoch(Reader& r, EpochKeys& keys, schedule::SecretTree::State& tree) {
  MLS_TRY(context, get_encoded<messages::GroupContext>(r));
  keys.context = std::move(context);
  MLS_TRY(sender_data, get_secret(r));
  keys.sender_data_secret = std::move(sender_data);
  MLS_TRY(membership, get_secret(r));
  keys.membership_key = std::move(membership);
  MLS_TRY(leaves, get_u32(r));
  tree.leaves = tree::LeafCount{leaves};
  MLS_TRY(nodes, r.read_varint());
  for (std::uint32_t i = 0; i < nodes; ++i) {
    MLS_TRY(index, get_u32(r));
    MLS_TRY(secret, get_secret(r));
    // If a node index repeats in the row, the last secret read wins.
    tree.nodes.insert_or_assign(index, std::move(secret));
  }
  MLS_TRY(overrides, r.read_varint());
  for (std::uint32_t i = 0; i < overrides; ++i) {
    MLS_TRY(leaf, get_u32(r));
    MLS_TRY(present, get_flag(r));
    std::optional<LeafIdentity> identity;
    if (present) {
      MLS_TRY(signature_key, get_plain(r));
      MLS_TRY(credential, get_encoded<messages::Credential>(r));
      identity = LeafIdentity{std::move(signature_key), std::move(credential)};
    }
    // emplace keeps the first entry for a leaf and ignores repeats. Entries end up sorted by leaf
    // whatever order the row held them in.
    keys.leaf_overrides.emplace(leaf, std::move(identity));
  }
  return {};
}

// Called only after the ratchets have been added to the state. If from_state refuses the state,
// the whole decode fails.
Result<void> finish_epoch(EpochKeys& keys, schedule::SecretTree::State tree) {
  MLS_TRY(secret_tree, schedule::SecretTree::from_state(std::move(tree)));
  keys.secret_tree = std::move(secret_tree);
  return {};
}

Result<Member> get_member(Reader& r) {
  MLS_TRY(leaf, get_u32(r));
  MLS_TRY(credential, get_encoded<messages::Credential>(r));
  MLS_TRY(signature_key, get_plain(r));
  MLS_TRY(encryption_key, get_plain(r));
  return Member{tree::LeafIndex{leaf}, std::move(credential), std::move(signature_key), std::move(encryption_key)};
}

Result<void> get_state_fields(Reader& r, GroupData& d) {
  MLS_TRY(policy, r.read_uint(1));
  // Only policies 0 and 1 are known. The cast below is reached only for those.
  if (policy > 1) return fail(Errc::DecodingError, "unknown wire format policy");
  d.config.wire_format_policy = static_cast<WireFormatPolicy>(policy);
  MLS_TRY(max_past, get_u32(r));
  d.config.max_past_epochs = max_past;
  MLS_TRY(state, r.read_uint(1));
  if (state > static_cast<std::uint8_t>(GroupState::inactive)) return fail(Errc::DecodingError, "unknown group state");
  d.state = static_cast<GroupState>(state);
  MLS_TRY(context, get_encoded<messages::GroupContext>(r));
  d.context = std::move(context);
  MLS_TRY(own_leaf, get_u32(r));
  // Starts from our leaf with an empty secret. Each node key read below is then set into it.
  d.keys = tree::TreeKemPrivate(tree::LeafIndex{own_leaf}, crypto::Secret{});
  MLS_TRY(keys, r.read_varint());
  for (std::uint32_t i = 0; i < keys; ++i) {
    MLS_TRY(node, get_u32(r));
    MLS_TRY(secret, get_secret(r));
    d.keys.set_private_key(tree::NodeIndex{node}, std::move(secret));
  }
  MLS_TRY(interim, get_plain(r));
  d.interim_transcript_hash = std::move(interim);
  MLS_TRY(tag, get_plain(r));
  d.confirmation_tag = std::move(tag);
  for (crypto::Secret* s : {&d.secrets.init_secret, &d.secrets.exporter_secret, &d.secrets.epoch_authenticator,
                            &d.secrets.confirmation_key, &d.secrets.resumption_psk, &d.secrets.external_secret}) {
    // Same fixed order as put_state_fields.
    MLS_TRY(secret, get_secret(r));
    *s = std::move(secret);
  }
  MLS_TRY(proposals, r.read_varint());
  for (std::uint32_t i = 0; i < proposals; ++i) {
    MLS_TRY(ref, get_plain(r));
    MLS_TRY(sender, get_u32(r));
    MLS_TRY(proposal, get_encoded<messages::Proposal>(r));
    d.proposals.push_back(StoredProposal{std::move(ref), std::move(proposal), tree::LeafIndex{sender}});
  }
  MLS_TRY(updates, r.read_varint());
  for (std::uint32_t i = 0; i < updates; ++i) {
    MLS_TRY(ref, get_bytes(r));
    MLS_TRY(secret, get_secret(r));
    // If a ref repeats, the last secret read wins.
    d.own_updates.insert_or_assign(std::string(ref.begin(), ref.end()), std::move(secret));
  }
  return {};
}

// Sorts decoded epochs into the current one and the past ones (newest first).
Result<void> place_epochs(GroupData& d, std::vector<EpochKeys> epochs) {
  // The epoch equal to the context's epoch becomes current and older ones go to past. An epoch
  // above the context's is dropped, and if the current epoch appears twice the last one wins.
  // Example: context epoch 7 with rows 5, 7, 6 gives current 7 and past [6, 5].
  bool have_current = false;
  for (auto& e : epochs) {
    if (e.epoch() == d.context.epoch) {
      d.current = std::move(e);
      have_current = true;
    } else if (e.epoch() < d.context.epoch) {
      d.past.push_back(std::move(e));
    }
  }
  if (!have_current) return fail(Errc::DecodingError, "the current epoch's message secrets are missing");
  std::sort(d.past.begin(), d.past.end(), [](const EpochKeys& a, const EpochKeys& b) { return a.epoch() > b.epoch(); });
  return {};
}

// Reads put_whole_state's layout: fields, tree bytes, then each epoch with its ratchets inline. It
// does not check that the reader is finished; get_pending does that after it returns.
Result<std::shared_ptr<GroupData>> get_whole_state(Reader& r) {
  auto d = std::make_shared<GroupData>();
  MLS_CHECK(get_state_fields(r, *d));
  MLS_TRY(tree_bytes, get_bytes(r));
  MLS_TRY(tree, tree::RatchetTree::decode(tree_bytes));
  d->tree = std::move(tree);
  MLS_TRY(count, r.read_varint());
  std::vector<EpochKeys> epochs;
  for (std::uint32_t i = 0; i < count; ++i) {
    EpochKeys keys;
    schedule::SecretTree::State state;
    MLS_CHECK(get_epoch(r, keys, state));
    MLS_TRY(ratchets, r.read_varint());
    for (std::uint32_t j = 0; j < ratchets; ++j) {
      MLS_TRY(leaf, get_u32(r));
      MLS_TRY(pair, get_ratchets(r));
      state.ratchets.insert_or_assign(leaf, std::move(pair));
    }
    MLS_CHECK(finish_epoch(keys, std::move(state)));
    epochs.push_back(std::move(keys));
  }
  MLS_CHECK(place_epochs(*d, std::move(epochs)));
  return d;
}

// Every row except the tree chunks starts with this byte.
Result<void> get_format(Reader& r) {
  MLS_TRY(format, r.read_uint(1));
  if (format != kRowFormat) return fail(Errc::DecodingError, "unknown row format " + std::to_string(format));
  return {};
}

Result<GroupData::Pending> get_pending(BytesView row) {
  Reader r(row);
  MLS_CHECK(get_format(r));
  auto s = std::make_shared<StagedCommitData>();
  MLS_TRY(message, get_plain(r));
  MLS_TRY(sender, get_u32(r));
  s->sender = tree::LeafIndex{sender};
  MLS_TRY(proposals, r.read_varint());
  for (std::uint32_t i = 0; i < proposals; ++i) {
    MLS_TRY(proposal, get_encoded<messages::Proposal>(r));
    MLS_TRY(by, get_u32(r));
    MLS_TRY(by_reference, get_flag(r));
    s->proposals.push_back(CoveredProposal{std::move(proposal), tree::LeafIndex{by}, by_reference});
  }
  MLS_TRY(added, r.read_varint());
  for (std::uint32_t i = 0; i < added; ++i) {
    MLS_TRY(m, get_member(r));
    s->added.push_back(std::move(m));
  }
  MLS_TRY(removed, r.read_varint());
  for (std::uint32_t i = 0; i < removed; ++i) {
    MLS_TRY(m, get_member(r));
    s->removed.push_back(std::move(m));
  }
  MLS_TRY(removes_self, get_flag(r));
  s->removes_self = removes_self;
  // The epoch is 8 bytes, as pending_row writes it.
  MLS_TRY(new_epoch, r.read_uint(8));
  s->new_epoch = new_epoch;
  MLS_TRY(authenticated_data, get_plain(r));
  s->authenticated_data = std::move(authenticated_data);
  MLS_TRY(has_path_leaf, get_flag(r));
  if (has_path_leaf) {
    MLS_TRY(leaf, get_encoded<messages::LeafNode>(r));
    s->path_leaf = std::move(leaf);
  }
  MLS_TRY(next, get_whole_state(r));
  s->next = std::move(next);
  // Trailing bytes after the next state count as damage.
  MLS_CHECK(r.finish());
  return GroupData::Pending{std::move(message), std::move(s)};
}

// Rebuilds a GroupData from the store's separate rows: the state row, the tree chunks, the epoch
// rows with their ratchets rows, and an optional pending row.
Result<std::shared_ptr<GroupData>> decode_group(const storage::StoredGroup& rows) {
  auto d = std::make_shared<GroupData>();
  Reader r(rows.state.view());
  MLS_CHECK(get_format(r));
  MLS_CHECK(get_state_fields(r, *d));
  MLS_TRY(width, get_u32(r));
  MLS_CHECK(r.finish());

  // The tree: the chunks that cover its width, in order.
  const std::uint32_t chunks = (width + kGroupTreeChunk - 1) / kGroupTreeChunk;
  messages::RatchetTree wire;
  wire.nodes.reserve(width);
  std::uint32_t expected = 0;
  for (const auto& [chunk, bytes] : rows.tree) {
    if (chunk >= chunks) break;  // left over from a wider tree
    // Chunks must come in ascending order from 0. A gap, or a chunk out of order, fails as
    // missing.
    if (chunk != expected) return fail(Errc::DecodingError, "tree chunk " + std::to_string(expected) + " is missing");
    Reader nodes(bytes);
    while (!nodes.empty()) {
      std::optional<messages::Node> node;
      MLS_CHECK(codec::read(nodes, node));
      wire.nodes.push_back(std::move(node));
    }
    ++expected;
  }
  // For example, with a chunk size of 64, a width of 100 needs chunks 0 and 1 holding exactly 100
  // nodes between them.
  if (expected != chunks || wire.nodes.size() != width) {
    return fail(Errc::DecodingError, "the tree's chunks do not cover its width");
  }
  while (!wire.nodes.empty() && !wire.nodes.back()) wire.nodes.pop_back();
  // The wire tree has its trailing blank nodes trimmed before from_wire builds it.
  MLS_TRY(tree, tree::RatchetTree::from_wire(std::move(wire)));
  d->tree = std::move(tree);

  // The epochs, each with the ratchets of its senders.
  std::vector<EpochKeys> epochs;
  // rows.ratchets is walked once alongside rows.epochs, so both must be sorted by epoch for each
  // epoch to find its ratchets. Ratchets of an epoch that has no row are skipped by the loop
  // below.
  auto ratchet = rows.ratchets.begin();
  for (const auto& [epoch, row] : rows.epochs) {
    EpochKeys keys;
    schedule::SecretTree::State state;
    Reader e(row.view());
    MLS_CHECK(get_format(e));
    MLS_CHECK(get_epoch(e, keys, state));
    MLS_CHECK(e.finish());
    // Refuses an epoch row whose contents name an epoch other than the key it is stored under.
    if (keys.epoch() != epoch) return fail(Errc::DecodingError, "an epoch row holds another epoch");
    while (ratchet != rows.ratchets.end() && std::get<0>(*ratchet) < epoch) ++ratchet;
    for (; ratchet != rows.ratchets.end() && std::get<0>(*ratchet) == epoch; ++ratchet) {
      Reader rr(std::get<2>(*ratchet).view());
      MLS_CHECK(get_format(rr));
      MLS_TRY(pair, get_ratchets(rr));
      MLS_CHECK(rr.finish());
      state.ratchets.insert_or_assign(std::get<1>(*ratchet), std::move(pair));
    }
    MLS_CHECK(finish_epoch(keys, std::move(state)));
    epochs.push_back(std::move(keys));
  }
  MLS_CHECK(place_epochs(*d, std::move(epochs)));
  // The pending row is decoded last, and a failure there fails the whole load.
  if (rows.pending) {
    MLS_TRY(pending, get_pending(rows.pending->view()));
    d->pending = std::move(pending);
  }
  return d;
}

// Current first, then past newest first, the same order put_whole_state uses.
std::vector<const EpochKeys*> epochs_of(const GroupData& d) {
  std::vector<const EpochKeys*> out{&d.current};
  for (const auto& p : d.past) out.push_back(&p);
  return out;
}

// Returns null when the state does not keep that epoch. write_changes uses that both to find old
// rows and to spot epochs to delete.
const EpochKeys* find_epoch(const GroupData& d, std::uint64_t epoch) {
  if (d.current.epoch() == epoch) return &d.current;
  for (const auto& p : d.past) {
    if (p.epoch() == epoch) return &p;
  }
  return nullptr;
}

// Writes only the rows that differ between before and after. A null before means everything is
// written from scratch.
Result<void> write_changes(const GroupData* before, const GroupData& after, storage::GroupStore& store) {
  const Bytes& id = after.context.group_id;
  // Nothing stored is relied on: whatever an earlier state of the group left goes first.
  if (before == nullptr) MLS_CHECK(store.delete_group(id));

  // The state row is rewritten every time. Only the pending, tree, epoch and ratchets rows are
  // compared first.
  MLS_TRY(state, state_row(after));
  MLS_CHECK(store.write_state(id, state));

  const bool had_pending = before != nullptr && before->pending.has_value();
  if (after.pending) {
    // The pending commit is compared by staged pointer and message bytes. An unchanged one is not
    // re-encoded, which would mean encoding its whole next state again.
    if (!had_pending || before->pending->staged != after.pending->staged ||
        before->pending->message != after.pending->message) {
      MLS_TRY(pending, pending_row(*after.pending));
      MLS_CHECK(store.write_pending(id, &pending));
    }
  } else if (had_pending) {
    MLS_CHECK(store.write_pending(id, nullptr));
  }

  const std::uint32_t chunks = (after.tree.width() + kGroupTreeChunk - 1) / kGroupTreeChunk;
  for (std::uint32_t c = 0; c < chunks; ++c) {
    // Unchanged chunks are skipped. same_chunk is cheap when before and after share node objects.
    if (before != nullptr && same_chunk(before->tree, after.tree, c)) continue;
    MLS_TRY(nodes, chunk_row(after.tree, c));
    MLS_CHECK(store.write_tree_chunk(id, c, nodes));
  }
  // After a width change, delete_tree_chunks is called with the new chunk count. decode_group also
  // ignores any chunk at or past that count.
  if (before != nullptr && before->tree.width() != after.tree.width()) MLS_CHECK(store.delete_tree_chunks(id, chunks));

  for (const EpochKeys* e : epochs_of(after)) {
    const EpochKeys* old = before != nullptr ? find_epoch(*before, e->epoch()) : nullptr;
    // Both rows are encoded in full and compared as bytes, so an epoch row is written only when
    // something stored in it changed. An epoch that is new in after has no old row and is always
    // written.
    const auto state = e->secret_tree.state();
    MLS_TRY(row, epoch_row(*e, state));
    std::optional<schedule::SecretTree::State> old_state;
    bool row_changed = true;
    if (old != nullptr) {
      old_state = old->secret_tree.state();
      MLS_TRY(old_row, epoch_row(*old, *old_state));
      row_changed = !(row == old_row);
    }
    if (row_changed) MLS_CHECK(store.write_epoch(id, e->epoch(), row));
    // A sender's ratchets row is written when it is new or when either ratchet differs. Leaves
    // whose ratchets are gone from after have their rows deleted below.
    for (const auto& [leaf, pair] : state.ratchets) {
      if (old_state) {
        auto it = old_state->ratchets.find(leaf);
        if (it != old_state->ratchets.end() && same_ratchet(it->second.first, pair.first) &&
            same_ratchet(it->second.second, pair.second)) {
          continue;
        }
      }
      MLS_TRY(ratchets, ratchets_row(pair));
      MLS_CHECK(store.write_ratchets(id, e->epoch(), leaf, ratchets));
    }
    if (old_state) {
      for (const auto& [leaf, pair] : old_state->ratchets) {
        if (!state.ratchets.contains(leaf)) MLS_CHECK(store.delete_ratchets(id, e->epoch(), leaf));
      }
    }
  }
  // Epochs that before kept and after no longer keeps have their epoch rows deleted.
  if (before != nullptr) {
    for (const EpochKeys* e : epochs_of(*before)) {
      if (find_epoch(after, e->epoch()) == nullptr) MLS_CHECK(store.delete_epoch(id, e->epoch()));
    }
  }
  return {};
}

}  // namespace

// Runs write_changes inside store.atomically, so its many row writes go to the store as one unit.
Result<void> save_changes(const GroupData* before, const GroupData& after, storage::GroupStore& store) {
  return store.atomically([&] { return write_changes(before, after, store); });
}

// Called with an epoch's keys and that epoch's secret tree after a received message used the
// sender's keys.
Result<void> save_sender_keys(BytesView group_id, const EpochKeys& keys, const schedule::SecretTree& after,
                              tree::LeafIndex leaf, storage::GroupStore& store) {
  // The sender's ratchets existed in the epoch before: only they changed. Otherwise this message
  // derived them from a node secret, and the epoch's node secrets changed with them.
  const bool started = keys.secret_tree.has_ratchets(leaf);
  // branch(leaf) narrows the tree to the sender's part. Its ratchets for this leaf are what gets
  // stored.
  const auto branch = after.branch(leaf).state();
  const auto it = branch.ratchets.find(leaf.value);
  if (it == branch.ratchets.end()) return fail(Errc::LibraryError, "the sender's ratchets are missing");
  MLS_TRY(ratchets, ratchets_row(it->second));
  // If the ratchets existed before, this single ratchets row is the only write.
  if (started) return store.write_ratchets(group_id, keys.epoch(), leaf.value, ratchets);
  // Otherwise the epoch row is re-encoded from keys and the tree's new state. It is written
  // together with the ratchets row so the two stay consistent.
  const auto state = after.state();
  MLS_TRY(row, epoch_row(keys, state));
  return store.atomically([&]() -> Result<void> {
    MLS_CHECK(store.write_epoch(group_id, keys.epoch(), row));
    return store.write_ratchets(group_id, keys.epoch(), leaf.value, ratchets);
  });
}

// Returns an empty optional when the store has no rows for the group. A decode failure becomes a
// StorageError through damaged, while a read failure is returned as is.
Result<std::optional<std::shared_ptr<GroupData>>> load_group(storage::GroupStore& store, BytesView group_id) {
  MLS_TRY(rows, store.read_group(group_id));
  if (!rows) return std::optional<std::shared_ptr<GroupData>>{};
  auto data = decode_group(*rows);
  if (!data) return damaged(data.error().message());
  return std::optional<std::shared_ptr<GroupData>>(std::move(*data));
}

}  // namespace mls::group::detail
