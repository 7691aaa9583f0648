#pragma once
// The keychain_ command family: the page's own entries of the credential store.

#include "desktop/command.h"

namespace vesket::desktop::commands {

ArgResult<Outcome> keychain_get(const Context& context, const Args& args);
ArgResult<Outcome> keychain_set(const Context& context, const Args& args);
ArgResult<Outcome> keychain_delete(const Context& context, const Args& args);

}  // namespace vesket::desktop::commands
