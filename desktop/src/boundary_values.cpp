/*
 * Checks ids given by the page before they are used. User and device ids must be non-empty, at
 * most kMaxUserIdBytes long and free of control characters. Chat ids must be at most
 * core::kMaxGroupIdSize long and free of control characters. A failure answers CoreError::invalid
 * with a text that states the rule.
 */
#include "desktop/boundary_values.h"

#include <algorithm>
#include <string>

#include "core/client.h"

namespace vesket::desktop {
namespace {

// Control characters are bytes below 0x20 and 0x7f; bytes of 0x80 and above, as in UTF-8
// sequences, pass.
bool has_control_character(std::string_view id) {
  return std::ranges::any_of(id, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

}  // namespace

std::expected<void, core::CoreError> check_user_id(std::string_view id) {
  if (id.empty()) return std::unexpected(core::CoreError::invalid("user and device ids must not be empty"));
  if (id.size() > kMaxUserIdBytes || has_control_character(id)) {
    return std::unexpected(core::CoreError::invalid("a user or device id is at most " +
                                                    std::to_string(kMaxUserIdBytes) +
                                                    " bytes, with no control characters"));
  }
  return {};
}

// Unlike a user id, an empty chat id passes.
std::expected<void, core::CoreError> check_chat_id(std::string_view id) {
  if (id.size() > core::kMaxGroupIdSize || has_control_character(id)) {
    return std::unexpected(core::CoreError::invalid("a chat id is at most " +
                                                    std::to_string(core::kMaxGroupIdSize) +
                                                    " bytes, with no control characters"));
  }
  return {};
}

}  // namespace vesket::desktop
