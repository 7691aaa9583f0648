// The core_ command family: the open MLS devices of the `DeviceRegistry`. Each body reads its arguments
// in order, makes the checks that need no device, then does its device work under the device's lock
// (`with_device`) and writes the JSON answer after that lock is released.

#include "commands/core.h"

#include <string>
#include <utility>
#include <vector>

#include "core/chat.h"
#include "core/client.h"
#include "core/history.h"
#include "desktop/device_registry.h"

namespace vesket::desktop::commands {
namespace {

using json = nlohmann::ordered_json;

// Reads one argument into `var`, or ends the body with the argument failure.
#define CORE_ARG(var, expr)                            \
  auto var = (expr);                                   \
  if (!var) return std::unexpected(std::move(var.error()))

constexpr std::string_view kExporterLabel = "vesket delivery token v1";

ArgResult<std::shared_ptr<DeviceRegistry>> registry_of(const Context& context, const Args& args) {
  return context.state<DeviceRegistry>("devices", args.command());
}

Outcome failed(CommandError error) { return Outcome(std::unexpected(std::move(error))); }

json bytes_json(core::BytesView bytes) { return json(encode_base64url(bytes)); }

// A DeviceRef as the page sends it: both members strings (checked for emptiness later, by the body).
struct DeviceRefArg {
  std::string user_id;
  std::string device_id;
};

std::expected<std::vector<DeviceRefArg>, std::string> parse_device_refs(const nlohmann::json& value) {
  if (!value.is_array()) return std::unexpected(json_reason::invalid_type(value, "a sequence"));
  std::vector<DeviceRefArg> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    if (!item.is_object()) return std::unexpected(json_reason::invalid_type(item, "struct DeviceRef"));
    DeviceRefArg ref;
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
    auto identity = core::DeviceIdentity::make(std::move(ref.user_id), std::move(ref.device_id));
    if (!identity) return std::unexpected(CommandError(identity.error()));
    out.push_back(std::move(*identity));
  }
  return out;
}

json commit_messages_json(const core::CommitMessages& messages) {
  json out = json::object();
  out["commit"] = encode_base64url(messages.commit);
  out["welcome"] = messages.welcome ? json(encode_base64url(*messages.welcome)) : json(nullptr);
  return out;
}

json identities_array(const std::vector<core::DeviceIdentity>& list) {
  json out = json::array();
  for (const auto& identity : list) out.push_back(core::device_ref_json(identity));
  return out;
}

json processed_json(const core::ProcessedMessage& processed) {
  json out = json::object();
  std::visit(
      [&out](const auto& variant) {
        using T = std::decay_t<decltype(variant)>;
        if constexpr (std::is_same_v<T, core::ProcessedApplication>) {
          out["kind"] = "application";
          out["sender"] = core::device_ref_json(variant.sender);
          out["senderSignatureKey"] = encode_base64url(variant.sender_signature_key);
          out["plaintext"] = encode_base64url(variant.plaintext);
        } else if constexpr (std::is_same_v<T, core::ProcessedCommit>) {
          out["kind"] = "commit";
          out["sender"] = core::device_ref_json(variant.sender);
          out["epoch"] = variant.epoch;
          out["added"] = identities_array(variant.added);
          out["removed"] = identities_array(variant.removed);
        } else if constexpr (std::is_same_v<T, core::ProcessedRemoved>) {
          out["kind"] = "removed";
          out["sender"] = core::device_ref_json(variant.sender);
        } else if constexpr (std::is_same_v<T, core::ProcessedProposal>) {
          out["kind"] = "proposal";
          out["sender"] = core::device_ref_json(variant.sender);
        } else {
          out["kind"] = "own";
        }
      },
      processed);
  return out;
}

template <class T, class ToJson>
Outcome answer(std::expected<T, CommandError> result, ToJson&& to_json) {
  if (!result) return failed(std::move(result.error()));
  return Outcome(to_json(*result));
}

Outcome answer_null(std::expected<void, CommandError> result) {
  if (!result) return failed(std::move(result.error()));
  return Outcome(json(nullptr));
}

}  // namespace

// ---- Devices -----------------------------------------------------------------------------------------

