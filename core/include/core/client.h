#pragma once
// The MLS client of one device: its identity, signer and credential, the MLS library's storage over the
// device database, the loaded group states (`groups`) and the change declarations of the commits it
// built (`pending_changes`), and the group operations the device commands are made of.
//
// Every operation that writes runs in one savepoint: inside the caller's transaction it joins it, outside
// one it is a transaction of its own. A failed operation leaves the database as it was and drops the
// loaded group states, which are read again on their next use. A rolled-back transaction of the device
// drops them too.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"
#include "core/core_error.h"
#include "core/device_identity.h"
#include "core/processed_message.h"
#include "core/signer.h"
#include "mls/crypto/ed25519.h"
#include "mls/crypto/random.h"
#include "mls/group/group.h"
#include "mls/messages/credential.h"
#include "mls/messages/key_package.h"
#include "mls/messages/mls_message.h"
#include "mls/storage/group_store.h"

namespace vesket::core {

namespace db {
class Connection;
}  // namespace db

// Seconds since 1970 (key-package lifetimes).
using Clock = std::function<std::uint64_t()>;
[[nodiscard]] Clock system_clock();

// Incoming MLS messages, welcomes and key packages longer than this are refused before decoding:
// decoding expands a message many times over in memory.
inline constexpr std::size_t kMaxMlsMessageSize = std::size_t{4} << 20;

// A group id is the UTF-8 bytes of a chat id; longer ones are refused ("a group id is at most 256 bytes"),
// as every commit, message and stored row of the group carries it again.
inline constexpr std::size_t kMaxGroupIdSize = 256;
[[nodiscard]] std::expected<void, CoreError> check_group_id_size(BytesView group_id);
// The same bound for a chat id ("a chat id is at most 256 bytes").
[[nodiscard]] std::expected<void, CoreError> check_chat_id_size(std::string_view chat_id);

// ---- Identities in credentials -------------------------------------------------------------------

// The identity bytes of a basic credential: the user id, then the device id, each an MLS
// variable-length vector of its UTF-8 bytes.
[[nodiscard]] std::expected<Bytes, CoreError> identity_bytes(const DeviceIdentity& identity);
// Reads them back from a credential ("Wrong credential type." for a non-basic one; decoder failure
// names; UTF-8 decoder texts; empty ids refused).
[[nodiscard]] std::expected<DeviceIdentity, CoreError> member_identity(const mls::messages::Credential& credential);

// ---- Groups, read only ---------------------------------------------------------------------------

struct MemberKey {
  DeviceIdentity device;
  Bytes signature_key;
  bool operator==(const MemberKey&) const = default;
};

// Members in leaf order; the first unreadable credential fails the whole list.
[[nodiscard]] std::expected<std::vector<DeviceIdentity>, CoreError> member_identities(const mls::group::Group& group);
[[nodiscard]] std::expected<std::vector<MemberKey>, CoreError> member_keys(const mls::group::Group& group);
// "{} is not in the group" when no member has the identity.
[[nodiscard]] std::expected<std::uint32_t, CoreError> member_leaf(const mls::group::Group& group,
                                                                  const DeviceIdentity& identity);
[[nodiscard]] std::expected<std::vector<std::uint32_t>, CoreError> leaf_indices(
    const mls::group::Group& group, std::span<const DeviceIdentity> identities);
// Refuses adding a device that stays in the group, or the same device twice: "a commit that adds {},
// which is already in the group". Members at `removed_leaves` do not count as present.
[[nodiscard]] std::expected<void, CoreError> check_new_members(const mls::group::Group& group,
                                                               std::span<const DeviceIdentity> added,
                                                               std::span<const std::uint32_t> removed_leaves);

// ---- MLS messages ----------------------------------------------------------------------------------

// One MLSMessage of any wire format from the whole input; failures are `Invalid` with the decoder's
// failure name. Inputs above kMaxMlsMessageSize are refused before decoding.
[[nodiscard]] std::expected<mls::messages::MLSMessage, CoreError> parse_mls_message(BytesView bytes);
// A key package as an MLSMessage, validated at time `now` ("expected a key package", the library's
// validation texts, "key package uses another ciphersuite").
[[nodiscard]] std::expected<mls::messages::KeyPackage, CoreError> parse_key_package(BytesView bytes,
                                                                                    std::uint64_t now);
// In order; the first failure fails the whole list.
[[nodiscard]] std::expected<std::vector<mls::messages::KeyPackage>, CoreError> parse_key_packages(
    std::span<const Bytes> packages, std::uint64_t now);
// Serialises an outgoing MLSMessage (`Mls` with the encoder's failure name).
[[nodiscard]] std::expected<Bytes, CoreError> message_bytes(const mls::messages::MLSMessage& message);

// ---- The client ------------------------------------------------------------------------------------

// A commit and, when devices were added, their welcome; both are serialised MLSMessages.
struct CommitMessages {
  Bytes commit;
  std::optional<Bytes> welcome;
};

// What the delivery server says about a group, held against a welcome when the device joins again.
struct ServerRoster {
  std::uint64_t epoch = 0;
  std::vector<DeviceIdentity> members;
};

struct ClientOptions {
  // The MLS library's random source; null means the operating system's.
  std::shared_ptr<mls::crypto::Random> random;
  // Null means the system clock.
  Clock clock;
};

class Client {
 public:
  using GroupMap = std::map<Bytes, mls::group::Group>;
  using ChangeMap = std::map<Bytes, Bytes>;

