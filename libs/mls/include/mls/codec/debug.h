#pragma once
// A debug text for any value the codec can write, derived from the same field lists: structs as
// {field, ...}, byte strings in hex, vectors as [a, b], absent optionals as "none", variants as
// tag:value, enumerations and integers in decimal. Test failure messages use it through
// operator<<, made visible to argument lookup by `using codec::operator<<;` beside the structs.

#include <ostream>
#include <string>
#include <type_traits>
#include <variant>

#include "mls/bytes.h"
#include "mls/codec/codec.h"

namespace mls::codec {

template <class T>
void debug_append(std::string& out, const T& value) {
  if constexpr (std::is_enum_v<T> || (std::is_unsigned_v<T> && !std::is_same_v<T, bool>)) {
    out += std::to_string(static_cast<std::uint64_t>(value));
  } else if constexpr (detail::IsByteArray<T>::value || std::is_same_v<T, Bytes>) {
    out += "0x" + to_hex(value);
  } else if constexpr (detail::IsVector<T>::value) {
    out += '[';
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i > 0) out += ", ";
      debug_append(out, value[i]);
    }
    out += ']';
  } else if constexpr (detail::IsOptional<T>::value) {
    if (value) {
      debug_append(out, *value);
    } else {
      out += "none";
    }
  } else if constexpr (detail::IsVariant<T>::value) {
    if (value.valueless_by_exception()) {
      out += "valueless";
      return;
    }
    out += std::to_string(static_cast<std::uint64_t>(detail::tags_of<T>()[value.index()])) + ":";
    std::visit([&](const auto& alternative) { debug_append(out, alternative); }, value);
  } else if constexpr (Wired<T>) {
    out += '{';
    bool first = true;
    std::apply(
        [&](auto... member) {
          ((out += first ? "" : ", ", first = false, debug_append(out, value.*member)), ...);
        },
        T::wire);
    out += '}';
  } else if constexpr (CustomCoded<T>) {
    auto bytes = encode(value);
    out += bytes ? "<" + to_hex(*bytes) + ">" : "<" + bytes.error().message() + ">";
  } else {
    out += "{...}";
  }
}

template <class T>
[[nodiscard]] std::string debug_string(const T& value) {
  std::string out;
  debug_append(out, value);
  return out;
}

template <Wired T>
std::ostream& operator<<(std::ostream& os, const T& value) {
  return os << debug_string(value);
}

}  // namespace mls::codec