ArgResult<Outcome> core_open_device(const Context& context, const Args& args) {
  CORE_ARG(registry, registry_of(context, args));
  CORE_ARG(name, args.string("name"));
  CORE_ARG(user_id, args.string("userId"));
  CORE_ARG(device_id, args.string("deviceId"));
  return answer((*registry)->open_device(*name, *user_id, *device_id),
                [](const core::DeviceIdentity& identity) { return core::device_ref_json(identity); });
}

ArgResult<Outcome> core_close_device(const Context& context, const Args& args) {
  CORE_ARG(registry, registry_of(context, args));
  CORE_ARG(name, args.string("name"));
  (*registry)->close_device(*name);
  return Outcome(json(nullptr));
}

ArgResult<Outcome> core_delete_device(const Context& context, const Args& args) {
  CORE_ARG(registry, registry_of(context, args));
  CORE_ARG(name, args.string("name"));
  return answer_null((*registry)->delete_device(*name));
}

ArgResult<Outcome> core_key_package(const Context& context, const Args& args) {
  CORE_ARG(registry, registry_of(context, args));
  CORE_ARG(name, args.string("name"));
  return answer((*registry)->with_device(*name, [](core::Client& client) { return client.key_package(); }),
                bytes_json);
}

ArgResult<Outcome> core_signature_key(const Context& context, const Args& args) {
  CORE_ARG(registry, registry_of(context, args));
  CORE_ARG(name, args.string("name"));
  auto key = (*registry)->with_device(*name, [](core::Client& client) -> std::expected<core::Bytes, CommandError> {
    const auto& public_key = client.signer().public_key();
    return core::Bytes(public_key.begin(), public_key.end());
  });
  return answer(std::move(key), bytes_json);
}

// ---- Groups and commits --------------------------------------------------------------------------------

ArgResult<Outcome> core_create_group(const Context& context, const Args& args) {
  CORE_ARG(registry, registry_of(context, args));
  CORE_ARG(name, args.string("name"));
  CORE_ARG(group_id, args.bytes("groupId"));
  if (auto size = core::check_group_id_size(*group_id); !size) return failed(std::move(size.error()));
  return answer_null((*registry)->with_device(*name, [&](core::Client& client) { return client.create_group(*group_id); }));
}

ArgResult<Outcome> core_add_members(const Context& context, const Args& args) {
  CORE_ARG(registry, registry_of(context, args));
  CORE_ARG(name, args.string("name"));
  CORE_ARG(group_id, args.bytes("groupId"));
  CORE_ARG(key_packages, args.bytes_list("keyPackages"));
  if (auto size = core::check_group_id_size(*group_id); !size) return failed(std::move(size.error()));
  return answer((*registry)->with_device(
                    *name, [&](core::Client& client) { return client.add_members(*group_id, *key_packages); }),
                commit_messages_json);
}

ArgResult<Outcome> core_commit_change(const Context& context, const Args& args) {
  CORE_ARG(registry, registry_of(context, args));
  CORE_ARG(name, args.string("name"));
  CORE_ARG(group_id, args.bytes("groupId"));
  CORE_ARG(key_packages, args.bytes_list("keyPackages"));
  CORE_ARG(removed_refs, device_refs(args, "removed"));
  CORE_ARG(change, args.bytes("change"));
  if (auto size = core::check_group_id_size(*group_id); !size) return failed(std::move(size.error()));
  auto removed = identities(std::move(*removed_refs));
  if (!removed) return failed(std::move(removed.error()));
  return answer((*registry)->with_device(*name,
                                         [&](core::Client& client) {
                                           return client.commit_change(*group_id, *key_packages, *removed, *change);
                                         }),
                commit_messages_json);
}

ArgResult<Outcome> core_remove_members(const Context& context, const Args& args) {
  CORE_ARG(registry, registry_of(context, args));
  CORE_ARG(name, args.string("name"));
  CORE_ARG(group_id, args.bytes("groupId"));
  CORE_ARG(member_refs, device_refs(args, "members"));
  if (auto size = core::check_group_id_size(*group_id); !size) return failed(std::move(size.error()));
  auto members = identities(std::move(*member_refs));
  if (!members) return failed(std::move(members.error()));
  return answer((*registry)->with_device(
                    *name, [&](core::Client& client) { return client.remove_members(*group_id, *members); }),
                commit_messages_json);
}

