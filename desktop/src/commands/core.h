#pragma once
// The core_ command family: the 28 commands over the open MLS devices of the `DeviceRegistry`. They run
// on the serial queue of their device (`device_queues`), not on the shared task runtime; their rows are
// in the dispatcher's command table.

#include "desktop/dispatcher.h"

namespace vesket::desktop::commands {

ArgResult<Outcome> core_open_device(const Context& context, const Args& args);
ArgResult<Outcome> core_close_device(const Context& context, const Args& args);
ArgResult<Outcome> core_delete_device(const Context& context, const Args& args);
ArgResult<Outcome> core_key_package(const Context& context, const Args& args);
ArgResult<Outcome> core_signature_key(const Context& context, const Args& args);
ArgResult<Outcome> core_create_group(const Context& context, const Args& args);
ArgResult<Outcome> core_add_members(const Context& context, const Args& args);
ArgResult<Outcome> core_commit_change(const Context& context, const Args& args);
ArgResult<Outcome> core_remove_members(const Context& context, const Args& args);
ArgResult<Outcome> core_merge_pending_commit(const Context& context, const Args& args);
ArgResult<Outcome> core_discard_pending_commit(const Context& context, const Args& args);
ArgResult<Outcome> core_join(const Context& context, const Args& args);
ArgResult<Outcome> core_encrypt(const Context& context, const Args& args);
ArgResult<Outcome> core_process(const Context& context, const Args& args);
ArgResult<Outcome> core_epoch(const Context& context, const Args& args);
ArgResult<Outcome> core_member_keys(const Context& context, const Args& args);
ArgResult<Outcome> core_members(const Context& context, const Args& args);
ArgResult<Outcome> core_export_secret(const Context& context, const Args& args);
ArgResult<Outcome> core_export_pending_secret(const Context& context, const Args& args);
ArgResult<Outcome> core_is_active(const Context& context, const Args& args);
ArgResult<Outcome> core_join_chat(const Context& context, const Args& args);
ArgResult<Outcome> core_rejoin_chat(const Context& context, const Args& args);
ArgResult<Outcome> core_receive(const Context& context, const Args& args);
ArgResult<Outcome> core_commit_accepted(const Context& context, const Args& args);
ArgResult<Outcome> core_record_sent(const Context& context, const Args& args);
ArgResult<Outcome> core_record(const Context& context, const Args& args);
ArgResult<Outcome> core_history(const Context& context, const Args& args);
ArgResult<Outcome> core_handled_through(const Context& context, const Args& args);

}  // namespace vesket::desktop::commands
