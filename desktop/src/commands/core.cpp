// The core_ command family's argument structs and answers: how each reads the page's arguments and makes
// its checks, and how each kind of result is written for the page.

#include "commands/core.h"

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "desktop/boundary_values.h"
#include "desktop/dispatcher.h"

namespace vesket::desktop::commands {
namespace {

using json = nlohmann::ordered_json;

// Reads one argument into `var`, or ends the reader with the argument failure.
#define CORE_ARG(var, expr)                            \
  auto var = (expr);                                   \
  if (!var) return std::unexpected(std::move(var.error()))

// The only label ExportArgs::check accepts; any other label is refused as invalid input before a
// device is touched.
constexpr std::string_view kExporterLabel = "vesket delivery token v1";

// Parses a JSON array of DeviceRef objects, each of which needs string members userId and
// deviceId. The first fault ends the parse with its reason; for example [{"userId":"a"}] fails
// with missing field `deviceId`. Members other than these two are ignored.
std::expected<std::vector<DeviceRefArg>, std::string> parse_device_refs(const nlohmann::json& value) {
  if (!value.is_array()) return std::unexpected(json_reason::invalid_type(value, "a sequence"));
  std::vector<DeviceRefArg> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    if (!item.is_object()) return std::unexpected(json_reason::invalid_type(item, "struct DeviceRef"));
    DeviceRefArg ref;
    // Pairs each key with the field it fills, so one loop body reads both, userId first and
    // deviceId second.
    for (auto [key, target] : {std::pair{"userId", &ref.user_id}, std::pair{"deviceId", &ref.device_id}}) {
      auto it = item.find(key);
      if (it == item.end()) return std::unexpected(std::string("missing field `") + key + "`");
      auto text = json_reason::as_string(*it);
      if (!text) return std::unexpected(text.error());
      *target = std::move(*text);
    }
    out.push_back(std::move(ref));
  }
  return out;
}

ArgResult<std::vector<DeviceRefArg>> device_refs(const Args& args, std::string_view key) {
  return args.value<std::vector<DeviceRefArg>>(key, parse_device_refs);
}

// Every DeviceRef as a member identity ("user and device ids must not be empty").
std::expected<std::vector<core::DeviceIdentity>, CommandError> identities(std::vector<DeviceRefArg> refs) {
  std::vector<core::DeviceIdentity> out;
  out.reserve(refs.size());
  for (auto& ref : refs) {
    // The device id goes through check_user_id as well. The first failure ends the whole
    // conversion, and the identities already built are dropped.
    for (std::string_view id : {std::string_view(ref.user_id), std::string_view(ref.device_id)}) {
      if (auto checked = check_user_id(id); !checked) return std::unexpected(CommandError(std::move(checked.error())));
    }
    // make can still refuse the pair after both checks; its error is wrapped as a CommandError.
    auto identity = core::DeviceIdentity::make(std::move(ref.user_id), std::move(ref.device_id));
    if (!identity) return std::unexpected(CommandError(identity.error()));
    out.push_back(std::move(*identity));
  }
  return out;
}

Checked group_id_fits(const core::Bytes& group_id) {
  // The core size error is moved into the Checked error; a group id that fits gives an empty
  // success.
  if (auto size = core::check_group_id_size(group_id); !size) return std::unexpected(std::move(size.error()));
  return {};
}

Checked chat_id_fits(const std::string& chat_id) {
  if (auto checked = check_chat_id(chat_id); !checked) return std::unexpected(std::move(checked.error()));
  return {};
}

// Turns `refs` into `out` (after the size check the caller made first).
Checked take_identities(std::vector<DeviceRefArg>& refs, std::vector<core::DeviceIdentity>& out) {
  // `refs` is moved from. `out` is assigned only when every ref converts, so on failure it keeps
  // its earlier contents, which is empty for a freshly read struct.
  auto list = identities(std::move(refs));
  if (!list) return std::unexpected(std::move(list.error()));
  out = std::move(*list);
  return {};
}

}  // namespace

