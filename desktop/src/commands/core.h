#pragma once
// The core_ command family: the 28 commands over the open MLS devices of the `DeviceRegistry`. They run
// on the serial queue of their device (`device_queues`), not on the shared task runtime.
//
// Every body is written once, as a template over an argument struct and the work it calls. Both look up
// the "devices" state, read "name" and then A, and make A's checks; then
//   `device_call<A, Work>`   calls Work(client, A's fields...) on the open device under the device's lock
//                            (`with_device`);
//   `registry_call<A, Work>` calls Work(registry, name, A's fields...).
// An argument struct reads its keys in the order the page's contract declares them (`read`), makes the
// checks that need no device in their fixed order (`check`, which may turn read values into the ones
// the work takes), and hands its fields to the work (`fields`). The work's value becomes the answer
// through the `answer_json` overload of its type, after the device's lock is released. The dispatcher's
// table names one instantiation per command.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/chat.h"
#include "core/client.h"
#include "core/history.h"
#include "desktop/device_registry.h"
#include "desktop/command.h"

namespace vesket::desktop::commands {

using Checked = std::expected<void, CommandError>;

// ---- Argument structs --------------------------------------------------------------------------------

// A DeviceRef as the page sends it: both members strings (checked for emptiness by `check`).
struct DeviceRefArg {
  std::string user_id;
  std::string device_id;
};

// No arguments after "name".
struct NoArgs {
  static ArgResult<NoArgs> read(const Args& args);
  Checked check() { return {}; }
  auto fields() const { return std::tuple<>(); }
};

struct OpenDeviceArgs {
  std::string user_id;
  std::string device_id;
  static ArgResult<OpenDeviceArgs> read(const Args& args);
  Checked check() { return {}; }
  auto fields() const { return std::tie(user_id, device_id); }
};

// "groupId" alone.
struct GroupArgs {
  core::Bytes group_id;
  static ArgResult<GroupArgs> read(const Args& args);
  Checked check();
  auto fields() const { return std::tie(group_id); }
};

struct AddMembersArgs {
  core::Bytes group_id;
  std::vector<core::Bytes> key_packages;
  static ArgResult<AddMembersArgs> read(const Args& args);
  Checked check();
  auto fields() const { return std::tie(group_id, key_packages); }
};

struct CommitChangeArgs {
  core::Bytes group_id;
  std::vector<core::Bytes> key_packages;
  std::vector<DeviceRefArg> removed_refs;
  core::Bytes change;
  std::vector<core::DeviceIdentity> removed;  // from `removed_refs`, by `check`
  static ArgResult<CommitChangeArgs> read(const Args& args);
  Checked check();
  auto fields() const { return std::tie(group_id, key_packages, removed, change); }
};

struct RemoveMembersArgs {
  core::Bytes group_id;
  std::vector<DeviceRefArg> member_refs;
  std::vector<core::DeviceIdentity> members;  // from `member_refs`, by `check`
  static ArgResult<RemoveMembersArgs> read(const Args& args);
  Checked check();
  auto fields() const { return std::tie(group_id, members); }
};

// A first join from a welcome: no roster.
struct JoinArgs {
  core::Bytes welcome;
  std::optional<core::ServerRoster> roster;
  static ArgResult<JoinArgs> read(const Args& args);
  Checked check() { return {}; }
  auto fields() const { return std::tie(welcome, roster); }
};

struct EncryptArgs {
  core::Bytes group_id;
  core::Bytes plaintext;
  static ArgResult<EncryptArgs> read(const Args& args);
  Checked check();
  auto fields() const { return std::tie(group_id, plaintext); }
};

struct ProcessArgs {
  core::Bytes message;
  static ArgResult<ProcessArgs> read(const Args& args);
  Checked check() { return {}; }
  auto fields() const { return std::tie(message); }
};

// The current or the pending epoch's exporter; only the delivery-token label is allowed.
struct ExportArgs {
  core::Bytes group_id;
  std::string label;
  core::Bytes context;
  std::uint32_t length = 0;
  static ArgResult<ExportArgs> read(const Args& args);
  Checked check();
  auto fields() const { return std::tie(group_id, label, context, length); }
};

// "chatId" alone.
struct ChatArgs {
  std::string chat_id;
  static ArgResult<ChatArgs> read(const Args& args);
  Checked check();
  auto fields() const { return std::tie(chat_id); }
};

// A join (roster absent) or a rejoin (roster present) of a chat's group.
struct JoinChatArgs {
  std::string chat_id;
  core::Bytes welcome;
  std::uint64_t through_seq = 0;
  std::optional<core::ServerRoster> roster;
  static ArgResult<JoinChatArgs> read(const Args& args);
  Checked check();
  auto fields() const { return std::tie(chat_id, welcome, through_seq, roster); }
};

struct RejoinChatArgs {
  JoinChatArgs join;
  std::uint64_t epoch = 0;
  std::vector<DeviceRefArg> member_refs;
  static ArgResult<RejoinChatArgs> read(const Args& args);
  Checked check();  // also sets `join.roster`
  auto fields() const { return join.fields(); }
};

struct ReceiveArgs {
  std::string chat_id;
  std::uint64_t seq = 0;
  std::int64_t sent_at_ms = 0;
  core::Bytes message;
  bool sealed = false;
  static ArgResult<ReceiveArgs> read(const Args& args);
  Checked check();
  auto fields() const { return std::tie(chat_id, seq, sent_at_ms, message, sealed); }
};

struct CommitAcceptedArgs {
  std::string chat_id;
  std::uint64_t seq = 0;
  std::int64_t sent_at_ms = 0;
  static ArgResult<CommitAcceptedArgs> read(const Args& args);
  Checked check();
  auto fields() const { return std::tie(chat_id, seq, sent_at_ms); }
};

struct RecordSentArgs {
  std::string chat_id;
  std::uint64_t seq = 0;
  std::int64_t sent_at_ms = 0;
  core::Bytes body;
  static ArgResult<RecordSentArgs> read(const Args& args);
  Checked check();
  auto fields() const { return std::tie(chat_id, seq, sent_at_ms, body); }
};

// An entry the page decides; `kind` is read as text and parsed by `check`.
struct RecordArgs {
  core::HistoryEntry entry;
  std::string kind;
  static ArgResult<RecordArgs> read(const Args& args);
  Checked check();
  auto fields() const { return std::tie(entry); }
};

struct HistoryArgs {
  std::string chat_id;
  std::optional<std::uint64_t> before_seq;  // absent: no upper bound, the newest entry is read
  std::uint32_t limit = 0;
  static ArgResult<HistoryArgs> read(const Args& args);
  Checked check();
  auto fields() const { return std::tie(chat_id, before_seq, limit); }
};

// ---- Answers ----------------------------------------------------------------------------------------

// Bytes are base64url text; identities are DeviceRef objects ({"userId", "deviceId"}); a history entry
// is chatId, seq, kind, senderUserId, senderDeviceId, sentAtMs, body, senderSignatureKey, sealed, in this
// order.
nlohmann::ordered_json answer_json(const core::Bytes& bytes);
nlohmann::ordered_json answer_json(std::uint64_t number);
nlohmann::ordered_json answer_json(bool flag);
nlohmann::ordered_json answer_json(const core::DeviceIdentity& identity);
nlohmann::ordered_json answer_json(const std::vector<core::DeviceIdentity>& identities);
nlohmann::ordered_json answer_json(const std::vector<core::MemberKey>& keys);
nlohmann::ordered_json answer_json(const core::CommitMessages& messages);
nlohmann::ordered_json answer_json(const core::ProcessedMessage& processed);
nlohmann::ordered_json answer_json(const core::HistoryEntry& entry);
nlohmann::ordered_json answer_json(const std::optional<core::HistoryEntry>& entry);
nlohmann::ordered_json answer_json(const std::vector<core::HistoryEntry>& entries);

// A work's result as the command's outcome: its error, or its value's answer (null for no value).
template <class T>
Outcome answer(std::expected<T, CommandError> result) {
  if (!result) return Outcome(std::unexpected(std::move(result.error())));
  if constexpr (std::is_void_v<T>) {
    return Outcome(nlohmann::ordered_json(nullptr));
  } else {
    return Outcome(answer_json(*result));
  }
}

// ---- Work that is not one client or registry member --------------------------------------------------

[[nodiscard]] std::expected<core::Bytes, CommandError> signature_key(core::Client& client);
// The epoch the merged commit entered.
[[nodiscard]] std::expected<std::uint64_t, core::CoreError> merge_pending_commit(core::Client& client,
                                                                                 core::BytesView group_id);
// core_receive: the device's queued receives are stored in batches, one commit each
// (`DeviceRegistry::receive`); each answers once its message is durable.
[[nodiscard]] ArgResult<void> receive(const Context& context, const Args& args, const webshell::Responder& responder);
// Closing accepts any name and never fails.
[[nodiscard]] std::expected<void, CommandError> close_device(DeviceRegistry& registry, std::string_view name);

// ---- The two body templates ----------------------------------------------------------------------------

[[nodiscard]] ArgResult<std::shared_ptr<DeviceRegistry>> registry_of(const Context& context, const Args& args);

// Reads the registry, "name" and A in that order, then makes A's checks.
// A call read: its device name and arguments, or the failure of A's checks.
template <class A>
using ReadCall = std::expected<std::pair<std::string, A>, CommandError>;

template <class A>
ArgResult<ReadCall<A>> read_call(const Context& context, const Args& args, std::shared_ptr<DeviceRegistry>& registry) {
  auto found = registry_of(context, args);
  if (!found) return std::unexpected(std::move(found.error()));
  registry = std::move(*found);
  auto name = args.string("name");
  if (!name) return std::unexpected(std::move(name.error()));
  auto call = A::read(args);
  if (!call) return std::unexpected(std::move(call.error()));
  if (auto checked = call->check(); !checked) return ReadCall<A>(std::unexpected(std::move(checked.error())));
  return ReadCall<A>(std::in_place, std::move(*name), std::move(*call));
}

template <class A, auto Work>
ArgResult<Outcome> device_call(const Context& context, const Args& args) {
  std::shared_ptr<DeviceRegistry> registry;
  auto read = read_call<A>(context, args, registry);
  if (!read) return std::unexpected(std::move(read.error()));
  if (!*read) return Outcome(std::unexpected(std::move(read->error())));
  const std::string& name = (*read)->first;
  const A& call = (*read)->second;
  return answer(registry->with_device(name, [&call](core::Client& client) {
    return std::apply([&client](const auto&... fields) { return std::invoke(Work, client, fields...); }, call.fields());
  }));
}

template <class A, auto Work>
ArgResult<Outcome> registry_call(const Context& context, const Args& args) {
  std::shared_ptr<DeviceRegistry> registry;
  auto read = read_call<A>(context, args, registry);
  if (!read) return std::unexpected(std::move(read.error()));
  if (!*read) return Outcome(std::unexpected(std::move(read->error())));
  const std::string& name = (*read)->first;
  const A& call = (*read)->second;
  return answer(std::apply(
      [&](const auto&... fields) { return std::invoke(Work, *registry, std::string_view(name), fields...); },
      call.fields()));
}

}  // namespace vesket::desktop::commands
