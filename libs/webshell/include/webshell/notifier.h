#pragma once
// Desktop notifications: a title and a body, shown as literal text.

#include <chrono>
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

// A short notice the shell draws inside one of its windows, in a bar above the page (the page keeps
// its size): a title, a body and a close button. It stays for `duration` or until the user closes
// it; a later notice in the same window takes its place. Its texts are literal, laid out in the
// given direction.
struct WindowNotice {
  std::string title;
  std::string body;
  bool right_to_left = false;
  bool error = false;  // drawn as a failure rather than as information
  std::chrono::milliseconds duration{10000};
};

// The single-instance facility's callback in the first process: the second
// launch's arguments (program name first) and working directory.
using SecondInstanceHandler =
    std::function<void(AppHandle&, const std::vector<std::string>& args, const std::string& cwd)>;

}  // namespace webshell