  // The client over an open, migrated device database (see `open_database`). It marks the device's
  // session running in the file until it is destroyed (see `send_atomically`).
  [[nodiscard]] static std::expected<Client, CoreError> make(DeviceIdentity identity, mls::crypto::SigningKey signer,
                                                             std::shared_ptr<db::Connection> connection,
                                                             ClientOptions options = {});
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client();

  [[nodiscard]] const DeviceIdentity& identity() const;
  [[nodiscard]] const SignatureKeyPair& signer() const;
  [[nodiscard]] const mls::crypto::SigningKey& signing_key() const;
  [[nodiscard]] const mls::messages::Credential& credential() const;
  [[nodiscard]] db::Connection& db() const;
  [[nodiscard]] mls::storage::GroupStore& store();
  [[nodiscard]] std::uint64_t now() const;
  // The damaged-database error once a failure on this device's file has been traced to damaged pages
  // (from then on nothing more is written to it), else none.
  [[nodiscard]] std::optional<CoreError> database_damage() const;

  // Ends the transaction in progress without keeping it; the loaded group states are dropped.
  void rollback();

  // The loaded group states and the change bytes of the last commit built per group.
  [[nodiscard]] GroupMap& groups();
  [[nodiscard]] ChangeMap& pending_changes();

  // The loaded group, else the stored one (then kept loaded); `UnknownGroup` when there is none.
  [[nodiscard]] std::expected<mls::group::Group*, CoreError> group_mut(BytesView group_id);
  // Inserts or replaces a loaded group.
  void cache_group(mls::group::Group group);

  // A new key package (an MLSMessage), stored with its private keys as one statement.
  [[nodiscard]] std::expected<Bytes, CoreError> key_package();

  // A one-member group ("group id must not be empty", "a group with this id already exists").
  [[nodiscard]] std::expected<void, CoreError> create_group(BytesView group_id);
  // Commits adding the key packages ("no key packages to add"); no change declaration.
  [[nodiscard]] std::expected<CommitMessages, CoreError> add_members(BytesView group_id,
                                                                     std::span<const Bytes> key_packages);
  // Commits removing the devices ("no devices to remove", "{} is not in the group").
  [[nodiscard]] std::expected<CommitMessages, CoreError> remove_members(BytesView group_id,
                                                                        std::span<const DeviceIdentity> devices);
  // The general commit: adds, removes and the change declaration as authenticated data; a self-update
  // when there is nothing to add or remove. The change bytes go into `pending_changes`.
  [[nodiscard]] std::expected<CommitMessages, CoreError> commit_change(BytesView group_id,
                                                                       std::span<const Bytes> key_packages,
                                                                       std::span<const DeviceIdentity> removed,
                                                                       BytesView change);
  // The part of `commit_change` after the arguments were read and checked.
  [[nodiscard]] std::expected<CommitMessages, CoreError> build_change_commit(
      BytesView group_id, std::vector<mls::messages::KeyPackage> key_packages,
      std::vector<std::uint32_t> removed_leaves, BytesView change);