ArgResult<std::shared_ptr<DeviceRegistry>> registry_of(const Context& context, const Args& args) {
  // A failed lookup is an ArgResult error, which read_call returns before "name" or any other key
  // is read.
  return context.state<DeviceRegistry>("devices", args.command());
}

// ---- Argument structs --------------------------------------------------------------------------------

ArgResult<NoArgs> NoArgs::read(const Args&) { return NoArgs{}; }

ArgResult<OpenDeviceArgs> OpenDeviceArgs::read(const Args& args) {
  // CORE_ARG returns at the first missing or mistyped key, so deviceId is not read when userId
  // fails.
  CORE_ARG(user_id, args.string("userId"));
  CORE_ARG(device_id, args.string("deviceId"));
  return OpenDeviceArgs{std::move(*user_id), std::move(*device_id)};
}

ArgResult<GroupArgs> GroupArgs::read(const Args& args) {
  CORE_ARG(group_id, args.bytes("groupId"));
  return GroupArgs{std::move(*group_id)};
}
Checked GroupArgs::check() { return group_id_fits(group_id); }

ArgResult<AddMembersArgs> AddMembersArgs::read(const Args& args) {
  CORE_ARG(group_id, args.bytes("groupId"));
  CORE_ARG(key_packages, args.bytes_list("keyPackages"));
  return AddMembersArgs{std::move(*group_id), std::move(*key_packages)};
}
Checked AddMembersArgs::check() { return group_id_fits(group_id); }

ArgResult<CommitChangeArgs> CommitChangeArgs::read(const Args& args) {
  CORE_ARG(group_id, args.bytes("groupId"));
  CORE_ARG(key_packages, args.bytes_list("keyPackages"));
  // "removed" is kept as raw refs here; the identity list stays empty until check converts it.
  CORE_ARG(removed_refs, device_refs(args, "removed"));
  CORE_ARG(change, args.bytes("change"));
  return CommitChangeArgs{std::move(*group_id), std::move(*key_packages), std::move(*removed_refs),
                          std::move(*change), {}};
}
Checked CommitChangeArgs::check() {
  // The group id is checked before the refs, so an oversized group id is the error reported even
  // if a removed ref is also bad.
  if (auto fits = group_id_fits(group_id); !fits) return fits;
  return take_identities(removed_refs, removed);
}

ArgResult<RemoveMembersArgs> RemoveMembersArgs::read(const Args& args) {
  CORE_ARG(group_id, args.bytes("groupId"));
  CORE_ARG(member_refs, device_refs(args, "members"));
  return RemoveMembersArgs{std::move(*group_id), std::move(*member_refs), {}};
}
Checked RemoveMembersArgs::check() {
  if (auto fits = group_id_fits(group_id); !fits) return fits;
  return take_identities(member_refs, members);
}

ArgResult<JoinArgs> JoinArgs::read(const Args& args) {
  CORE_ARG(welcome, args.bytes("welcome"));
  // The roster stays empty, because a first join from a welcome carries no server roster.
  return JoinArgs{std::move(*welcome), std::nullopt};
}

ArgResult<EncryptArgs> EncryptArgs::read(const Args& args) {
  CORE_ARG(group_id, args.bytes("groupId"));
  CORE_ARG(plaintext, args.bytes("plaintext"));
  return EncryptArgs{std::move(*group_id), std::move(*plaintext)};
}
Checked EncryptArgs::check() { return group_id_fits(group_id); }

ArgResult<ProcessArgs> ProcessArgs::read(const Args& args) {
  CORE_ARG(message, args.bytes("message"));
  return ProcessArgs{std::move(*message)};
}

ArgResult<ExportArgs> ExportArgs::read(const Args& args) {
  CORE_ARG(group_id, args.bytes("groupId"));
  CORE_ARG(label, args.string("label"));
  CORE_ARG(context, args.bytes("context"));
  CORE_ARG(length, args.u32("length"));
  return ExportArgs{std::move(*group_id), std::move(*label), std::move(*context), *length};
}
Checked ExportArgs::check() {
  if (auto fits = group_id_fits(group_id); !fits) return fits;
  // Exact comparison; "vesket delivery token v2", or the right label with a trailing space, is
  // refused.
  if (label != kExporterLabel) return std::unexpected(CommandError::invalid("this exporter label is not allowed"));
  return {};
}

