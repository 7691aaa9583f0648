#pragma once
// The one rule for each kind of id and number that crosses the command boundary, whichever command
// carries it, so that nothing is stored through one command that another refuses:
// - user and device ids (of the device opened, of a recorded entry's sender, of every DeviceRef): 1 to
//   128 bytes with no control character. The server's ids are short printable texts; a control
//   character (a NUL above all) would show one identity where the bytes hold another, and a longer id
//   would go into every key package and group membership of the device.
// - chat ids: at most 256 bytes (a chat's group id is its bytes) with no control character.
// - integers: at most 2^53 - 1 in size, the largest a page script holds exactly; a larger one would be
//   stored as one number and read back by the page as another. The argument reader refuses it.

#include <cstdint>
#include <expected>
#include <string_view>

#include "core/core_error.h"

namespace vesket::desktop {

inline constexpr std::size_t kMaxUserIdBytes = 128;
inline constexpr std::uint64_t kMaxExactInteger = (std::uint64_t{1} << 53) - 1;

[[nodiscard]] std::expected<void, core::CoreError> check_user_id(std::string_view id);
[[nodiscard]] std::expected<void, core::CoreError> check_chat_id(std::string_view id);

}  // namespace vesket::desktop
