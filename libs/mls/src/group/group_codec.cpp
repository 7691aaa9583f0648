// The storage form of a group: compact JSON, wire structures as hex of their RFC 9420 encoding,
// secrets as hex. The state row holds everything but the message secrets; each kept epoch's
// message secrets have a row of their own (see storage/group_store.h).

#include <nlohmann/json.hpp>

#include "crypto/try.h"
#include "group/group_data.h"
#include "mls/codec/codec.h"
#include "storage/secret_json.h"

namespace mls::group::detail {

using nlohmann::json;

namespace {

constexpr int kFormat = 1;

template <class T>
Result<std::string> hex_of(const T& value) {
  MLS_TRY(bytes, codec::encode(value));
  return to_hex(bytes);
}

std::string hex_secret(const crypto::Secret& s) { return to_hex(s.view()); }

// Reading throws nlohmann's exceptions or StoredError; from_rows turns both into one error.
struct StoredError {
  std::string what;
};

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

const char* state_name(GroupState s) {
  switch (s) {
    case GroupState::operational:
      return "operational";
    case GroupState::pending_commit:
      return "pending_commit";
    case GroupState::inactive:
      return "inactive";
  }
  return "operational";
}

GroupState state_from(const std::string& name) {
  if (name == "operational") return GroupState::operational;
  if (name == "pending_commit") return GroupState::pending_commit;
  if (name == "inactive") return GroupState::inactive;
  throw StoredError{"unknown group state " + name};
}

json ratchet_json(const schedule::HashRatchet::State& r) {
  json skipped = json::array();
  for (const auto& k : r.skipped) {
    skipped.push_back(json{{"generation", k.generation}, {"key", hex_secret(k.key)}, {"nonce", hex_secret(k.nonce)}});
  }
  return json{{"secret", hex_secret(r.secret)}, {"next", r.next}, {"exhausted", r.exhausted}, {"skipped", skipped}};
}

schedule::HashRatchet::State ratchet_from(const json& j) {
  schedule::HashRatchet::State r{secret(j.at("secret")), j.at("next").get<std::uint32_t>(),
                                 j.at("exhausted").get<bool>(), {}};
  for (const auto& k : j.at("skipped")) {
    r.skipped.push_back(schedule::KeyAndNonce{k.at("generation").get<std::uint32_t>(), secret(k.at("key")),
                                              secret(k.at("nonce"))});
  }
  return r;
}

Result<json> epoch_json(const EpochKeys& keys, const schedule::SecretTree& secret_tree) {
  const auto tree = secret_tree.state();
  json nodes = json::object();
  for (const auto& [index, s] : tree.nodes) nodes[std::to_string(index)] = hex_secret(s);
  json ratchets = json::array();
  for (const auto& [leaf, pair] : tree.ratchets) {
    ratchets.push_back(json{{"leaf", leaf}, {"handshake", ratchet_json(pair.first)}, {"application", ratchet_json(pair.second)}});
  }
  json overrides = json::array();
  for (const auto& [leaf, identity] : keys.leaf_overrides) {
    json entry{{"leaf", leaf}};
    if (identity) {
      MLS_TRY(credential, hex_of(identity->credential));
      entry["signature_key"] = to_hex(identity->signature_key);
      entry["credential"] = std::move(credential);
    }
    overrides.push_back(std::move(entry));
  }
  MLS_TRY(context, hex_of(keys.context));
  return json{{"context", context},
              {"sender_data_secret", hex_secret(keys.sender_data_secret)},
              {"membership_key", hex_secret(keys.membership_key)},
              {"secret_tree", json{{"leaves", tree.leaves.value}, {"nodes", nodes}, {"ratchets", ratchets}}},
              {"leaf_overrides", overrides}};
}

EpochKeys epoch_from(const json& j) {
  EpochKeys keys;
  keys.context = decoded<messages::GroupContext>(j.at("context"));
  keys.sender_data_secret = secret(j.at("sender_data_secret"));
  keys.membership_key = secret(j.at("membership_key"));
  const json& t = j.at("secret_tree");
  schedule::SecretTree::State tree{tree::LeafCount{t.at("leaves").get<std::uint32_t>()}, {}, {}};
  for (const auto& [index, s] : t.at("nodes").items()) tree.nodes.emplace(std::stoul(index), secret(s));
  for (const auto& r : t.at("ratchets")) {
    tree.ratchets.emplace(r.at("leaf").get<std::uint32_t>(),
                          std::make_pair(ratchet_from(r.at("handshake")), ratchet_from(r.at("application"))));
  }
  keys.secret_tree = must(schedule::SecretTree::from_state(std::move(tree)));
  for (const auto& o : j.at("leaf_overrides")) {
    std::optional<LeafIdentity> identity;
    if (o.contains("signature_key")) {
      identity = LeafIdentity{unhex(o.at("signature_key")), decoded<messages::Credential>(o.at("credential"))};
    }
    keys.leaf_overrides.emplace(o.at("leaf").get<std::uint32_t>(), std::move(identity));
  }
  return keys;
}

Result<json> member_json(const Member& m) {
  MLS_TRY(credential, hex_of(m.credential));
  return json{{"leaf", m.leaf.value},
              {"credential", credential},
              {"signature_key", to_hex(m.signature_key)},
              {"encryption_key", to_hex(m.encryption_key)}};
}

Member member_from(const json& j) {
  return Member{tree::LeafIndex{j.at("leaf").get<std::uint32_t>()}, decoded<messages::Credential>(j.at("credential")),
                unhex(j.at("signature_key")), unhex(j.at("encryption_key"))};
}

// `trees`: when given, each tree is left out of the JSON as a placeholder string and its hex
// collected there, to be spliced into the dumped text (see to_rows): a tree of a thousand
// members is a few hundred kilobytes of hex that JSON need neither copy nor escape.
Result<json> state_json(const GroupData& d, bool with_epochs, std::vector<std::string>* trees = nullptr);

std::string tree_placeholder(std::size_t index) { return "#tree-" + std::to_string(index) + "#"; }

Result<json> staged_json(const StagedCommitData& s, std::vector<std::string>* trees) {
  MLS_TRY(next, state_json(*s.next, true, trees));
  json proposals = json::array();
  for (const auto& p : s.proposals) {
    MLS_TRY(proposal, hex_of(p.proposal));
    proposals.push_back(json{{"proposal", proposal}, {"sender", p.sender.value}, {"by_reference", p.by_reference}});
  }
  json added = json::array();
  json removed = json::array();
  for (const auto& m : s.added) {
    MLS_TRY(j, member_json(m));
    added.push_back(std::move(j));
  }
  for (const auto& m : s.removed) {
    MLS_TRY(j, member_json(m));
    removed.push_back(std::move(j));
  }
  json out{{"next", next},           {"sender", s.sender.value},       {"proposals", proposals},
           {"added", added},         {"removed", removed},             {"removes_self", s.removes_self},
           {"new_epoch", s.new_epoch}, {"authenticated_data", to_hex(s.authenticated_data)}};
  if (s.path_leaf) {
    MLS_TRY(leaf, hex_of(*s.path_leaf));
    out["path_leaf"] = leaf;
  }
  return out;
}

// The trees' hex taken out of a stored state text before it is parsed, by placeholder number.
using TreeTexts = std::vector<std::string_view>;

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

Result<json> state_json(const GroupData& d, bool with_epochs, std::vector<std::string>* trees) {
  MLS_TRY(context, hex_of(d.context));
  MLS_TRY(tree_bytes, d.tree.encode());
  std::string tree_hex = to_hex(tree_bytes);
  if (trees != nullptr) {
    trees->push_back(std::move(tree_hex));
    tree_hex = tree_placeholder(trees->size() - 1);
  }
  json keys = json::object();
  for (const auto& [node, s] : d.keys.keys()) keys[std::to_string(node)] = hex_secret(s);
  json proposals = json::array();
  for (const auto& p : d.proposals) {
    MLS_TRY(proposal, hex_of(p.proposal));
    proposals.push_back(json{{"ref", to_hex(p.ref)}, {"sender", p.sender.value}, {"proposal", proposal}});
  }
  json own_updates = json::object();
  for (const auto& [ref, s] : d.own_updates) own_updates[ref] = hex_secret(s);
  json out{{"format", kFormat},
           {"config", json{{"wire_format_policy", static_cast<int>(d.config.wire_format_policy)},
                           {"max_past_epochs", d.config.max_past_epochs}}},
           {"state", state_name(d.state)},
           {"context", context},
           {"tree", std::move(tree_hex)},
           {"own_leaf", d.keys.own_leaf().value},
           {"private_keys", keys},
           {"interim_transcript_hash", to_hex(d.interim_transcript_hash)},
           {"confirmation_tag", to_hex(d.confirmation_tag)},
           {"secrets", json{{"init", hex_secret(d.secrets.init_secret)},
                            {"exporter", hex_secret(d.secrets.exporter_secret)},
                            {"epoch_authenticator", hex_secret(d.secrets.epoch_authenticator)},
                            {"confirmation_key", hex_secret(d.secrets.confirmation_key)},
                            {"resumption_psk", hex_secret(d.secrets.resumption_psk)},
                            {"external", hex_secret(d.secrets.external_secret)}}},
           {"proposals", proposals},
           {"own_updates", own_updates}};
  if (d.pending) {
    MLS_TRY(staged, staged_json(*d.pending->staged, trees));
    out["pending"] = json{{"message", to_hex(d.pending->message)}, {"staged", staged}};
  }
  if (with_epochs) {
    json epochs = json::array();
    MLS_TRY(current, epoch_json(d.current, d.current.secret_tree));
    epochs.push_back(std::move(current));
    for (const auto& p : d.past) {
      MLS_TRY(past, epoch_json(p, p.secret_tree));
      epochs.push_back(std::move(past));
    }
    out["epochs"] = std::move(epochs);
  }
  return out;
}

// `rows`: the epoch rows of a stored group; nullptr when the epochs are inline (pending state).
// A tree member: a placeholder of split_trees, or the hex itself.
tree::RatchetTree tree_from(const json& j, const TreeTexts& trees) {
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
  if (policy != 0 && policy != 1) throw StoredError{"unknown wire format policy"};
  d->config.wire_format_policy = static_cast<WireFormatPolicy>(policy);
  d->config.max_past_epochs = config.at("max_past_epochs").get<std::uint32_t>();
  d->state = state_from(j.at("state").get<std::string>());
  d->context = decoded<messages::GroupContext>(j.at("context"));
  d->tree = tree_from(j.at("tree"), trees);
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
  std::sort(d->past.begin(), d->past.end(), [](const EpochKeys& a, const EpochKeys& b) { return a.epoch() > b.epoch(); });
  return d;
}

}  // namespace

Result<crypto::Secret> epoch_to_json(const EpochKeys& keys) { return epoch_to_json(keys, keys.secret_tree); }

Result<crypto::Secret> epoch_to_json(const EpochKeys& keys, const schedule::SecretTree& secret_tree) {
  MLS_TRY(j, epoch_json(keys, secret_tree));
  const storage::detail::WipeJsonOnExit wipe(j);
  std::string text = j.dump();
  return crypto::take_text(text);
}

Result<storage::GroupRows> to_rows(const GroupData& data) {
  storage::GroupRows rows;
  std::vector<std::string> trees;
  MLS_TRY(state, state_json(data, false, &trees));
  const storage::detail::WipeJsonOnExit wipe(state);
  // The text holds the private keys: the trees are spliced into a buffer with room for them, so that
  // no reallocation leaves a copy behind, and every text is wiped once copied on.
  std::size_t tree_bytes = 0;
  for (const auto& tree : trees) tree_bytes += tree.size();
  std::string dumped = state.dump();
  std::string text;
  text.reserve(dumped.size() + tree_bytes);
  text.assign(dumped);
  crypto::wipe(dumped);
  for (std::size_t i = 0; i < trees.size(); ++i) {
    const std::string placeholder = "\"" + tree_placeholder(i) + "\"";
    const auto at = text.find(placeholder);
    if (at == std::string::npos) {
      crypto::wipe(text);
      return fail(Errc::LibraryError, "a tree placeholder is missing from the state");
    }
    text.replace(at + 1, placeholder.size() - 2, trees[i]);
  }
  rows.state = crypto::take_text(text);
  MLS_TRY(current, epoch_to_json(data.current));
  for (auto it = data.past.rbegin(); it != data.past.rend(); ++it) {
    MLS_TRY(past, epoch_to_json(*it));
    rows.epochs.emplace_back(it->epoch(), std::move(past));
  }
  rows.epochs.emplace_back(data.current.epoch(), std::move(current));
  return rows;
}

Result<std::shared_ptr<GroupData>> from_rows(const storage::GroupRows& rows) {
  try {
    // The trees' hex (most of the text: a thousand members make some 350 kB of it) is cut out before
    // the JSON is parsed, as to_rows spliced it in, and decoded straight from the stored text.
    const std::string_view stored = crypto::text_of(rows.state);
    static constexpr std::string_view kTreeKey = "\"tree\":\"";
    TreeTexts trees;
    std::size_t rest_size = stored.size();
    for (std::size_t found = stored.find(kTreeKey); found != std::string_view::npos;) {
      const std::size_t start = found + kTreeKey.size();
      const std::size_t end = stored.find('"', start);
      if (end == std::string_view::npos) break;
      trees.push_back(stored.substr(start, end - start));
      rest_size = rest_size - trees.back().size() + tree_placeholder(trees.size() - 1).size();
      found = stored.find(kTreeKey, end);
    }
    // Sized in advance: the text holds secrets, and a reallocation would leave a copy unwiped.
    std::string rest;
    rest.reserve(rest_size);
    std::size_t at = 0;
    for (std::size_t i = 0; i < trees.size(); ++i) {
      const auto start = static_cast<std::size_t>(trees[i].data() - stored.data());
      rest.append(stored.substr(at, start - at));
      rest.append(tree_placeholder(i));
      at = start + trees[i].size();
    }
    rest.append(stored.substr(at));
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