  // Adopts the pending commit ("there is no pending commit"); the change is the one kept in
  // `pending_changes` (it stays there).
  [[nodiscard]] std::expected<ProcessedCommit, CoreError> merge_pending_commit(BytesView group_id);
  // Drops the pending commit, if any, and the group's `pending_changes` entry.
  [[nodiscard]] std::expected<void, CoreError> discard_pending_commit(BytesView group_id);

  // Joins from a welcome: a first join without a roster, a rejoin (replacing a state this device was
  // removed from) with one. Answers the group id.
  [[nodiscard]] std::expected<Bytes, CoreError> join_from_welcome(BytesView welcome,
                                                                  const std::optional<ServerRoster>& roster);

  // An application message of the current epoch.
  [[nodiscard]] std::expected<Bytes, CoreError> encrypt(BytesView group_id, BytesView plaintext);
  // Processes one incoming group message (application, proposal, commit, own message).
  [[nodiscard]] std::expected<ProcessedMessage, CoreError> process_message(BytesView message);

  [[nodiscard]] std::expected<std::uint64_t, CoreError> epoch(BytesView group_id);
  [[nodiscard]] std::expected<bool, CoreError> is_active(BytesView group_id);
  [[nodiscard]] std::expected<std::vector<DeviceIdentity>, CoreError> members(BytesView group_id);
  [[nodiscard]] std::expected<std::vector<MemberKey>, CoreError> member_keys(BytesView group_id);

  // MLS-Exporter over the current epoch, and over the epoch the pending commit creates ("exported
  // secrets are 1 to 64 bytes", "there is no pending commit"). The label is the caller's to check.
  [[nodiscard]] std::expected<Bytes, CoreError> export_secret(BytesView group_id, std::string_view label,
                                                              BytesView context, std::uint32_t length);
  [[nodiscard]] std::expected<Bytes, CoreError> export_pending_secret(BytesView group_id, std::string_view label,
                                                                      BytesView context, std::uint32_t length);

  // Runs `body` in one savepoint; on failure undoes its writes and drops the loaded groups.
  [[nodiscard]] std::expected<void, CoreError> atomically(const std::function<std::expected<void, CoreError>()>& body);
  // The same for a `body` that sends in `group` (an application message or a commit). After a stop
  // that was not clean, this session's first send in the group's epoch steps the device's own
  // ratchets past any generation a lost write may have taken back. The savepoint's commit is synced
  // to disk before the message can leave when `always_sync`, on such a step, and on every 32nd
  // send. Called outside a transaction, as the device commands do, so that the savepoint's
  // commit is the one synced.
  [[nodiscard]] std::expected<void, CoreError> send_atomically(
      mls::group::Group& group, bool always_sync, const std::function<std::expected<void, CoreError>()>& body);

 private:
  struct Parts;
  explicit Client(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

// The MLS library's failure as a core error: a failure of its storage is `Storage`, the rest `Mls`. Both
// keep the library's code as the error's sub-code.
[[nodiscard]] CoreError from_mls(const mls::Error& error);
// The MLS library's failure as `Mls` whatever its code (staging and encoding), with the sub-code.
[[nodiscard]] CoreError mls_failure(const mls::Error& error);
// The library's code in snake case: "ProposalsPending" becomes "proposals_pending".
[[nodiscard]] std::string mls_code_name(mls::Errc code);

// Checks another member's staged commit against the current group: no device added twice, and no leaf
// handed to another device or updated outside the group.
[[nodiscard]] std::expected<void, CoreError> check_commit(const mls::group::Group& group,
                                                          const mls::group::StagedCommit& commit,
                                                          bool sender_is_member, std::uint32_t sender_leaf);

// The devices a commit adds and removes, in proposal order.
struct CommitDevices {
  std::vector<DeviceIdentity> added;
  std::vector<DeviceIdentity> removed;
};
[[nodiscard]] std::expected<CommitDevices, CoreError> commit_devices(const mls::group::StagedCommit& commit);

}  // namespace vesket::core