ArgResult<Outcome> core_merge_pending_commit(const Context& context, const Args& args) {
  CORE_ARG(registry, registry_of(context, args));
  CORE_ARG(name, args.string("name"));
  CORE_ARG(group_id, args.bytes("groupId"));
  if (auto size = core::check_group_id_size(*group_id); !size) return failed(std::move(size.error()));
  auto epoch = (*registry)->with_device(
      *name, [&](core::Client& client) -> std::expected<std::uint64_t, core::CoreError> {
        auto merged = client.merge_pending_commit(*group_id);
        if (!merged) return std::unexpected(std::move(merged.error()));
        return merged->epoch;
      });
  return answer(std::move(epoch), [](std::uint64_t value) { return json(value); });
}

ArgResult<Outcome> core_discard_pending_commit(const Context& context, const Args& args) {
  CORE_ARG(registry, registry_of(context, args));
  CORE_ARG(name, args.string("name"));
  CORE_ARG(group_id, args.bytes("groupId"));
  if (auto size = core::check_group_id_size(*group_id); !size) return failed(std::move(size.error()));
  return answer_null(
      (*registry)->with_device(*name, [&](core::Client& client) { return client.discard_pending_commit(*group_id); }));
}

ArgResult<Outcome> core_join(const Context& context, const Args& args) {
  CORE_ARG(registry, registry_of(context, args));
  CORE_ARG(name, args.string("name"));
  CORE_ARG(welcome, args.bytes("welcome"));
  return answer((*registry)->with_device(
                    *name, [&](core::Client& client) { return client.join_from_welcome(*welcome, std::nullopt); }),
                bytes_json);
}

ArgResult<Outcome> core_encrypt(const Context& context, const Args& args) {
  CORE_ARG(registry, registry_of(context, args));
  CORE_ARG(name, args.string("name"));
  CORE_ARG(group_id, args.bytes("groupId"));
  CORE_ARG(plaintext, args.bytes("plaintext"));
  if (auto size = core::check_group_id_size(*group_id); !size) return failed(std::move(size.error()));
  return answer((*registry)->with_device(
                    *name, [&](core::Client& client) { return client.encrypt(*group_id, *plaintext); }),
                bytes_json);
}

ArgResult<Outcome> core_process(const Context& context, const Args& args) {
  CORE_ARG(registry, registry_of(context, args));
  CORE_ARG(name, args.string("name"));
  CORE_ARG(message, args.bytes("message"));
  return answer((*registry)->with_device(*name, [&](core::Client& client) { return client.process_message(*message); }),
                processed_json);
}

ArgResult<Outcome> core_epoch(const Context& context, const Args& args) {
  CORE_ARG(registry, registry_of(context, args));
  CORE_ARG(name, args.string("name"));
  CORE_ARG(group_id, args.bytes("groupId"));
  if (auto size = core::check_group_id_size(*group_id); !size) return failed(std::move(size.error()));
  return answer((*registry)->with_device(*name, [&](core::Client& client) { return client.epoch(*group_id); }),
                [](std::uint64_t value) { return json(value); });
}

ArgResult<Outcome> core_member_keys(const Context& context, const Args& args) {
  CORE_ARG(registry, registry_of(context, args));
  CORE_ARG(name, args.string("name"));
  CORE_ARG(group_id, args.bytes("groupId"));
  if (auto size = core::check_group_id_size(*group_id); !size) return failed(std::move(size.error()));
  return answer((*registry)->with_device(*name, [&](core::Client& client) { return client.member_keys(*group_id); }),
                [](const std::vector<core::MemberKey>& keys) {
                  json out = json::array();
                  for (const auto& key : keys) {
                    json item = json::object();
                    item["device"] = core::device_ref_json(key.device);
                    item["signatureKey"] = encode_base64url(key.signature_key);
                    out.push_back(std::move(item));
                  }
                  return out;
                });
}

ArgResult<Outcome> core_members(const Context& context, const Args& args) {
  CORE_ARG(registry, registry_of(context, args));
  CORE_ARG(name, args.string("name"));
  CORE_ARG(group_id, args.bytes("groupId"));
  if (auto size = core::check_group_id_size(*group_id); !size) return failed(std::move(size.error()));
  return answer((*registry)->with_device(*name, [&](core::Client& client) { return client.members(*group_id); }),
                identities_array);
}

