#include "core/client.h"

#include <openssl/crypto.h>

#include <chrono>
#include <set>
#include <string>
#include <utility>

#include "client/client_internal.h"
#include "db/connection.h"
#include "mls/keys/key_package.h"

namespace vesket::core {

namespace {

std::unexpected<CoreError> no_pending_commit() { return std::unexpected(CoreError::invalid("there is no pending commit")); }

std::expected<void, CoreError> check_export_length(std::uint32_t length) {
  if (length < 1 || length > 64) return std::unexpected(CoreError::invalid("exported secrets are 1 to 64 bytes"));
  return {};
}

}  // namespace

// Sending and how old the stored state can come back. The device database commits in WAL mode with
// synchronous NORMAL: a commit reaches the log without a sync, so a killed process loses nothing, but a
// power cut (or a log that lost its tail, or a copy of the files put back) can bring the device back
// with sender ratchets older than the messages it sent, which would then send again under the same
// keys. So:
//   - every kSendSyncEvery-th send, and every commit the device builds, is synced to disk before the
//     message leaves: a power cut takes back at most kSendSyncEvery - 1 sends;
//   - the table vesket_session says whether a session is running: set when the device opens (and
//     synced with the session's first send), cleared when it closes. A device that finds it set did not
//     stop cleanly, and the first send of its session in each group and epoch steps its own ratchets
//     kSendStep generations on, past every generation a lost write may have taken back; that send is
//     synced, so the step is never lost while a message sent after it is out.
// Receivers accept up to 1,000 generations ahead of the last they opened, so a step costs them
// nothing (it takes some 30 unclean stops in a row, each followed by sends that never arrive, to reach
// that). A copy of the files taken while the device ran is put back safely when fewer than kSendStep
// sends followed it; one taken while it was closed cannot be told from the real thing.
constexpr std::uint32_t kSendSyncEvery = 32;
constexpr std::uint32_t kSendStep = kSendSyncEvery;

Clock system_clock() {
  return [] {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  };
}

namespace detail {

mls::group::GroupConfig group_config() {
  // Handshakes only as PrivateMessage, five past epochs kept; no padding, no resumption PSKs, sender
  // ratchets with 5 skipped keys and 1,000 generations ahead, and the ratchet tree in every welcome are
  // the library's fixed settings.
  return mls::group::GroupConfig{.wire_format_policy = mls::group::WireFormatPolicy::ciphertext_only,
                                 .max_past_epochs = 5};
}

const Bytes* message_group_id(const mls::messages::MLSMessage& message) {
  if (const auto* pub = std::get_if<mls::messages::PublicMessage>(&message.content)) return &pub->content.group_id;
  if (const auto* priv = std::get_if<mls::messages::PrivateMessage>(&message.content)) return &priv->group_id;
  return nullptr;
}

}  // namespace detail

struct Client::Parts {
  struct State {
    GroupMap groups;
    ChangeMap pending_changes;
    // The groups and epochs whose own ratchets this session has stepped (see kSendStep).
    std::set<std::pair<Bytes, std::uint64_t>> stepped;
  };

  // Marks the session running (see kSendStep) and learns whether the last one stopped cleanly.
  std::expected<void, CoreError> begin_session() {
    if (auto created = connection->exec(
            "CREATE TABLE IF NOT EXISTS vesket_session ("
            "singleton INTEGER PRIMARY KEY CHECK (singleton = 1), running INTEGER NOT NULL)");
        !created) {
      return created;
    }
    bool has_row = false;
    {
      auto select = connection->prepare("SELECT running FROM vesket_session");
      if (!select) return std::unexpected(select.error());
      auto row = select->step();
      if (!row) return std::unexpected(row.error());
      // No row: a file from before the mark, whose last stop is unknown.
      std::int64_t running = 1;
      if (*row) {
        auto value = select->column_int(0);
        if (!value) return std::unexpected(value.error());
        running = *value;
      }
      step_sends = running != 0;
      has_row = *row;
    }
    // Not synced here: the session's first send syncs it along (sends_since_sync below), and until
    // then the session has sent nothing that a lost mark could expose. A mark still set from a stop
    // that was not clean is left as it is.
    if (!has_row || !step_sends) {
      if (auto set = connection->exec("INSERT OR REPLACE INTO vesket_session (singleton, running) VALUES (1, 1)");
          !set) {
        return set;
      }
    }
    session_running = true;
    return {};
  }

