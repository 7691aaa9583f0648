/*
 * Reads a command's arguments out of the page's JSON and turns each mismatch into a rejection
 * whose text names the key, the command and the reason. The json_reason helpers convert one JSON
 * value and phrase failures as "invalid type" (wrong kind of value) or "invalid value" (right
 * kind, out of range). Each Args reader first finds its key with lookup or lookup_optional, then
 * converts the value; the optional readers treat a missing key and a null value alike as absent.
 */
#include "desktop/args.h"

#include "desktop/boundary_values.h"
#include "webshell/input_limits.h"

#include <sstream>
#include <limits>

namespace vesket::desktop {

namespace json_reason {

namespace {
// Names a value's kind for a failure text and quotes scalars, e.g. 3.5 gives "floating point
// `3.5`" and 7 gives "integer `7`"; arrays and objects are named only, so the text stays short.
std::string describe(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return std::string(value.is_number_float() ? "floating point `" : "integer `") + value.dump() + "`";
    case nlohmann::json::value_t::string:
      // A long value is quoted by its beginning only: the answer must not grow with the page's input.
      return "string " + nlohmann::json(webshell::text_prefix(value.get_ref<const std::string&>())).dump();
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "unknown value";
  }
}
}  // namespace

// For example, the string "x" read as u32 gives: invalid type: string "x", expected u32.
std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

std::string invalid_value(const nlohmann::json& value, std::string_view expected) {
  return "invalid value: " + describe(value) + ", expected " + std::string(expected);
}

std::expected<std::string, std::string> as_string(const nlohmann::json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  return value.get<std::string>();
}

// The parser stores a non-negative integer as unsigned and a negative one as signed, so both
// branches are needed; floats fall through to a type error, so 3.0 is refused even though it is
// whole. Example: -1 read with max 4294967295 gives "invalid value: integer `-1`, expected u32".
std::expected<std::uint64_t, std::string> as_unsigned(const nlohmann::json& value, std::uint64_t max,
                                                      std::string_view expected) {
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v > max) return std::unexpected(invalid_value(value, expected));
    return v;
  }
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    // The sign is tested before the cast, which would otherwise turn -1 into 2^64 - 1.
    if (v < 0 || static_cast<std::uint64_t>(v) > max) return std::unexpected(invalid_value(value, expected));
    return static_cast<std::uint64_t>(v);
  }
  return std::unexpected(invalid_type(value, expected));
}

}  // namespace json_reason

// Example: key "name", command "open" and a reason give "invalid args `name` for command `open`: "
// followed by the reason.
Rejection arg_failure(std::string_view key, std::string_view command, std::string_view reason) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return Rejection{std::move(text)};
}

Rejection Args::fail(std::string_view key, std::string_view reason) const { return arg_failure(key, command_, reason); }

// A null object_ means the call carried a bytes payload instead of JSON. A body that is not an
// object is reported as a missing key. A key present with a null value is still returned here, so
// the converter then reports "invalid type: null".
ArgResult<const nlohmann::json*> Args::lookup(std::string_view key) const {
  if (object_ == nullptr) {
    std::string reason = "command ";
    reason.append(command_).append(" expected a value for key ").append(key).append(
        " but the IPC call used a bytes payload");
    return std::unexpected(fail(key, reason));
  }
  if (object_->is_object()) {
    auto it = object_->find(key);
    if (it != object_->end()) return &*it;
  }
  std::string reason = "command ";
  reason.append(command_).append(" missing required key ").append(key);
  return std::unexpected(fail(key, reason));
}

// Fails in no case: a bytes payload, a non-object body, a missing key and a null value all answer
// a null pointer, meaning absent.
ArgResult<const nlohmann::json*> Args::lookup_optional(std::string_view key) const {
  if (object_ == nullptr || !object_->is_object()) return nullptr;
  auto it = object_->find(key);
  if (it == object_->end() || it->is_null()) return nullptr;
  return &*it;
}

ArgResult<std::string> Args::string(std::string_view key) const {
  return value<std::string>(key, json_reason::as_string);
}

// Only absence is forgiven: a present value of the wrong type still fails with the key named.
ArgResult<std::optional<std::string>> Args::optional_string(std::string_view key) const {
  auto v = lookup_optional(key);
  if (!v) return std::unexpected(v.error());
  if (*v == nullptr) return std::nullopt;
  auto s = json_reason::as_string(**v);
  if (!s) return std::unexpected(fail(key, s.error()));
  return std::optional<std::string>(std::move(*s));
}

