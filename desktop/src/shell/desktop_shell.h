#pragma once
// The desktop side of the shell: the main window, the tray icon "main" and its menu, and a second launch.
// Every function here runs on the main thread.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "shell/labels.h"
#include "webshell/app_handle.h"
#include "webshell/app.h"
#include "webshell/error.h"
#include "webshell/tray.h"

namespace vesket::desktop::shell {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kMainTray = "main";
inline constexpr std::string_view kMenuEvent = "desktop:menu";

// The embedded PNG of the tray icon.
[[nodiscard]] std::span<const std::uint8_t> tray_icon_png();

// Unminimizes, shows and focuses the main window, when there is one; errors are dropped.
void show_main_window(const webshell::AppHandle& app);

// "show", "new-chat", a separator and "quit", with the texts of `labels`.
[[nodiscard]] std::expected<webshell::Menu, webshell::Error> build_tray_menu(const webshell::AppHandle& app,
                                                                              const Labels& labels);

// Sets the tray tooltip for `count` (nothing to do without the tray icon).
[[nodiscard]] std::expected<void, webshell::Error> refresh_tray(const webshell::AppHandle& app, const Labels& labels,
                                                                std::uint32_t count);

void on_menu_event(webshell::AppHandle& app, const webshell::MenuEvent& event);
void on_tray_icon_event(webshell::AppHandle& app, const webshell::TrayEvent& event);
void on_window_event(webshell::AppHandle& app, webshell::WindowEvent& event);
void on_second_instance(webshell::AppHandle& app, const std::vector<std::string>& args, const std::string& cwd);

// The set-up hook's part: the tray icon "main" from the embedded image and the default labels.
[[nodiscard]] std::expected<void, webshell::Error> create_main_tray(const webshell::AppHandle& app);

}  // namespace vesket::desktop::shell
