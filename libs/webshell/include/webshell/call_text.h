#pragma once
// Reading the JSON text of a page's call. Page strings are UTF-16 and may hold a lone surrogate (a text
// cut inside a pair, a name as another client wrote it); the page's JSON.stringify writes one as a
// "\udXXX" escape, which a strict JSON reader refuses, and that would lose the whole call over one
// character. Such escapes, and bytes inside strings that are not UTF-8, are read as U+FFFD instead, as
// the page's own UTF-8 encoder does.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace webshell {

// The text with every lone surrogate escape and every ill-formed UTF-8 sequence inside a string replaced
// by U+FFFD, or nothing when there is none (the text can be read as it is). Text outside strings is
// left to the JSON reader.
[[nodiscard]] std::optional<std::string> replace_lone_surrogates(std::string_view text);

// The JSON value of a call's text, lone surrogates read as U+FFFD; a discarded value when the text is
// not JSON.
[[nodiscard]] nlohmann::json parse_call_text(std::string_view text);

// The id of a call whose text is not JSON as a whole (a raw control character such as a NUL inside it,
// or something after its object), so that the call can still be refused to the one who made it
// instead of waiting for an answer forever: the unsigned integer "id" of the text's first value, read
// with control characters taken as blanks. None when even that finds no such id. Never used to run
// the call.
[[nodiscard]] std::optional<std::uint64_t> id_of_unreadable_call(std::string_view text);

}  // namespace webshell
