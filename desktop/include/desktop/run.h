#pragma once
// The native process from its entry to its event loop.

#include <expected>
#include <filesystem>
#include <string>

#include "webshell/app.h"
#include "webshell/app_handle.h"
#include "webshell/error.h"

namespace vesket::desktop {

// Builds the configuration, registers the facilities, states and hooks, builds the application and runs
// its event loop. Answers the process's exit status; fatal start-up failures are printed here.
[[nodiscard]] int run();

// Registers the states that exist before the application is built (the Linker, whose generator is seeded
// from the operating system here). Answers the fatal error text when they cannot be made.
[[nodiscard]] std::expected<void, std::string> manage_run_states(webshell::Builder& builder);

// The set-up hook: runs once on the main thread after the main window exists and before any page call
// is dispatched.
[[nodiscard]] std::expected<void, webshell::Error> setup(webshell::AppHandle& app);

// The user's data folder joined with the application identifier: $XDG_DATA_HOME/{identifier} on POSIX
// systems, %LOCALAPPDATA%\{identifier} on Windows.
[[nodiscard]] std::expected<std::filesystem::path, webshell::Error> app_data_dir(const std::string& identifier);

}  // namespace vesket::desktop
