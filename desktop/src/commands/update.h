#pragma once
// shell_install_update: installs the waiting update and starts the new version.

#include "desktop/command.h"

namespace vesket::desktop::commands {

ArgResult<void> shell_install_update(const Context& context, const Args& args, const webshell::Responder& responder);

}  // namespace vesket::desktop::commands
