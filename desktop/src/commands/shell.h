#pragma once
// The shell_ command family: commands that run on the main thread.

#include <string>

#include "desktop/command.h"

namespace vesket::desktop::commands {

// The operating system the shell is really running on.
[[nodiscard]] std::string running_os();

// True exactly when the configuration's facility sections hold an "updater" entry (its value unexamined).
[[nodiscard]] bool has_updater_config(const webshell::Config& config);

ArgResult<Outcome> shell_app_info(const Context& context, const Args& args);
ArgResult<Outcome> shell_set_labels(const Context& context, const Args& args);
ArgResult<Outcome> shell_set_unread(const Context& context, const Args& args);
ArgResult<void> shell_notify(const Context& context, const Args& args, const webshell::Responder& responder);

}  // namespace vesket::desktop::commands
