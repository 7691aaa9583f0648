#pragma once
// Fault seams and read-backs of the headless backend (webshell_headless) for
// tests of code built on the shell. With the GTK backend these do nothing and
// read nothing.

#include <optional>
#include <string_view>
#include <vector>

#include "webshell/app_handle.h"
#include "webshell/error.h"
#include "webshell/notifier.h"

namespace webshell::testing {

// Makes every later tray operation named `operation` ("set_menu",
// "set_tooltip", "create") fail with `error`, or succeed again for nullopt.
void fail_tray_operation(const AppHandle& app, std::string_view operation, std::optional<Error> error);

// Makes every later notification fail with `error`, or succeed again.
void fail_notifications(const AppHandle& app, std::optional<Error> error);

// The notifications shown so far, oldest first.
[[nodiscard]] std::vector<Notification> shown_notifications(const AppHandle& app);

}  // namespace webshell::testing
