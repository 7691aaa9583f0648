#include "desktop/dispatcher.h"

#include <array>
#include <span>
#include <vector>

#include "commands/link.h"
#include "desktop/device_registry.h"
#include "commands/shell.h"

namespace vesket::desktop {

Rejection Context::state_not_managed(std::string_view key, std::string_view command) {
  std::string text = "state not managed for field `";
  text.append(key).append("` on command `").append(command).append(
      "`. You must call `.manage()` before using this command");
  return Rejection{std::move(text)};
}

namespace {

// Every command whose body exists, family by family. Each family lists its own commands in its own file.
const std::vector<Command>& command_table() {
  static const std::vector<Command> table = [] {
    std::vector<Command> all;
    for (auto family : {commands::shell_commands(), commands::link_commands(), commands::keychain_commands(),
                        commands::update_commands(), commands::core_commands()}) {
      all.insert(all.end(), family.begin(), family.end());
    }
    return all;
  }();
  return table;
}

// All 40 names (9 to 27 characters). A lookup first rejects lengths outside that range, then compares
// bytes only with names of the same length; nothing is allocated or copied.
constexpr std::array<std::string_view, 40> kNames{
    "core_open_device",   "core_close_device",  "core_delete_device",        "core_key_package",
    "core_signature_key", "core_create_group",  "core_add_members",          "core_commit_change",
    "core_remove_members", "core_merge_pending_commit", "core_discard_pending_commit", "core_join",
    "core_encrypt",       "core_process",       "core_epoch",                "core_member_keys",
    "core_members",       "core_export_secret", "core_export_pending_secret", "core_is_active",
    "core_join_chat",     "core_rejoin_chat",   "core_receive",              "core_commit_accepted",
    "core_record_sent",   "core_record",        "core_history",              "core_handled_through",
    "link_begin",         "link_code_url",      "link_complete",             "link_cancel",
    "keychain_get",       "keychain_set",       "keychain_delete",           "shell_set_labels",
    "shell_set_unread",   "shell_notify",       "shell_install_update",      "shell_app_info",
};

}  // namespace

bool is_command_name(std::string_view name) {
  if (name.size() < 9 || name.size() > 27) return false;
  for (std::string_view candidate : kNames) {
    if (candidate.size() == name.size() && candidate == name) return true;
  }
  return false;
}

const Command* find_command(std::string_view name) {
  if (!is_command_name(name)) return nullptr;
  for (const Command& command : command_table()) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

void run_command(const Command& command, const Context& context, const webshell::InvokeCall& call) {
  const nlohmann::json* object = call.bytes_payload ? nullptr : &call.args;
  Args args(command.name, object);
  ArgResult<Outcome> result = command.body(context, args);
  if (!result) {
    call.responder.reject(nlohmann::ordered_json(result.error().text));
  } else if (!*result) {
    call.responder.reject(encode_command_error(result->error()));
  } else {
    call.responder.resolve(std::move(**result));
  }
}

bool dispatch(const Context& context, webshell::InvokeCall& call) {
  const Command* command = find_command(call.command);
  if (command == nullptr) return false;
  if (command->runs == Runs::Main || context.runtime == nullptr) {
    run_command(*command, context, call);
  } else if (command->runs == Runs::Device) {
    device_runtime().spawn([command, context, call]() { run_command(*command, context, call); });
  } else {
    context.runtime->spawn([command, context, call]() { run_command(*command, context, call); });
  }
  return true;
}

}  // namespace vesket::desktop
