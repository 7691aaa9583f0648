#pragma once

#include <string>

namespace webshell {

// The one error type of the shell. `code` is a short machine-readable word
// ("not_found", "window", "setup", ...); `message` is a lower-case sentence
// without a final period, meant for people.
struct Error {
  std::string code;
  std::string message;

  friend bool operator==(const Error&, const Error&) = default;
};

}  // namespace webshell
