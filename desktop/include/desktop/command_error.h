#pragma once
// The one error type of every command body. The page receives it as a JSON object with the string
// members "code" and "message", and "mlsCode" when the MLS library produced the failure; this file is
// the only place that writes that object.

#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/core_error.h"

namespace vesket::desktop {

class CommandError {
 public:
  struct Core { core::CoreError error; };
  struct Invalid { std::string text; };
  struct Keychain { std::string description; };
  struct LinkExpired {};
  struct LinkRejected { std::string reason; };
  struct NoPendingUpdate {};
  struct Updater { std::string description; };
  struct Shell { std::string description; };
  struct Storage { std::string description; };
  using Variant = std::variant<Core, Invalid, Keychain, LinkExpired, LinkRejected, NoPendingUpdate, Updater, Shell, Storage>;

  // A core error passes through unchanged.
  CommandError(core::CoreError error) : v_(Core{std::move(error)}) {}  // NOLINT(google-explicit-constructor)
  CommandError(Variant v) : v_(std::move(v)) {}                          // NOLINT(google-explicit-constructor)

  // The constructor the argument validators use: "invalid input: {text}".
  static CommandError invalid(std::string text) { return CommandError(Invalid{std::move(text)}); }

  [[nodiscard]] std::string_view code() const;
  [[nodiscard]] std::string message() const;
  // The MLS library's own code of a core failure it produced; empty for every other error.
  [[nodiscard]] std::string_view mls_code() const;
  [[nodiscard]] const Variant& variant() const { return v_; }

 private:
  Variant v_;
};

// The error answer: {"code": …, "message": …}, in this order, then "mlsCode" only when there is one.
[[nodiscard]] nlohmann::ordered_json encode_command_error(const CommandError& error);
[[nodiscard]] std::string display_command_error(const CommandError& error);

}  // namespace vesket::desktop
