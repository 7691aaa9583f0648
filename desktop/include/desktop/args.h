#pragma once
// Reading a command's arguments from the page's argument object, one key at a time in declaration order.
// A failure is the shell's plain-text rejection "invalid args `{key}` for command `{command}`: {reason}";
// it never reaches the command's body.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/base64url.h"

namespace vesket::desktop {

// A failure of the shell itself before a body runs, answered to the page as one plain JSON string.
struct Rejection {
  std::string text;
  bool operator==(const Rejection&) const = default;
};

template <class T>
using ArgResult = std::expected<T, Rejection>;

// "invalid args `{key}` for command `{command}`: {reason}"
[[nodiscard]] Rejection arg_failure(std::string_view key, std::string_view command, std::string_view reason);

class Args {
 public:
  // `object` is the page's argument object, or nullptr when the call carried raw bytes instead.
  Args(std::string_view command, const nlohmann::json* object) : command_(command), object_(object) {}

  [[nodiscard]] ArgResult<std::string> string(std::string_view key) const;
  [[nodiscard]] ArgResult<std::optional<std::string>> optional_string(std::string_view key) const;
  [[nodiscard]] ArgResult<Bytes> bytes(std::string_view key) const;
  [[nodiscard]] ArgResult<std::vector<Bytes>> bytes_list(std::string_view key) const;
  [[nodiscard]] ArgResult<bool> boolean(std::string_view key) const;
  [[nodiscard]] ArgResult<std::uint32_t> u32(std::string_view key) const;
  [[nodiscard]] ArgResult<std::uint64_t> u64(std::string_view key) const;
  [[nodiscard]] ArgResult<std::optional<std::uint64_t>> optional_u64(std::string_view key) const;
  [[nodiscard]] ArgResult<std::int64_t> i64(std::string_view key) const;

  // A structured value: `parse` turns the JSON value into T or answers the reader's reason text.
  template <class T>
  [[nodiscard]] ArgResult<T> value(std::string_view key,
                                   const std::function<std::expected<T, std::string>(const nlohmann::json&)>& parse) const {
    auto v = lookup(key);
    if (!v) return std::unexpected(v.error());
    auto parsed = parse(**v);
    if (!parsed) return std::unexpected(fail(key, parsed.error()));
    return std::move(*parsed);
  }

  [[nodiscard]] std::string_view command() const { return command_; }

 private:
  // The value under `key`; a missing key or a bytes payload is the shell's failure.
  [[nodiscard]] ArgResult<const nlohmann::json*> lookup(std::string_view key) const;
  // nullptr for an absent key or a null value (optional arguments).
  [[nodiscard]] ArgResult<const nlohmann::json*> lookup_optional(std::string_view key) const;
  [[nodiscard]] Rejection fail(std::string_view key, std::string_view reason) const;

  std::string_view command_;
  const nlohmann::json* object_;
};

// JSON reader texts for values of the wrong type or range, shared with structured parsers.
namespace json_reason {
[[nodiscard]] std::string invalid_type(const nlohmann::json& value, std::string_view expected);
[[nodiscard]] std::string invalid_value(const nlohmann::json& value, std::string_view expected);
[[nodiscard]] std::expected<std::string, std::string> as_string(const nlohmann::json& value);
[[nodiscard]] std::expected<std::uint64_t, std::string> as_unsigned(const nlohmann::json& value, std::uint64_t max,
                                                                    std::string_view expected);
}  // namespace json_reason

}  // namespace vesket::desktop
