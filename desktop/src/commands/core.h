#pragma once
// The core_ command family: the 28 commands over the open MLS devices of the `DeviceRegistry`. They run
// on the device executor (`device_runtime`), not on the shared task runtime. The table is
// `core_commands()` in the dispatcher's header.

#include "desktop/dispatcher.h"
