#pragma once
// Pieces of the client shared between its source files.

#include <expected>

#include "core/client.h"

namespace vesket::core::detail {

// The configuration of every group of the device, created or joined.
[[nodiscard]] mls::group::GroupConfig group_config();

// The group id of a public or private message; null for other wire formats.
[[nodiscard]] const Bytes* message_group_id(const mls::messages::MLSMessage& message);

// `process_message` after the bytes were read.
[[nodiscard]] std::expected<ProcessedMessage, CoreError> process_parsed(Client& client,
                                                                        const mls::messages::MLSMessage& message,
                                                                        BytesView bytes);

}  // namespace vesket::core::detail