ArgResult<ChatArgs> ChatArgs::read(const Args& args) {
  CORE_ARG(chat_id, args.string("chatId"));
  return ChatArgs{std::move(*chat_id)};
}
Checked ChatArgs::check() { return chat_id_fits(chat_id); }

ArgResult<JoinChatArgs> JoinChatArgs::read(const Args& args) {
  CORE_ARG(chat_id, args.string("chatId"));
  CORE_ARG(welcome, args.bytes("welcome"));
  CORE_ARG(through_seq, args.u64("throughSeq"));
  return JoinChatArgs{std::move(*chat_id), std::move(*welcome), *through_seq, std::nullopt};
}
Checked JoinChatArgs::check() { return chat_id_fits(chat_id); }

ArgResult<RejoinChatArgs> RejoinChatArgs::read(const Args& args) {
  // Reuses JoinChatArgs::read, so chatId, welcome and throughSeq are read and can fail before
  // epoch and members.
  CORE_ARG(join, JoinChatArgs::read(args));
  CORE_ARG(epoch, args.u64("epoch"));
  CORE_ARG(member_refs, device_refs(args, "members"));
  return RejoinChatArgs{std::move(*join), *epoch, std::move(*member_refs)};
}
Checked RejoinChatArgs::check() {
  // The chat id check runs first. The roster is built from `epoch` and the converted members, and
  // is set on `join` only when every member converts, so fields() then passes a join with a roster
  // present.
  if (auto fits = join.check(); !fits) return fits;
  core::ServerRoster roster{epoch, {}};
  if (auto taken = take_identities(member_refs, roster.members); !taken) return taken;
  join.roster = std::move(roster);
  return {};
}

ArgResult<ReceiveArgs> ReceiveArgs::read(const Args& args) {
  CORE_ARG(chat_id, args.string("chatId"));
  CORE_ARG(seq, args.u64("seq"));
  CORE_ARG(sent_at_ms, args.i64("sentAtMs"));
  CORE_ARG(message, args.bytes("message"));
  CORE_ARG(sealed, args.boolean("sealed"));
  return ReceiveArgs{std::move(*chat_id), *seq, *sent_at_ms, std::move(*message), *sealed};
}
Checked ReceiveArgs::check() { return chat_id_fits(chat_id); }

ArgResult<void> receive(const Context& context, const Args& args, const webshell::Responder& responder) {
  std::shared_ptr<DeviceRegistry> registry;
  auto read = read_call<ReceiveArgs>(context, args, registry);
  // There are two failure levels: !read is a failure to read the arguments, returned to the
  // caller; !*read is a failure of ReceiveArgs' checks, answered through the responder.
  if (!read || !*read) {
    // The receive before this call may have left its batch open for it: the batch ends here.
    if (registry) {
      // `registry` is set only when the "devices" lookup succeeded. "name" is read again here
      // because the failure may have come before or after it was read; a batch is ended only when
      // both exist.
      if (auto name = args.string("name")) registry->end_receive_batch(*name);
    }
    if (!read) return std::unexpected(std::move(read.error()));
    // A check failure is answered here, and the call returns success because the responder already
    // holds its answer.
    answer_outcome(responder, std::unexpected(std::move(read->error())));
    return {};
  }
  const std::string& name = (*read)->first;
  const ReceiveArgs& call = (*read)->second;
  // The dispatcher queues a device's calls by its name; without a runtime every call runs at once.
  const bool more_follow =
      context.runtime != nullptr && device_queues().next_tag(name) == find_command("core_receive");
  registry->receive(name, call.chat_id, call.seq, call.sent_at_ms, call.message, call.sealed, more_follow,
                    [responder](DeviceRegistry::ReceiveResult result) {
                      if (!result) return answer_outcome(responder, std::unexpected(std::move(result.error())));
                      answer_outcome(responder, answer_json(*result));
                    });
  return {};
}

