#pragma once
// The core_ command family: the 28 commands over the open MLS devices of the `DeviceRegistry`. They run
// on the serial queue of their device (`device_queues`), not on the shared task runtime. The table is
// `core_commands()` in the dispatcher's header.

#include "desktop/dispatcher.h"