  // Marks a clean stop. Not synced: the log keeps commits in order, so a mark that survives a power cut
  // has every send before it with it (and closing the connection writes the log into the file with a
  // sync anyway). A failure leaves the mark set: the next session steps, which is safe.
  void end_session() {
    if (!session_running || connection->damaged() || connection->in_transaction()) return;
    (void)connection->exec("UPDATE vesket_session SET running = 0");
  }

  Parts(DeviceIdentity id, SignatureKeyPair pair, mls::crypto::SigningKey key, mls::messages::Credential cred,
        std::shared_ptr<db::Connection> conn, ClientOptions options)
      : identity(std::move(id)),
        signer(std::move(pair)),
        signing_key(std::move(key)),
        credential(std::move(cred)),
        connection(std::move(conn)),
        store(*connection),
        random(options.random ? std::move(options.random) : std::make_shared<mls::crypto::OsRandom>()),
        clock(options.clock ? std::move(options.clock) : system_clock()),
        state(std::make_shared<State>()) {}

  DeviceIdentity identity;
  SignatureKeyPair signer;
  mls::crypto::SigningKey signing_key;
  mls::messages::Credential credential;
  std::shared_ptr<db::Connection> connection;
  mls::storage::GroupStore store;
  std::shared_ptr<mls::crypto::Random> random;
  Clock clock;
  std::shared_ptr<State> state;
  // The last session did not stop cleanly: own ratchets are stepped before this session sends.
  bool step_sends = true;
  bool session_running = false;
  // Sends committed since the log was last synced; the session's first send syncs, and with it the
  // running mark.
  std::uint32_t sends_since_sync = kSendSyncEvery - 1;
};

std::expected<Client, CoreError> Client::make(DeviceIdentity identity, mls::crypto::SigningKey signer,
                                              std::shared_ptr<db::Connection> connection, ClientOptions options) {
  auto identity_field = identity_bytes(identity);
  if (!identity_field) return std::unexpected(identity_field.error());
  mls::messages::Credential credential{mls::messages::BasicCredential{std::move(*identity_field)}};
  SignatureKeyPair::Key private_key{};
  SignatureKeyPair::Key public_key{};
  if (signer.seed().size() != private_key.size() || signer.public_key().size() != public_key.size()) {
    return std::unexpected(CoreError::storage("the device's signing key is missing"));
  }
  std::copy(signer.seed().view().begin(), signer.seed().view().end(), private_key.begin());
  std::copy(signer.public_key().begin(), signer.public_key().end(), public_key.begin());
  SignatureKeyPair pair(private_key, public_key);
  OPENSSL_cleanse(private_key.data(), private_key.size());
  auto parts = std::make_unique<Parts>(std::move(identity), std::move(pair), std::move(signer), std::move(credential),
                                       std::move(connection), std::move(options));
  // A rolled-back transaction may have undone group states that were changed in memory: drop them all.
  std::weak_ptr<Parts::State> state = parts->state;
  if (auto begun = parts->begin_session(); !begun) return std::unexpected(begun.error());
  parts->connection->add_rollback_listener([state] {
    if (auto held = state.lock()) {
      held->groups.clear();
      // The step may have been undone with the transaction: the next send steps again.
      held->stepped.clear();
    }
  });
  return Client(std::move(parts));
}

Client::Client(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() {
  if (parts_) parts_->end_session();
}

const DeviceIdentity& Client::identity() const { return parts_->identity; }
const SignatureKeyPair& Client::signer() const { return parts_->signer; }
const mls::crypto::SigningKey& Client::signing_key() const { return parts_->signing_key; }
const mls::messages::Credential& Client::credential() const { return parts_->credential; }
db::Connection& Client::db() const { return *parts_->connection; }
mls::storage::GroupStore& Client::store() { return parts_->store; }
std::uint64_t Client::now() const { return parts_->clock(); }
std::optional<CoreError> Client::database_damage() const {
  if (!parts_->connection->damaged()) return std::nullopt;
  return CoreError::damaged_database(parts_->connection->damage());
}
Client::GroupMap& Client::groups() { return parts_->state->groups; }
Client::ChangeMap& Client::pending_changes() { return parts_->state->pending_changes; }

void Client::rollback() {
  parts_->connection->rollback();
  groups().clear();
}

std::expected<void, CoreError> Client::atomically(const std::function<std::expected<void, CoreError>()>& body) {
  std::expected<void, CoreError> result;
  {
    auto savepoint = db::Savepoint::begin(db());
    if (!savepoint) return std::unexpected(savepoint.error());
    result = body();
    if (result) {
      result = savepoint->release();
      if (result) return {};
    }
    // Leaving the scope undoes the savepoint's writes.
  }
  // The library adopts a state in memory once it is written; undone writes leave such states behind.
  groups().clear();
  return result;
}

std::expected<void, CoreError> Client::send_atomically(mls::group::Group& group, bool always_sync,
                                                       const std::function<std::expected<void, CoreError>()>& body) {
  std::pair<Bytes, std::uint64_t> key{group.group_id(), group.epoch()};
  const bool step = parts_->step_sends && !parts_->state->stepped.contains(key);
  const bool sync = always_sync || step || parts_->sends_since_sync + 1 >= kSendSyncEvery;
  auto done = atomically([&]() -> std::expected<void, CoreError> {
    if (step) {
      if (auto stepped = group.skip_own_generations(kSendStep, store()); !stepped) {
        return std::unexpected(from_mls(stepped.error()));
      }
    }
    return body();
  });
  if (!done) return done;
  // Committed; the message is not out yet. A sync that fails keeps it in: what it was built from
  // could still be lost. The generation stays used, and the next send tries again.
  if (sync) {
    if (auto synced = db().sync_log(); !synced) {
      ++parts_->sends_since_sync;
      return synced;
    }
    parts_->sends_since_sync = 0;
  } else {
    ++parts_->sends_since_sync;
  }
  if (step) parts_->state->stepped.insert(std::move(key));
  return {};
}

std::expected<mls::group::Group*, CoreError> Client::group_mut(BytesView group_id) {
  Bytes key(group_id.begin(), group_id.end());
  if (auto it = groups().find(key); it != groups().end()) return &it->second;
  auto loaded = mls::group::Group::load(store(), group_id);
  if (!loaded) return std::unexpected(CoreError::storage(loaded.error().message()));
  if (!loaded->has_value()) return std::unexpected(CoreError::unknown_group());
  auto [it, inserted] = groups().insert_or_assign(std::move(key), std::move(**loaded));
  (void)inserted;
  return &it->second;
}

void Client::cache_group(mls::group::Group group) {
  Bytes key = group.group_id();
  groups().insert_or_assign(std::move(key), std::move(group));
}

std::expected<Bytes, CoreError> Client::key_package() {
  auto bundle = mls::keys::create_key_package(identity_bytes(identity()).value_or(Bytes{}), signing_key(),
                                              mls::keys::default_lifetime(now()), *parts_->random);
  if (!bundle) return std::unexpected(from_mls(bundle.error()));
  // One INSERT OR REPLACE, outside any transaction.
  if (auto stored = store().store_key_package(*bundle); !stored) return std::unexpected(from_mls(stored.error()));
  return message_bytes(mls::messages::MLSMessage{bundle->key_package});
}

std::expected<void, CoreError> check_group_id_size(BytesView group_id) {
  if (group_id.size() <= kMaxGroupIdSize) return {};
  return std::unexpected(CoreError::invalid("a group id is at most " + std::to_string(kMaxGroupIdSize) + " bytes"));
}

std::expected<void, CoreError> check_chat_id_size(std::string_view chat_id) {
  if (chat_id.size() <= kMaxGroupIdSize) return {};
  return std::unexpected(CoreError::invalid("a chat id is at most " + std::to_string(kMaxGroupIdSize) + " bytes"));
}

std::expected<void, CoreError> Client::create_group(BytesView group_id) {
  if (group_id.empty()) return std::unexpected(CoreError::invalid("group id must not be empty"));
  if (auto size = check_group_id_size(group_id); !size) return size;
  const Bytes key(group_id.begin(), group_id.end());
  bool exists = groups().contains(key);
  if (!exists) {
    auto stored = store().has_group(group_id);
    if (!stored) return std::unexpected(CoreError::storage(stored.error().message()));
    exists = *stored;
  }
  if (exists) return std::unexpected(CoreError::invalid("a group with this id already exists"));
  std::optional<mls::group::Group> created;
  auto done = atomically([&]() -> std::expected<void, CoreError> {
    auto group = mls::group::Group::create(
        {.group_id = key, .credential = credential(), .config = detail::group_config(), .now = now()},
        signing_key(), *parts_->random, store());
    if (!group) return std::unexpected(from_mls(group.error()));
    created.emplace(std::move(*group));
    return {};
  });
  if (!done) return done;
  cache_group(std::move(*created));
  return {};
}

namespace {

std::expected<std::vector<DeviceIdentity>, CoreError> key_package_identities(
    const std::vector<mls::messages::KeyPackage>& key_packages) {
  std::vector<DeviceIdentity> out;
  for (const auto& key_package : key_packages) {
    auto identity = member_identity(key_package.leaf_node.credential);
    if (!identity) return std::unexpected(identity.error());
    out.push_back(std::move(*identity));
  }
  return out;
}

CommitMessages to_messages(mls::group::CommitOutput output) {
  return CommitMessages{std::move(output.commit), std::move(output.welcome)};
}

}  // namespace

std::expected<CommitMessages, CoreError> Client::add_members(BytesView group_id, std::span<const Bytes> key_packages) {
  if (key_packages.empty()) return std::unexpected(CoreError::invalid("no key packages to add"));
  auto parsed = parse_key_packages(key_packages, now());
  if (!parsed) return std::unexpected(parsed.error());
  auto group = group_mut(group_id);
  if (!group) return std::unexpected(group.error());
  auto added = key_package_identities(*parsed);
  if (!added) return std::unexpected(added.error());
  if (auto fresh = check_new_members(**group, *added, {}); !fresh) return std::unexpected(fresh.error());
  std::optional<CommitMessages> out;
  auto done = send_atomically(**group, true, [&]() -> std::expected<void, CoreError> {
    auto commit = (*group)->commit({.adds = std::move(*parsed), .now = now()}, signing_key(), *parts_->random, store());
    if (!commit) return std::unexpected(from_mls(commit.error()));
    out = to_messages(std::move(*commit));
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return std::move(*out);
}

std::expected<CommitMessages, CoreError> Client::remove_members(BytesView group_id,
                                                                std::span<const DeviceIdentity> devices) {
  if (devices.empty()) return std::unexpected(CoreError::invalid("no devices to remove"));
  auto group = group_mut(group_id);
  if (!group) return std::unexpected(group.error());
  auto leaves = leaf_indices(**group, devices);
  if (!leaves) return std::unexpected(leaves.error());
  std::vector<mls::tree::LeafIndex> removes;
  for (std::uint32_t leaf : *leaves) removes.push_back(mls::tree::LeafIndex{leaf});
  std::optional<CommitMessages> out;
  auto done = send_atomically(**group, true, [&]() -> std::expected<void, CoreError> {
    auto commit =
        (*group)->commit({.removes = std::move(removes), .now = now()}, signing_key(), *parts_->random, store());
    if (!commit) return std::unexpected(from_mls(commit.error()));
    out = to_messages(std::move(*commit));
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return std::move(*out);
}

std::expected<CommitMessages, CoreError> Client::commit_change(BytesView group_id, std::span<const Bytes> key_packages,
                                                               std::span<const DeviceIdentity> removed,
                                                               BytesView change) {
  auto parsed = parse_key_packages(key_packages, now());
  if (!parsed) return std::unexpected(parsed.error());
  auto group = group_mut(group_id);
  if (!group) return std::unexpected(group.error());
  auto leaves = leaf_indices(**group, removed);
  if (!leaves) return std::unexpected(leaves.error());
  auto added = key_package_identities(*parsed);
  if (!added) return std::unexpected(added.error());
  if (auto fresh = check_new_members(**group, *added, *leaves); !fresh) return std::unexpected(fresh.error());
  return build_change_commit(group_id, std::move(*parsed), std::move(*leaves), change);
}

std::expected<CommitMessages, CoreError> Client::build_change_commit(BytesView group_id,
                                                                     std::vector<mls::messages::KeyPackage> key_packages,
                                                                     std::vector<std::uint32_t> removed_leaves,
                                                                     BytesView change) {
  auto group = group_mut(group_id);
  if (!group) return std::unexpected(group.error());
  mls::group::CommitParams params;
  params.adds = std::move(key_packages);
  for (std::uint32_t leaf : removed_leaves) params.removes.push_back(mls::tree::LeafIndex{leaf});
  // The change declaration travels as the commit's authenticated data; with nothing to add or remove
  // the commit is a self-update (our commits always carry a path).
  params.authenticated_data.assign(change.begin(), change.end());
  params.path = mls::group::PathPolicy::always;
  params.now = now();
  std::optional<CommitMessages> out;
  auto done = send_atomically(**group, true, [&]() -> std::expected<void, CoreError> {
    auto commit = (*group)->commit(params, signing_key(), *parts_->random, store());
    if (!commit) return std::unexpected(from_mls(commit.error()));
    out = to_messages(std::move(*commit));
    return {};
  });
  if (!done) return std::unexpected(done.error());
  pending_changes().insert_or_assign(Bytes(group_id.begin(), group_id.end()), Bytes(change.begin(), change.end()));
  return std::move(*out);
}

std::expected<ProcessedCommit, CoreError> Client::merge_pending_commit(BytesView group_id) {
  auto group = group_mut(group_id);
  if (!group) return std::unexpected(group.error());
  auto pending = (*group)->pending_commit();
  if (!pending) return no_pending_commit();
  auto devices = commit_devices(*pending);
  if (!devices) return std::unexpected(devices.error());
  std::uint64_t epoch = 0;
  auto done = atomically([&]() -> std::expected<void, CoreError> {
    if (auto merged = (*group)->merge_pending_commit(store()); !merged) return std::unexpected(from_mls(merged.error()));
    epoch = (*group)->epoch();
    return {};
  });
  if (!done) return std::unexpected(done.error());
  ProcessedCommit out{identity(), epoch, std::move(devices->added), std::move(devices->removed), {}};
  if (auto it = pending_changes().find(Bytes(group_id.begin(), group_id.end())); it != pending_changes().end()) {
    out.change = it->second;
  }
  return out;
}

std::expected<void, CoreError> Client::discard_pending_commit(BytesView group_id) {
  auto group = group_mut(group_id);
  if (!group) return std::unexpected(group.error());
  auto done = atomically([&]() -> std::expected<void, CoreError> {
    if (auto cleared = (*group)->clear_pending_commit(store()); !cleared) {
      return std::unexpected(from_mls(cleared.error()));
    }
    return {};
  });
  if (!done) return done;
  pending_changes().erase(Bytes(group_id.begin(), group_id.end()));
  return {};
}

std::expected<Bytes, CoreError> Client::encrypt(BytesView group_id, BytesView plaintext) {
  auto group = group_mut(group_id);
  if (!group) return std::unexpected(group.error());
  std::optional<Bytes> out;
  auto done = send_atomically(**group, false, [&]() -> std::expected<void, CoreError> {
    auto message = (*group)->encrypt(plaintext, {}, signing_key(), *parts_->random, store());
    if (!message) return std::unexpected(from_mls(message.error()));
    out = std::move(*message);
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return std::move(*out);
}

std::expected<ProcessedMessage, CoreError> Client::process_message(BytesView message) {
  auto parsed = parse_mls_message(message);
  if (!parsed) return std::unexpected(parsed.error());
  return detail::process_parsed(*this, *parsed, message);
}

std::expected<std::uint64_t, CoreError> Client::epoch(BytesView group_id) {
  auto group = group_mut(group_id);
  if (!group) return std::unexpected(group.error());
  return (*group)->epoch();
}

std::expected<bool, CoreError> Client::is_active(BytesView group_id) {
  auto group = group_mut(group_id);
  if (!group) return std::unexpected(group.error());
  return (*group)->state() != mls::group::GroupState::inactive;
}

std::expected<std::vector<DeviceIdentity>, CoreError> Client::members(BytesView group_id) {
  auto group = group_mut(group_id);
  if (!group) return std::unexpected(group.error());
  return member_identities(**group);
}

std::expected<std::vector<MemberKey>, CoreError> Client::member_keys(BytesView group_id) {
  auto group = group_mut(group_id);
  if (!group) return std::unexpected(group.error());
  return core::member_keys(**group);
}

std::expected<Bytes, CoreError> Client::export_secret(BytesView group_id, std::string_view label, BytesView context,
                                                      std::uint32_t length) {
  if (auto checked = check_export_length(length); !checked) return std::unexpected(checked.error());
  auto group = group_mut(group_id);
  if (!group) return std::unexpected(group.error());
  auto secret = (*group)->export_secret(label, context, length);
  if (!secret) return std::unexpected(from_mls(secret.error()));
  return secret->copy_bytes();
}

std::expected<Bytes, CoreError> Client::export_pending_secret(BytesView group_id, std::string_view label,
                                                              BytesView context, std::uint32_t length) {
  if (auto checked = check_export_length(length); !checked) return std::unexpected(checked.error());
  auto group = group_mut(group_id);
  if (!group) return std::unexpected(group.error());
  if (!(*group)->has_pending_commit()) return no_pending_commit();
  auto secret = (*group)->export_pending_secret(label, context, length);
  if (!secret) return std::unexpected(from_mls(secret.error()));
  return secret->copy_bytes();
}

}  // namespace vesket::core
