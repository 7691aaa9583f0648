#pragma once
// shell_install_update: installs the waiting update and starts the new version.

#include "desktop/dispatcher.h"

namespace vesket::desktop::commands {

ArgResult<Outcome> shell_install_update(const Context& context, const Args& args);

}  // namespace vesket::desktop::commands