namespace {

// core_export_secret and core_export_pending_secret.
ArgResult<Outcome> export_command(const Context& context, const Args& args, bool pending) {
  CORE_ARG(registry, registry_of(context, args));
  CORE_ARG(name, args.string("name"));
  CORE_ARG(group_id, args.bytes("groupId"));
  CORE_ARG(label, args.string("label"));
  CORE_ARG(exporter_context, args.bytes("context"));
  CORE_ARG(length, args.u32("length"));
  if (auto size = core::check_group_id_size(*group_id); !size) return failed(std::move(size.error()));
  if (*label != kExporterLabel) return failed(CommandError::invalid("this exporter label is not allowed"));
  return answer((*registry)->with_device(*name,
                                         [&](core::Client& client) {
                                           return pending ? client.export_pending_secret(*group_id, *label,
                                                                                         *exporter_context, *length)
                                                          : client.export_secret(*group_id, *label,
                                                                                 *exporter_context, *length);
                                         }),
                bytes_json);
}

}  // namespace

ArgResult<Outcome> core_export_secret(const Context& context, const Args& args) {
  return export_command(context, args, false);
}

ArgResult<Outcome> core_export_pending_secret(const Context& context, const Args& args) {
  return export_command(context, args, true);
}

ArgResult<Outcome> core_is_active(const Context& context, const Args& args) {
  CORE_ARG(registry, registry_of(context, args));
  CORE_ARG(name, args.string("name"));
  CORE_ARG(group_id, args.bytes("groupId"));
  if (auto size = core::check_group_id_size(*group_id); !size) return failed(std::move(size.error()));
  return answer((*registry)->with_device(*name, [&](core::Client& client) { return client.is_active(*group_id); }),
                [](bool active) { return json(active); });
}

// ---- Chat history ----------------------------------------------------------------------------------

namespace {
json entry_json(const core::HistoryEntry& entry) { return core::to_json(entry); }
}  // namespace

ArgResult<Outcome> core_join_chat(const Context& context, const Args& args) {
  CORE_ARG(registry, registry_of(context, args));
  CORE_ARG(name, args.string("name"));
  CORE_ARG(chat_id, args.string("chatId"));
  CORE_ARG(welcome, args.bytes("welcome"));
  CORE_ARG(through_seq, args.u64("throughSeq"));
  if (auto size = core::check_chat_id_size(*chat_id); !size) return failed(std::move(size.error()));
  return answer_null((*registry)->with_device(*name, [&](core::Client& client) {
    return core::join_chat(client, *chat_id, *welcome, *through_seq, std::nullopt);
  }));
}

ArgResult<Outcome> core_rejoin_chat(const Context& context, const Args& args) {
  CORE_ARG(registry, registry_of(context, args));
  CORE_ARG(name, args.string("name"));
  CORE_ARG(chat_id, args.string("chatId"));
  CORE_ARG(welcome, args.bytes("welcome"));
  CORE_ARG(through_seq, args.u64("throughSeq"));
  CORE_ARG(epoch, args.u64("epoch"));
  CORE_ARG(member_refs, device_refs(args, "members"));
  if (auto size = core::check_chat_id_size(*chat_id); !size) return failed(std::move(size.error()));
  auto members = identities(std::move(*member_refs));
  if (!members) return failed(std::move(members.error()));
  core::ServerRoster roster{*epoch, std::move(*members)};
  return answer_null((*registry)->with_device(*name, [&](core::Client& client) {
    return core::join_chat(client, *chat_id, *welcome, *through_seq, roster);
  }));
}

ArgResult<Outcome> core_receive(const Context& context, const Args& args) {
  CORE_ARG(registry, registry_of(context, args));
  CORE_ARG(name, args.string("name"));
  CORE_ARG(chat_id, args.string("chatId"));
  CORE_ARG(seq, args.u64("seq"));
  CORE_ARG(sent_at_ms, args.i64("sentAtMs"));
  CORE_ARG(message, args.bytes("message"));
  CORE_ARG(sealed, args.boolean("sealed"));
  if (auto size = core::check_chat_id_size(*chat_id); !size) return failed(std::move(size.error()));
  return answer((*registry)->with_device(*name,
                                         [&](core::Client& client) {
                                           return core::receive_message(client, *chat_id, *seq, *sent_at_ms,
                                                                        *message, *sealed);
                                         }),
                [](const std::optional<core::HistoryEntry>& entry) { return entry ? entry_json(*entry) : json(nullptr); });
}

