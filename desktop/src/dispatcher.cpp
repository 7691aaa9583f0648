#include "desktop/dispatcher.h"

#include <array>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "commands/core.h"
#include "commands/keychain.h"
#include "commands/link.h"
#include "commands/update.h"
#include "desktop/device_registry.h"
#include "commands/shell.h"
#include "webshell/input_limits.h"

namespace vesket::desktop {

namespace {

using namespace commands;

// Every command, family by family; each row names its body. The name check and the lookup read this
// table only.
constexpr Command kCommands[] = {
    // Main thread.
    {"shell_set_labels", Runs::Main, shell_set_labels},
    {"shell_set_unread", Runs::Main, shell_set_unread},
    {"shell_notify", Runs::Main, nullptr, shell_notify},
    {"shell_app_info", Runs::Main, shell_app_info},
    {"shell_install_update", Runs::Main, nullptr, shell_install_update},
    // Tasks of the runtime.
    {"link_begin", Runs::Task, link_begin},
    {"link_code_url", Runs::Task, link_code_url},
    {"link_complete", Runs::Task, link_complete},
    {"link_cancel", Runs::Task, link_cancel},
    {"keychain_get", Runs::Task, keychain_get},
    {"keychain_set", Runs::Task, keychain_set},
    {"keychain_delete", Runs::Task, keychain_delete},
    // The queue of the named device: each row is its argument struct and the work it calls.
    {"core_open_device", Runs::Device, registry_call<OpenDeviceArgs, &DeviceRegistry::open_device>},
    {"core_close_device", Runs::Device, registry_call<NoArgs, close_device>},
    {"core_delete_device", Runs::Device, registry_call<NoArgs, &DeviceRegistry::delete_device>},
    {"core_key_package", Runs::Device, device_call<NoArgs, &core::Client::key_package>},
    {"core_signature_key", Runs::Device, device_call<NoArgs, signature_key>},
    {"core_create_group", Runs::Device, device_call<GroupArgs, &core::Client::create_group>},
    {"core_add_members", Runs::Device, device_call<AddMembersArgs, &core::Client::add_members>},
    {"core_commit_change", Runs::Device, device_call<CommitChangeArgs, &core::Client::commit_change>},
    {"core_remove_members", Runs::Device, device_call<RemoveMembersArgs, &core::Client::remove_members>},
    {"core_merge_pending_commit", Runs::Device, device_call<GroupArgs, merge_pending_commit>},
    {"core_discard_pending_commit", Runs::Device, device_call<GroupArgs, &core::Client::discard_pending_commit>},
    {"core_join", Runs::Device, device_call<JoinArgs, &core::Client::join_from_welcome>},
    {"core_encrypt", Runs::Device, device_call<EncryptArgs, &core::Client::encrypt>},
    {"core_process", Runs::Device, device_call<ProcessArgs, &core::Client::process_message>},
    {"core_epoch", Runs::Device, device_call<GroupArgs, &core::Client::epoch>},
    {"core_member_keys", Runs::Device, device_call<GroupArgs, &core::Client::member_keys>},
    {"core_members", Runs::Device, device_call<GroupArgs, &core::Client::members>},
    {"core_export_secret", Runs::Device, device_call<ExportArgs, &core::Client::export_secret>},
    {"core_export_pending_secret", Runs::Device, device_call<ExportArgs, &core::Client::export_pending_secret>},
    {"core_is_active", Runs::Device, device_call<GroupArgs, &core::Client::is_active>},
    {"core_join_chat", Runs::Device, device_call<JoinChatArgs, core::join_chat>},
    {"core_rejoin_chat", Runs::Device, device_call<RejoinChatArgs, core::join_chat>},
    {"core_receive", Runs::Device, nullptr, commands::receive},
    {"core_commit_accepted", Runs::Device, device_call<CommitAcceptedArgs, core::commit_accepted>},
    {"core_record_sent", Runs::Device, device_call<RecordSentArgs, core::record_sent>},
    {"core_record", Runs::Device, device_call<RecordArgs, core::record_entry>},
    {"core_history", Runs::Device, device_call<HistoryArgs, core::history_page>},
    {"core_handled_through", Runs::Device, device_call<ChatArgs, core::handled_through>},
};

constexpr std::size_t kShortestName = 9;
constexpr std::size_t kLongestName = 27;

// Every row has exactly one body, a distinct name within the length range that the name check relies
// on, and the page's bridge knows exactly 40 commands.
constexpr bool table_is_sound() {
  for (std::size_t i = 0; i < std::size(kCommands); ++i) {
    const Command& row = kCommands[i];
    if ((row.body == nullptr) == (row.later == nullptr)) return false;
    if (row.name.size() < kShortestName || row.name.size() > kLongestName) return false;
    for (std::size_t j = 0; j < i; ++j) {
      if (kCommands[j].name == row.name) return false;
    }
  }
  return true;
}
static_assert(std::size(kCommands) == 40, "the page's bridge knows 40 commands");
static_assert(table_is_sound(), "a command row lacks its body, repeats a name or has a name of unexpected length");

}  // namespace

std::span<const Command> command_table() { return kCommands; }

// A lookup first rejects lengths outside the table's range, then compares bytes only with names of the
// same length; nothing is allocated or copied.
const Command* find_command(std::string_view name) {
  if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
  for (const Command& command : kCommands) {
    if (command.name.size() == name.size() && command.name == name) return &command;
  }
  return nullptr;
}

bool is_command_name(std::string_view name) { return find_command(name) != nullptr; }

namespace {

std::optional<Rejection> too_deep(const Command& command, const webshell::InvokeCall& call);

}  // namespace

void run_command(const Command& command, const Context& context, const webshell::InvokeCall& call) {
  // Whatever a body lets escape is answered as the command's error: the page's promise never stays
  // pending, and a main-thread command never takes the event loop down with it.
  try {
    const nlohmann::json* object = call.bytes_payload ? nullptr : &call.args;
    Args args(command.name, object);
    if (command.later) {
      if (auto read = command.later(context, args, call.responder); !read) {
        call.responder.reject(nlohmann::ordered_json(read.error().text));
      }
      return;
    }
    ArgResult<Outcome> result = command.body(context, args);
    if (!result) {
      call.responder.reject(nlohmann::ordered_json(result.error().text));
    } else {
      answer_outcome(call.responder, std::move(*result));
    }
  } catch (const std::exception& error) {
    call.responder.reject(encode_command_error(escaped_failure(error.what())));
  } catch (...) {
    call.responder.reject(encode_command_error(escaped_failure("unknown failure")));
  }
}

namespace {

std::optional<Rejection> too_deep(const Command& command, const webshell::InvokeCall& call) {
  if (call.bytes_payload || !call.args.is_object()) return std::nullopt;
  for (const auto& [key, value] : call.args.items()) {
    if (!webshell::json_depth_within(value, webshell::kMaxJsonDepth)) {
      return arg_failure(webshell::text_prefix(key), command.name,
                         "the value is nested more than " + std::to_string(webshell::kMaxJsonDepth) + " levels deep");
    }
  }
  return std::nullopt;
}

}  // namespace

bool dispatch(const Context& context, webshell::InvokeCall& call) {
  const Command* command = find_command(call.command);
  if (command == nullptr) return false;
  dispatch_command(*command, context, call);
  return true;
}

void dispatch_command(const Command& command_row, const Context& context, webshell::InvokeCall& call) {
  const Command* command = &command_row;
  // Arguments nested deeper than any command reads are refused before anything walks them recursively
  // (copying, comparing or writing such a value would overflow the stack).
  if (auto refused = too_deep(*command, call)) {
    call.responder.reject(nlohmann::ordered_json(refused->text));
    return;
  }
  if (command->runs == Runs::Main || context.runtime == nullptr) {
    run_command(*command, context, call);
    return;
  }
  // The task owns the call from here on: it is moved, never copied.
  webshell::Responder responder = call.responder;
  auto on_failure = [responder](std::string_view description) {
    responder.reject(encode_command_error(escaped_failure(description)));
  };
  if (command->runs == Runs::Device) {
    // A device's calls queue behind each other, by the device's name; a call without a readable name
    // fails its argument reading wherever it runs.
    std::string key;
    if (!call.bytes_payload && call.args.is_object()) {
      if (auto it = call.args.find("name"); it != call.args.end() && it->is_string()) key = it->get<std::string>();
    }
    // Once the device's calls have settled, its log is moved into its database file.
    auto settle = [app = context.app, key] {
      if (auto registry = app.try_state<DeviceRegistry>()) registry->settle(key);
    };
    auto task = [command, context, call = std::move(call)]() { run_command(*command, context, call); };
    // Tagged with its row, so that a running call can see which command comes next (`next_tag`).
    device_queues().spawn(key, std::move(task), std::move(on_failure), command, std::move(settle));
  } else {
    auto task = [command, context, call = std::move(call)]() { run_command(*command, context, call); };
    context.runtime->spawn(std::move(task), std::move(on_failure));
  }
}

}  // namespace vesket::desktop
