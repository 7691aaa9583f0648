#pragma once
// The link_ command family: the new device's half of device linking.

#include "desktop/command.h"

namespace vesket::desktop::commands {

ArgResult<Outcome> link_begin(const Context& context, const Args& args);
ArgResult<Outcome> link_code_url(const Context& context, const Args& args);
ArgResult<Outcome> link_complete(const Context& context, const Args& args);
ArgResult<Outcome> link_cancel(const Context& context, const Args& args);

}  // namespace vesket::desktop::commands