ArgResult<CommitAcceptedArgs> CommitAcceptedArgs::read(const Args& args) {
  CORE_ARG(chat_id, args.string("chatId"));
  CORE_ARG(seq, args.u64("seq"));
  CORE_ARG(sent_at_ms, args.i64("sentAtMs"));
  return CommitAcceptedArgs{std::move(*chat_id), *seq, *sent_at_ms};
}
Checked CommitAcceptedArgs::check() { return chat_id_fits(chat_id); }

ArgResult<RecordSentArgs> RecordSentArgs::read(const Args& args) {
  CORE_ARG(chat_id, args.string("chatId"));
  CORE_ARG(seq, args.u64("seq"));
  CORE_ARG(sent_at_ms, args.i64("sentAtMs"));
  CORE_ARG(body, args.bytes("body"));
  return RecordSentArgs{std::move(*chat_id), *seq, *sent_at_ms, std::move(*body)};
}
Checked RecordSentArgs::check() { return chat_id_fits(chat_id); }

ArgResult<RecordArgs> RecordArgs::read(const Args& args) {
  CORE_ARG(chat_id, args.string("chatId"));
  CORE_ARG(seq, args.u64("seq"));
  CORE_ARG(kind, args.string("kind"));
  // The sender ids may be absent; check skips an absent one and the entry keeps it empty.
  CORE_ARG(sender_user_id, args.optional_string("senderUserId"));
  CORE_ARG(sender_device_id, args.optional_string("senderDeviceId"));
  CORE_ARG(sent_at_ms, args.i64("sentAtMs"));
  CORE_ARG(body, args.bytes("body"));
  RecordArgs out;
  out.entry.chat_id = std::move(*chat_id);
  out.entry.seq = *seq;
  out.entry.sender_user_id = std::move(*sender_user_id);
  out.entry.sender_device_id = std::move(*sender_device_id);
  out.entry.sent_at_ms = *sent_at_ms;
  out.entry.body = std::move(*body);
  out.kind = std::move(*kind);
  return out;
}
Checked RecordArgs::check() {
  // Checks run in this order: chat id, each present sender id, then the kind text. `entry.kind` is
  // set only after all of them pass.
  if (auto fits = chat_id_fits(entry.chat_id); !fits) return fits;
  for (const auto* sender : {&entry.sender_user_id, &entry.sender_device_id}) {
    if (!*sender) continue;
    if (auto checked = check_user_id(**sender); !checked) return std::unexpected(std::move(checked.error()));
  }
  auto parsed = core::parse_entry_kind(kind);
  if (!parsed) return std::unexpected(CommandError(std::move(parsed.error())));
  entry.kind = *parsed;
  return {};
}

ArgResult<HistoryArgs> HistoryArgs::read(const Args& args) {
  CORE_ARG(chat_id, args.string("chatId"));
  // "beforeSeq" may be absent, which the history read takes as no upper bound.
  CORE_ARG(before_seq, args.optional_u64("beforeSeq"));
  CORE_ARG(limit, args.u32("limit"));
  return HistoryArgs{std::move(*chat_id), *before_seq, *limit};
}
Checked HistoryArgs::check() { return chat_id_fits(chat_id); }

#undef CORE_ARG

// ---- Answers ----------------------------------------------------------------------------------------

json answer_json(const core::Bytes& bytes) { return json(encode_base64url(bytes)); }
json answer_json(std::uint64_t number) { return json(number); }
json answer_json(bool flag) { return json(flag); }

// A DeviceRef object with userId before deviceId, the same shape parse_device_refs reads.
json answer_json(const core::DeviceIdentity& identity) {
  json object = json::object();
  object["userId"] = identity.user_id();
  object["deviceId"] = identity.device_id();
  return object;
}

// An empty list answers [] and not null.
json answer_json(const std::vector<core::DeviceIdentity>& identities) {
  json out = json::array();
  for (const auto& identity : identities) out.push_back(answer_json(identity));
  return out;
}

// Each key becomes {"device": DeviceRef, "signatureKey": base64url text}.
json answer_json(const std::vector<core::MemberKey>& keys) {
  json out = json::array();
  for (const auto& key : keys) {
    json item = json::object();
    item["device"] = answer_json(key.device);
    item["signatureKey"] = encode_base64url(key.signature_key);
    out.push_back(std::move(item));
  }
  return out;
}

