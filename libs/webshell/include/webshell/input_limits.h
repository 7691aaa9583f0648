#pragma once
// Limits on what a page may hand the shell. A page script can send any JSON it likes; values nested
// thousands of levels deep would overflow the stack of every recursive walk over them (copying,
// comparing, writing), and error texts that quote a value must not grow with it.

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace webshell {

// The deepest nesting of arrays and objects a call may carry (a scalar is depth 0, `[1]` is depth 1).
inline constexpr std::size_t kMaxJsonDepth = 128;

// True when `value` nests no deeper than `limit`. Walks without recursion, so any depth is safe to test.
[[nodiscard]] bool json_depth_within(const nlohmann::json& value, std::size_t limit = kMaxJsonDepth);

// How much of a value an error text quotes.
inline constexpr std::size_t kQuotedPrefixBytes = 128;

// `text` itself when it is at most `max` bytes, else its first bytes (cut before a UTF-8 sequence that
// would not fit) followed by "...".
[[nodiscard]] std::string text_prefix(std::string_view text, std::size_t max = kQuotedPrefixBytes);

}  // namespace webshell
