#pragma once
// Encoding and decoding of RFC 9420 structures, derived from one field list per struct.
//
// A struct declares its wire fields once:
//
//   struct Remove {                                   // RFC 9420 §12.1.3
//     std::uint32_t removed = 0;
//     static constexpr auto wire = codec::fields(&Remove::removed);
//   };
//
// and encode, decode and == (see mls/codec/debug.h for printing) follow from that list. The
// mapping of C++ types to the presentation language:
//
//   uint8_t ... uint64_t              uint8 ... uint64, big endian
//   enum class E : uintN_t            its underlying integer; values are checked only when a
//                                     `wire_known(E)` function is found by argument lookup
//   std::array<uint8_t, N>            opaque x[N]
//   Bytes, std::vector<T>             opaque x<V>, T x<V> (§2.1.2 length header, in bytes)
//   std::optional<T>                  optional<T>: a presence byte 0 or 1, then T
//   std::variant<A, B, ...>           a tag, then the alternative it selects. The tags come from a
//                                     `wire_tags(const V*)` function found by argument lookup that
//                                     returns one tag per alternative, in order; an unlisted tag
//                                     read from the wire is UnknownValue(tag)
//   struct with `wire`                its fields in order
//   struct with write_to/read_from    hand-written, for the few structures whose layout depends on
//                                     context outside the field list
//
// Decoding the whole of an input refuses bytes left over (TrailingData).

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "mls/bytes.h"
#include "mls/codec/reader.h"
#include "mls/codec/writer.h"
#include "mls/error.h"