json answer_json(const core::CommitMessages& messages) {
  json out = json::object();
  out["commit"] = encode_base64url(messages.commit);
  // "welcome" is always present: null when the commit messages carry no welcome.
  out["welcome"] = messages.welcome ? json(encode_base64url(*messages.welcome)) : json(nullptr);
  return out;
}

json answer_json(const core::ProcessedMessage& processed) {
  json out = json::object();
  // The "kind" member tags the alternative: application, commit, removed or proposal. Any other
  // alternative is written as "own", with no sender.
  std::visit(
      [&out](const auto& variant) {
        using T = std::decay_t<decltype(variant)>;
        // if constexpr compiles each branch only for its own alternative, so each branch can read
        // that alternative's members.
        if constexpr (std::is_same_v<T, core::ProcessedApplication>) {
          out["kind"] = "application";
          out["sender"] = answer_json(variant.sender);
          out["senderSignatureKey"] = encode_base64url(variant.sender_signature_key);
          out["plaintext"] = encode_base64url(variant.plaintext);
        } else if constexpr (std::is_same_v<T, core::ProcessedCommit>) {
          out["kind"] = "commit";
          out["sender"] = answer_json(variant.sender);
          out["epoch"] = variant.epoch;
          out["added"] = answer_json(variant.added);
          out["removed"] = answer_json(variant.removed);
        } else if constexpr (std::is_same_v<T, core::ProcessedRemoved>) {
          out["kind"] = "removed";
          out["sender"] = answer_json(variant.sender);
        } else if constexpr (std::is_same_v<T, core::ProcessedProposal>) {
          out["kind"] = "proposal";
          out["sender"] = answer_json(variant.sender);
        } else {
          out["kind"] = "own";
        }
      },
      processed);
  return out;
}

json answer_json(const core::HistoryEntry& entry) {
  json out = json::object();
  out["chatId"] = entry.chat_id;
  out["seq"] = entry.seq;
  out["kind"] = core::entry_kind_text(entry.kind);
  // Every member is always written, with absent optionals as null, so the page sees a fixed set of
  // keys.
  out["senderUserId"] = entry.sender_user_id ? json(*entry.sender_user_id) : json(nullptr);
  out["senderDeviceId"] = entry.sender_device_id ? json(*entry.sender_device_id) : json(nullptr);
  out["sentAtMs"] = entry.sent_at_ms;
  out["body"] = encode_base64url(entry.body);
  out["senderSignatureKey"] =
      entry.sender_signature_key ? json(encode_base64url(*entry.sender_signature_key)) : json(nullptr);
  out["sealed"] = entry.sealed;
  return out;
}

json answer_json(const std::optional<core::HistoryEntry>& entry) {
  // An absent entry answers null instead of an object.
  return entry ? answer_json(*entry) : json(nullptr);
}

json answer_json(const std::vector<core::HistoryEntry>& entries) {
  json out = json::array();
  for (const auto& entry : entries) out.push_back(answer_json(entry));
  return out;
}

// ---- Work that is not one client or registry member --------------------------------------------------

std::expected<core::Bytes, CommandError> signature_key(core::Client& client) {
  // Copies the signer's public key into owned Bytes; this work has no failure path.
  const auto& public_key = client.signer().public_key();
  return core::Bytes(public_key.begin(), public_key.end());
}

std::expected<std::uint64_t, core::CoreError> merge_pending_commit(core::Client& client, core::BytesView group_id) {
  // Only the epoch the merge reached is answered; the rest of the merge result is dropped.
  auto merged = client.merge_pending_commit(group_id);
  if (!merged) return std::unexpected(std::move(merged.error()));
  return merged->epoch;
}

std::expected<void, CommandError> close_device(DeviceRegistry& registry, std::string_view name) {
  // Whatever close_device does with the name, the command reports success.
  registry.close_device(name);
  return {};
}

}  // namespace vesket::desktop::commands
