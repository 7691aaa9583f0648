// Version 1's storage form of a group, read to convert it: compact JSON, wire structures as hex of
// their RFC 9420 encoding, secrets as hex. The state row holds everything but the message secrets;
// each kept epoch's message secrets have a row of their own (see storage/group_store.h).

#include <nlohmann/json.hpp>

#include "crypto/try.h"
#include "group/group_data.h"
#include "mls/codec/codec.h"
#include "storage/secret_json.h"

namespace mls::group::detail {

using nlohmann::json;

namespace {

// The only value of a state text's "format" member that state_from_json accepts; a pending
// commit's inline next state carries its own "format" and is checked the same way.
constexpr int kFormat = 1;

// Reading throws nlohmann's exceptions or StoredError; from_rows turns both into one error.
struct StoredError {
  // The detail that from_rows appends after "stored group state is damaged: ".
  std::string what;
};

// A member that is not a JSON string throws nlohmann's type error instead, which from_rows catches
// as std::exception.
Bytes unhex(const json& j) {
  auto bytes = from_hex(j.get<std::string>());
  if (!bytes) throw StoredError{"a stored value is not hex"};
  return std::move(*bytes);
}

crypto::Secret secret(const json& j) { return crypto::Secret(unhex(j)); }

template <class T>
T decoded(const json& j) {
  auto value = codec::decode<T>(unhex(j));
  if (!value) throw StoredError{"a stored structure does not decode: " + value.error().message()};
  return std::move(*value);
}

template <class T>
T must(Result<T> r) {
  if (!r) throw StoredError{r.error().message()};
  return std::move(*r);
}

// Unknown names throw rather than fall back to a default state.
GroupState state_from(const std::string& name) {
  if (name == "operational") return GroupState::operational;
  if (name == "pending_commit") return GroupState::pending_commit;
  if (name == "inactive") return GroupState::inactive;
  throw StoredError{"unknown group state " + name};
}

// The skipped keys are added after the state is built, in the order the array stores them.
schedule::HashRatchet::State ratchet_from(const json& j) {
  schedule::HashRatchet::State r{secret(j.at("secret")), j.at("next").get<std::uint32_t>(),
                                 j.at("exhausted").get<bool>(), {}};
  for (const auto& k : j.at("skipped")) {
    r.skipped.push_back(schedule::KeyAndNonce{k.at("generation").get<std::uint32_t>(), secret(k.at("key")),
                                              secret(k.at("nonce"))});
  }
  return r;
}

EpochKeys epoch_from(const json& j) {
  EpochKeys keys;
  keys.context = decoded<messages::GroupContext>(j.at("context"));
  keys.sender_data_secret = secret(j.at("sender_data_secret"));
  keys.membership_key = secret(j.at("membership_key"));
  const json& t = j.at("secret_tree");
  // The node secrets sit under JSON object keys, which are strings: std::stoul turns "5" into 5
  // and throws std::invalid_argument on text that is not a number, caught in from_rows.
  schedule::SecretTree::State tree{tree::LeafCount{t.at("leaves").get<std::uint32_t>()}, {}, {}};
  for (const auto& [index, s] : t.at("nodes").items()) tree.nodes.emplace(std::stoul(index), secret(s));
  for (const auto& r : t.at("ratchets")) {
    tree.ratchets.emplace(r.at("leaf").get<std::uint32_t>(),
                          std::make_pair(ratchet_from(r.at("handshake")), ratchet_from(r.at("application"))));
  }
  // from_state may refuse the assembled tree; must turns that refusal into a StoredError.
  keys.secret_tree = must(schedule::SecretTree::from_state(std::move(tree)));
  for (const auto& o : j.at("leaf_overrides")) {
    std::optional<LeafIdentity> identity;
    // An override without "signature_key" is kept as an empty identity for that leaf, not skipped.
    if (o.contains("signature_key")) {
      identity = LeafIdentity{unhex(o.at("signature_key")), decoded<messages::Credential>(o.at("credential"))};
    }
    keys.leaf_overrides.emplace(o.at("leaf").get<std::uint32_t>(), std::move(identity));
  }
  return keys;
}

Member member_from(const json& j) {
  return Member{tree::LeafIndex{j.at("leaf").get<std::uint32_t>()}, decoded<messages::Credential>(j.at("credential")),
                unhex(j.at("signature_key")), unhex(j.at("encryption_key"))};
}

// For index 0 this gives "#tree-0#", eight characters; the '#' marks never occur in hex, so no
// tree's text can equal a placeholder.
std::string tree_placeholder(std::size_t index) { return "#tree-" + std::to_string(index) + "#"; }

// The trees' hex taken out of a stored state text before it is parsed, by placeholder number.
using TreeTexts = std::vector<std::string_view>;

// Declared ahead because the two functions recurse: staged_from reads a pending commit's next
// state through state_from_json with rows set to nullptr.
std::shared_ptr<GroupData> state_from_json(const json& j, const std::vector<std::pair<std::uint64_t, crypto::Secret>>* rows,
                                           const TreeTexts& trees);

std::shared_ptr<const StagedCommitData> staged_from(const json& j, const TreeTexts& trees) {
  auto s = std::make_shared<StagedCommitData>();
  s->next = state_from_json(j.at("next"), nullptr, trees);
  s->sender = tree::LeafIndex{j.at("sender").get<std::uint32_t>()};
  for (const auto& p : j.at("proposals")) {
    s->proposals.push_back(CoveredProposal{decoded<messages::Proposal>(p.at("proposal")),
                                           tree::LeafIndex{p.at("sender").get<std::uint32_t>()},
                                           p.at("by_reference").get<bool>()});
  }
  for (const auto& m : j.at("added")) s->added.push_back(member_from(m));
  for (const auto& m : j.at("removed")) s->removed.push_back(member_from(m));
  s->removes_self = j.at("removes_self").get<bool>();
  s->new_epoch = j.at("new_epoch").get<std::uint64_t>();
  s->authenticated_data = unhex(j.at("authenticated_data"));
  if (j.contains("path_leaf")) s->path_leaf = decoded<messages::LeafNode>(j.at("path_leaf"));
  return s;
}

// `rows`: the epoch rows of a stored group; nullptr when the epochs are inline (pending state).
// A tree member: a placeholder of split_trees, or the hex itself.
tree::RatchetTree tree_from(const json& j, const TreeTexts& trees) {
  // get_ref throws if the member is not a string; a text matching no placeholder falls through to
  // be decoded as hex itself.
  const auto& text = j.get_ref<const std::string&>();
  for (std::size_t i = 0; i < trees.size(); ++i) {
    if (text == tree_placeholder(i)) {
      auto bytes = from_hex(trees[i]);
      if (!bytes) throw StoredError{"a stored value is not hex"};
      return must(tree::RatchetTree::decode(*bytes));
    }
  }
  return must(tree::RatchetTree::decode(unhex(j)));
}

std::shared_ptr<GroupData> state_from_json(const json& j, const std::vector<std::pair<std::uint64_t, crypto::Secret>>* rows,
                                           const TreeTexts& trees) {
  if (j.at("format").get<int>() != kFormat) throw StoredError{"unknown group state format"};
  auto d = std::make_shared<GroupData>();
  const json& config = j.at("config");
  const int policy = config.at("wire_format_policy").get<int>();
  // Range checked before the cast, so the stored integer can only become one of these two
  // enumerators.
  if (policy != 0 && policy != 1) throw StoredError{"unknown wire format policy"};
  d->config.wire_format_policy = static_cast<WireFormatPolicy>(policy);
  d->config.max_past_epochs = config.at("max_past_epochs").get<std::uint32_t>();
  d->state = state_from(j.at("state").get<std::string>());
  d->context = decoded<messages::GroupContext>(j.at("context"));
  d->tree = tree_from(j.at("tree"), trees);
  // The own leaf starts with an empty secret; the per-node private keys are then set from
  // "private_keys".
  d->keys = tree::TreeKemPrivate(tree::LeafIndex{j.at("own_leaf").get<std::uint32_t>()}, crypto::Secret{});
  for (const auto& [node, s] : j.at("private_keys").items()) {
    d->keys.set_private_key(tree::NodeIndex{static_cast<std::uint32_t>(std::stoul(node))}, secret(s));
  }
  d->interim_transcript_hash = unhex(j.at("interim_transcript_hash"));
  d->confirmation_tag = unhex(j.at("confirmation_tag"));
  const json& s = j.at("secrets");
  d->secrets = CurrentSecrets{secret(s.at("init")),          secret(s.at("exporter")),
                              secret(s.at("epoch_authenticator")), secret(s.at("confirmation_key")),
                              secret(s.at("resumption_psk")), secret(s.at("external"))};
  for (const auto& p : j.at("proposals")) {
    d->proposals.push_back(StoredProposal{unhex(p.at("ref")), decoded<messages::Proposal>(p.at("proposal")),
                                          tree::LeafIndex{p.at("sender").get<std::uint32_t>()}});
  }
  for (const auto& [ref, key] : j.at("own_updates").items()) d->own_updates.emplace(ref, secret(key));
  if (j.contains("pending")) {
    const json& p = j.at("pending");
    d->pending = GroupData::Pending{unhex(p.at("message")), staged_from(p.at("staged"), trees)};
  }

  std::vector<EpochKeys> epochs;
  // With rows absent the epochs come from the inline "epochs" array; otherwise each row is parsed
  // as its own JSON text and must hold the epoch it is stored under.
  if (rows == nullptr) {
    for (const auto& e : j.at("epochs")) epochs.push_back(epoch_from(e));
  } else {
    for (const auto& [epoch, text] : *rows) {
      json e = json::parse(crypto::text_of(text));
      const storage::detail::WipeJsonOnExit wipe(e);
      epochs.push_back(epoch_from(e));
      if (epochs.back().epoch() != epoch) throw StoredError{"an epoch row holds another epoch"};
    }
  }
  bool have_current = false;
  // If two entries hold the current epoch, the later one wins; an entry for a later epoch is
  // neither current nor past and is dropped.
  for (auto& e : epochs) {
    if (e.epoch() == d->context.epoch) {
      d->current = std::move(e);
      have_current = true;
    }
  }
  if (!have_current) throw StoredError{"the current epoch's message secrets are missing"};
  for (auto& e : epochs) {
    if (e.epoch() < d->context.epoch) d->past.push_front(std::move(e));  // newest first
  }
  // The sort fixes the order whatever order the rows came in: with current epoch 6 and rows for 3,
  // 5 and 4, past ends as 5, 4, 3.
  std::sort(d->past.begin(), d->past.end(), [](const EpochKeys& a, const EpochKeys& b) { return a.epoch() > b.epoch(); });
  return d;
}

}  // namespace

// Rebuilds a group from its stored rows: the tree hex is cut out of the state text by a plain
// scan, the rest is parsed as JSON, and state_from_json assembles the state and its epochs,
// matching placeholders back to the cut texts.
Result<std::shared_ptr<GroupData>> from_rows(const storage::GroupRows& rows) {
  try {
    // The trees' hex (most of the text: a thousand members make some 350 kB of it) is cut out before
    // the JSON is parsed, as version 1 spliced it in, and decoded straight from the stored text.
    const std::string_view stored = crypto::text_of(rows.state);
    static constexpr std::string_view kTreeKey = "\"tree\":\"";
    TreeTexts trees;
    std::size_t rest_size = stored.size();
    // Every occurrence of the tree key is cut, including the one inside a pending commit's next
    // state; hex holds no quote, so the next '"' ends the value, and a missing closing quote stops
    // the scan and leaves the rest to the parser.
    for (std::size_t found = stored.find(kTreeKey); found != std::string_view::npos;) {
      const std::size_t start = found + kTreeKey.size();
      const std::size_t end = stored.find('"', start);
      if (end == std::string_view::npos) break;
      trees.push_back(stored.substr(start, end - start));
      // Each cut shrinks the estimate by the hex length and adds the placeholder's: 700 hex
      // characters replaced by "#tree-0#" lower it by 692.
      rest_size = rest_size - trees.back().size() + tree_placeholder(trees.size() - 1).size();
      found = stored.find(kTreeKey, end);
    }
    // Sized in advance: the text holds secrets, and a reallocation would leave a copy unwiped.
    std::string rest;
    rest.reserve(rest_size);
    std::size_t at = 0;
    for (std::size_t i = 0; i < trees.size(); ++i) {
      // The views point into stored, so the pointer difference gives each tree's offset in the
      // original text.
      const auto start = static_cast<std::size_t>(trees[i].data() - stored.data());
      rest.append(stored.substr(at, start - at));
      rest.append(tree_placeholder(i));
      at = start + trees[i].size();
    }
    rest.append(stored.substr(at));
    // Parsing with exceptions off yields a discarded value on malformed text, checked just below
    // instead of caught.
    auto parsed = json::parse(rest, nullptr, false);
    crypto::wipe(rest);  // it holds the private keys and secrets
    if (parsed.is_discarded()) return fail(Errc::StorageError, "stored group state is damaged: not JSON");
    const storage::detail::WipeJsonOnExit wipe(parsed);
    return state_from_json(parsed, &rows.epochs, trees);
  } catch (const StoredError& e) {
    return fail(Errc::StorageError, "stored group state is damaged: " + e.what);
  } catch (const std::exception& e) {
    return fail(Errc::StorageError, std::string("stored group state is damaged: ") + e.what());
  }
}

}  // namespace mls::group::detail