namespace mls::codec {

// The field list of a struct: pointers to its members, in wire order.
template <class... Members>
constexpr std::tuple<Members...> fields(Members... members) {
  return {members...};
}

template <class T>
concept Wired = requires { T::wire; };

template <class T>
concept CustomCoded = requires(const T& value, Writer& w, Reader& r) {
  { value.write_to(w) } -> std::same_as<Result<void>>;
  { T::read_from(r) } -> std::same_as<Result<T>>;
};

namespace detail {

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVariant : std::false_type {};
template <class... T>
struct IsVariant<std::variant<T...>> : std::true_type {};

template <class T>
struct IsByteArray : std::false_type {};
template <std::size_t N>
struct IsByteArray<std::array<std::uint8_t, N>> : std::true_type {};

template <class E>
concept CheckedEnum = std::is_enum_v<E> && requires(E e) {
  { wire_known(e) } -> std::same_as<bool>;
};

template <class V>
constexpr auto tags_of() {
  return wire_tags(static_cast<const V*>(nullptr));
}

template <class T>
inline constexpr bool kAlwaysFalse = false;

}  // namespace detail

template <class T>
[[nodiscard]] Result<void> write(Writer& w, const T& value);
template <class T>
[[nodiscard]] Result<void> read(Reader& r, T& out);

// Writes the listed members of `value`, in order.
template <class T, class Fields>
[[nodiscard]] Result<void> write_fields(Writer& w, const T& value, const Fields& list) {
  return std::apply(
      [&](auto... member) -> Result<void> {
        Result<void> result;
        (void)((result = write(w, value.*member), result.has_value()) && ...);
        return result;
      },
      list);
}

template <class T, class Fields>
[[nodiscard]] Result<void> read_fields(Reader& r, T& value, const Fields& list) {
  return std::apply(
      [&](auto... member) -> Result<void> {
        Result<void> result;
        (void)((result = read(r, value.*member), result.has_value()) && ...);
        return result;
      },
      list);
}

template <class T>
Result<void> write(Writer& w, const T& value) {
  if constexpr (std::is_enum_v<T>) {
    w.write_uint(static_cast<std::uint64_t>(value), sizeof(T));
    return {};
  } else if constexpr (std::is_unsigned_v<T> && !std::is_same_v<T, bool>) {
    w.write_uint(value, sizeof(T));
    return {};
  } else if constexpr (detail::IsByteArray<T>::value) {
    w.write_bytes(value);
    return {};
  } else if constexpr (std::is_same_v<T, Bytes>) {
    return w.write_vector([&](Writer& inner) -> Result<void> {
      inner.write_bytes(value);
      return {};
    });
  } else if constexpr (detail::IsVector<T>::value) {
    return w.write_vector([&](Writer& inner) -> Result<void> {
      for (const auto& element : value) {
        if (auto r = write(inner, element); !r) return r;
      }
      return {};
    });
  } else if constexpr (detail::IsOptional<T>::value) {
    w.write_uint(value.has_value() ? 1 : 0, 1);
    if (value.has_value()) return write(w, *value);
    return {};
  } else if constexpr (detail::IsVariant<T>::value) {
    constexpr auto tags = detail::tags_of<T>();
    static_assert(tags.size() == std::variant_size_v<T>, "one wire tag per alternative");
    if (value.valueless_by_exception()) return fail(Errc::LibraryError, "valueless variant");
    if (auto r = write(w, tags[value.index()]); !r) return r;
    return std::visit([&](const auto& alternative) { return write(w, alternative); }, value);
  } else if constexpr (Wired<T>) {
    return write_fields(w, value, T::wire);
  } else if constexpr (CustomCoded<T>) {
    return value.write_to(w);
  } else {
    static_assert(detail::kAlwaysFalse<T>, "no wire form for this type");
  }
}

namespace detail {

template <class V, std::size_t... I>
Result<void> read_alternative(Reader& r, V& out, std::size_t index, std::index_sequence<I...>) {
  Result<void> result = fail(Errc::LibraryError, "variant index out of range");
  (void)((index == I ? (result = read(r, out.template emplace<I>()), true) : false) || ...);
  return result;
}

}  // namespace detail

template <class T>
Result<void> read(Reader& r, T& out) {
  if constexpr (std::is_enum_v<T>) {
    auto value = r.read_uint(sizeof(T));
    if (!value) return std::unexpected(value.error());
    out = static_cast<T>(*value);
    if constexpr (detail::CheckedEnum<T>) {
      if (!wire_known(out)) return unknown_value(*value);
    }
    return {};
  } else if constexpr (std::is_unsigned_v<T> && !std::is_same_v<T, bool>) {
    auto value = r.read_uint(sizeof(T));
    if (!value) return std::unexpected(value.error());
    out = static_cast<T>(*value);
    return {};
  } else if constexpr (detail::IsByteArray<T>::value) {
    auto bytes = r.read_bytes(out.size());
    if (!bytes) return std::unexpected(bytes.error());
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return {};
  } else if constexpr (std::is_same_v<T, Bytes>) {
    auto inner = r.read_vector();
    if (!inner) return std::unexpected(inner.error());
    auto bytes = inner->read_bytes(inner->remaining());
    if (!bytes) return std::unexpected(bytes.error());
    out.assign(bytes->begin(), bytes->end());
    return {};
  } else if constexpr (detail::IsVector<T>::value) {
    auto inner = r.read_vector();
    if (!inner) return std::unexpected(inner.error());
    out.clear();
    while (!inner->empty()) {
      const std::size_t before = inner->remaining();
      if (auto e = read(*inner, out.emplace_back()); !e) return e;
      if (inner->remaining() == before) return decoding_error("vector element of zero length");
    }
    return {};
  } else if constexpr (detail::IsOptional<T>::value) {
    auto present = r.read_uint(1);
    if (!present) return std::unexpected(present.error());
    if (*present == 0) {
      out.reset();
      return {};
    }
    if (*present != 1) return decoding_error("optional presence byte is neither 0 nor 1");
    return read(r, out.emplace());
  } else if constexpr (detail::IsVariant<T>::value) {
    constexpr auto tags = detail::tags_of<T>();
    static_assert(tags.size() == std::variant_size_v<T>, "one wire tag per alternative");
    using Tag = typename decltype(tags)::value_type;
    auto raw = r.read_uint(sizeof(Tag));
    if (!raw) return std::unexpected(raw.error());
    for (std::size_t i = 0; i < tags.size(); ++i) {
      if (static_cast<std::uint64_t>(tags[i]) == *raw) {
        return detail::read_alternative(r, out, i, std::make_index_sequence<std::variant_size_v<T>>{});
      }
    }
    return unknown_value(*raw);
  } else if constexpr (Wired<T>) {
    return read_fields(r, out, T::wire);
  } else if constexpr (CustomCoded<T>) {
    auto value = T::read_from(r);
    if (!value) return std::unexpected(value.error());
    out = std::move(*value);
    return {};
  } else {
    static_assert(detail::kAlwaysFalse<T>, "no wire form for this type");
  }
}

// The number of bytes `value` encodes to.
template <class T>
[[nodiscard]] Result<std::size_t> encoded_size(const T& value) {
  Writer counter = Writer::counting();
  if (auto r = write(counter, value); !r) return std::unexpected(r.error());
  return counter.size();
}

// Encodes into a buffer sized exactly for the value; a written length that differs from the
// computed one is InvalidWriteLength.
template <class T>
[[nodiscard]] Result<Bytes> encode(const T& value) {
  auto size = encoded_size(value);
  if (!size) return std::unexpected(size.error());
  Writer w;
  w.reserve(*size);
  if (auto r = write(w, value); !r) return std::unexpected(r.error());
  if (w.size() != *size) {
    return fail(Errc::InvalidWriteLength,
                "wrote " + std::to_string(w.size()) + " bytes, expected " + std::to_string(*size));
  }
  return w.take();
}

// Encodes only the listed members of `value` (the to-be-signed part of a signed struct).
template <class T, class Fields>
[[nodiscard]] Result<Bytes> encode_fields(const T& value, const Fields& list) {
  Writer w;
  if (auto r = write_fields(w, value, list); !r) return std::unexpected(r.error());
  return w.take();
}

// Decodes one T from the whole of `data`.
template <class T>
[[nodiscard]] Result<T> decode(BytesView data) {
  Reader r(data);
  T value{};
  if (auto e = read(r, value); !e) return std::unexpected(e.error());
  if (auto e = r.finish(); !e) return std::unexpected(e.error());
  return value;
}

// Equality of structs with a field list: all listed fields equal. Made visible to argument
// lookup by `using codec::operator==;` in the namespace that declares the structs.
template <Wired T>
[[nodiscard]] bool operator==(const T& a, const T& b) {
  return std::apply([&](auto... member) { return ((a.*member == b.*member) && ...); }, T::wire);
}

}  // namespace mls::codec