// The value must be a base64url string; the decoder's own error text becomes the reason.
ArgResult<Bytes> Args::bytes(std::string_view key) const {
  return value<Bytes>(key, [](const nlohmann::json& j) -> std::expected<Bytes, std::string> {
    auto s = json_reason::as_string(j);
    if (!s) return std::unexpected(s.error());
    return decode_base64url(*s);
  });
}

// The first bad item ends the read with that item's reason, which does not say which item it was;
// an empty array gives an empty list.
ArgResult<std::vector<Bytes>> Args::bytes_list(std::string_view key) const {
  return value<std::vector<Bytes>>(key, [](const nlohmann::json& j) -> std::expected<std::vector<Bytes>, std::string> {
    if (!j.is_array()) return std::unexpected(json_reason::invalid_type(j, "a sequence"));
    std::vector<Bytes> out;
    out.reserve(j.size());
    for (const auto& item : j) {
      auto s = json_reason::as_string(item);
      if (!s) return std::unexpected(s.error());
      auto b = decode_base64url(*s);
      if (!b) return std::unexpected(b.error());
      out.push_back(std::move(*b));
    }
    return out;
  });
}

ArgResult<bool> Args::boolean(std::string_view key) const {
  return value<bool>(key, [](const nlohmann::json& j) -> std::expected<bool, std::string> {
    if (!j.is_boolean()) return std::unexpected(json_reason::invalid_type(j, "a boolean"));
    return j.get<bool>();
  });
}

// as_unsigned has already checked the value against the u32 maximum, so the cast cannot cut it
// short.
ArgResult<std::uint32_t> Args::u32(std::string_view key) const {
  return value<std::uint32_t>(key, [](const nlohmann::json& j) -> std::expected<std::uint32_t, std::string> {
    auto v = json_reason::as_unsigned(j, std::numeric_limits<std::uint32_t>::max(), "u32");
    if (!v) return std::unexpected(v.error());
    return static_cast<std::uint32_t>(*v);
  });
}

// The 64-bit arguments hold what a page script holds exactly: integers up to 2^53 - 1 in size
// (boundary_values.h); a larger one is out of their range.
constexpr std::string_view kU64 = "u64";
constexpr std::string_view kI64 = "i64";

// Example: 9007199254740991 is accepted, while 9007199254740992 gives "invalid value: integer
// `9007199254740992`, expected u64".
ArgResult<std::uint64_t> Args::u64(std::string_view key) const {
  return value<std::uint64_t>(key, [](const nlohmann::json& j) {
    return json_reason::as_unsigned(j, kMaxExactInteger, kU64);
  });
}

ArgResult<std::optional<std::uint64_t>> Args::optional_u64(std::string_view key) const {
  auto v = lookup_optional(key);
  if (!v) return std::unexpected(v.error());
  if (*v == nullptr) return std::nullopt;
  auto n = json_reason::as_unsigned(**v, kMaxExactInteger, kU64);
  if (!n) return std::unexpected(fail(key, n.error()));
  return std::optional<std::uint64_t>(*n);
}

// The range is symmetric, from -(2^53 - 1) to 2^53 - 1. Negative numbers arrive signed and are
// checked in the first branch; non-negative ones arrive unsigned and are checked in the second, so
// the cast there stays in range. Floats are type errors.
ArgResult<std::int64_t> Args::i64(std::string_view key) const {
  return value<std::int64_t>(key, [](const nlohmann::json& j) -> std::expected<std::int64_t, std::string> {
    constexpr auto kMax = static_cast<std::int64_t>(kMaxExactInteger);
    if (j.is_number_integer() && !j.is_number_unsigned()) {
      const auto v = j.get<std::int64_t>();
      if (v < -kMax || v > kMax) return std::unexpected(json_reason::invalid_value(j, kI64));
      return v;
    }
    if (j.is_number_unsigned()) {
      auto v = j.get<std::uint64_t>();
      if (v > kMaxExactInteger) return std::unexpected(json_reason::invalid_value(j, kI64));
      return static_cast<std::int64_t>(v);
    }
    return std::unexpected(json_reason::invalid_type(j, kI64));
  });
}

}  // namespace vesket::desktop