ArgResult<Outcome> core_commit_accepted(const Context& context, const Args& args) {
  CORE_ARG(registry, registry_of(context, args));
  CORE_ARG(name, args.string("name"));
  CORE_ARG(chat_id, args.string("chatId"));
  CORE_ARG(seq, args.u64("seq"));
  CORE_ARG(sent_at_ms, args.i64("sentAtMs"));
  if (auto size = core::check_chat_id_size(*chat_id); !size) return failed(std::move(size.error()));
  return answer((*registry)->with_device(
                    *name, [&](core::Client& client) { return core::commit_accepted(client, *chat_id, *seq, *sent_at_ms); }),
                entry_json);
}

ArgResult<Outcome> core_record_sent(const Context& context, const Args& args) {
  CORE_ARG(registry, registry_of(context, args));
  CORE_ARG(name, args.string("name"));
  CORE_ARG(chat_id, args.string("chatId"));
  CORE_ARG(seq, args.u64("seq"));
  CORE_ARG(sent_at_ms, args.i64("sentAtMs"));
  CORE_ARG(body, args.bytes("body"));
  if (auto size = core::check_chat_id_size(*chat_id); !size) return failed(std::move(size.error()));
  return answer((*registry)->with_device(*name,
                                         [&](core::Client& client) {
                                           return core::record_sent(client, *chat_id, *seq, *sent_at_ms, *body);
                                         }),
                [](bool stored) { return json(stored); });
}

ArgResult<Outcome> core_record(const Context& context, const Args& args) {
  CORE_ARG(registry, registry_of(context, args));
  CORE_ARG(name, args.string("name"));
  CORE_ARG(chat_id, args.string("chatId"));
  CORE_ARG(seq, args.u64("seq"));
  CORE_ARG(kind_text, args.string("kind"));
  CORE_ARG(sender_user_id, args.optional_string("senderUserId"));
  CORE_ARG(sender_device_id, args.optional_string("senderDeviceId"));
  CORE_ARG(sent_at_ms, args.i64("sentAtMs"));
  CORE_ARG(body, args.bytes("body"));
  if (auto size = core::check_chat_id_size(*chat_id); !size) return failed(std::move(size.error()));
  auto kind = core::parse_entry_kind(*kind_text);
  if (!kind) return failed(CommandError(std::move(kind.error())));
  core::HistoryEntry entry;
  entry.chat_id = std::move(*chat_id);
  entry.seq = *seq;
  entry.kind = *kind;
  entry.sender_user_id = std::move(*sender_user_id);
  entry.sender_device_id = std::move(*sender_device_id);
  entry.sent_at_ms = *sent_at_ms;
  entry.body = std::move(*body);
  return answer(
      (*registry)->with_device(*name, [&](core::Client& client) { return core::record_entry(client, entry); }),
      [](bool stored) { return json(stored); });
}

ArgResult<Outcome> core_history(const Context& context, const Args& args) {
  CORE_ARG(registry, registry_of(context, args));
  CORE_ARG(name, args.string("name"));
  CORE_ARG(chat_id, args.string("chatId"));
  CORE_ARG(before_seq, args.optional_u64("beforeSeq"));
  CORE_ARG(limit, args.u32("limit"));
  if (auto size = core::check_chat_id_size(*chat_id); !size) return failed(std::move(size.error()));
  // Without `beforeSeq` the page has no upper bound: the newest entry is read whatever its number.
  return answer((*registry)->with_device(
                    *name, [&](core::Client& client) { return core::history_page(client, *chat_id, *before_seq, *limit); }),
                [](const std::vector<core::HistoryEntry>& entries) {
                  json out = json::array();
                  for (const auto& entry : entries) out.push_back(entry_json(entry));
                  return out;
                });
}

ArgResult<Outcome> core_handled_through(const Context& context, const Args& args) {
  CORE_ARG(registry, registry_of(context, args));
  CORE_ARG(name, args.string("name"));
  CORE_ARG(chat_id, args.string("chatId"));
  if (auto size = core::check_chat_id_size(*chat_id); !size) return failed(std::move(size.error()));
  return answer(
      (*registry)->with_device(*name, [&](core::Client& client) { return core::handled_through(client, *chat_id); }),
      [](std::uint64_t cursor) { return json(cursor); });
}

#undef CORE_ARG

}  // namespace vesket::desktop::commands
