#pragma once
// A device database's write-ahead log and its main file. Commits go to the log; what the log holds
// reaches the main file at a checkpoint. Until then a crash leaves the device's newest state in the log
// alone, so the registry checkpoints a device once its writes have settled, and closing a device
// checkpoints it too.

#include <cstdint>
#include <expected>

#include "core/client.h"
#include "core/core_error.h"

namespace vesket::core {

// How many rows the device's connection has written since it was opened (its own tables and the MLS
// library's alike): a number that moved means something was written since it was last read.
[[nodiscard]] std::int64_t database_writes(const Client& client);

// Copies everything the log holds into the main file and empties the log (its file is cut to nothing).
// A device inside a transaction, or whose file is known to be damaged, is left as it is. A failure
// (busy, input/output) changes nothing that a later checkpoint cannot do.
[[nodiscard]] std::expected<void, CoreError> checkpoint_database(Client& client);

}  // namespace vesket::core
