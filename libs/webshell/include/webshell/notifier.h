#pragma once
// Desktop notifications: a title and a body, shown as literal text.

#include <functional>
#include <string>
#include <vector>

namespace webshell {

class AppHandle;

struct Notification {
  std::string title;
  std::string body;
  friend bool operator==(const Notification&, const Notification&) = default;
};

// The single-instance facility's callback in the first process: the second
// launch's arguments (program name first) and working directory.
using SecondInstanceHandler =
    std::function<void(AppHandle&, const std::vector<std::string>& args, const std::string& cwd)>;

}  // namespace webshell
