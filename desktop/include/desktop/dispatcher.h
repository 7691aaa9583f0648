#pragma once
// The command dispatcher: matches the page's command name against the fixed command table, runs the
// five shell_ commands on the calling (main) thread and every other command as a task of the runtime,
// reads arguments in declaration order and answers each call exactly once.

#include <span>
#include <string_view>

#include "desktop/command.h"
#include "webshell/invoke.h"

namespace vesket::desktop {

// The command table: one row for each of the 40 commands the page can call.
[[nodiscard]] std::span<const Command> command_table();

// True for the name of one of the 40 commands (exact bytes).
[[nodiscard]] bool is_command_name(std::string_view name);

// A command by its exact name.
[[nodiscard]] const Command* find_command(std::string_view name);

// Handles one call. Answers false (and leaves the call unanswered) for a name that is not a wired
// command; the shell then rejects it with "Command {} not found". Otherwise the call is taken over (a
// task command's call is moved into its task) and answered exactly once, also when its body throws.
[[nodiscard]] bool dispatch(const Context& context, webshell::InvokeCall& call);

// Handles one call of a known command: refuses arguments nested too deeply, then runs the body now
// (main-thread commands) or moves the call into a task of the runtime (task commands) or of the device
// executor (device commands).
void dispatch_command(const Command& command, const Context& context, webshell::InvokeCall& call);

// Runs a body and delivers its result through the responder.
void run_command(const Command& command, const Context& context, const webshell::InvokeCall& call);

}  // namespace vesket::desktop
