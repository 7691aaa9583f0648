#include "shell/desktop_shell.h"

#include <nlohmann/json.hpp>

#include "webshell/image.h"

namespace vesket::desktop::shell {

void show_main_window(const webshell::AppHandle& app) {
  if (!app.window_geometry(kMainWindow)) return;  // no such window
  (void)app.unminimize_window(kMainWindow);
  (void)app.show_window(kMainWindow);
  (void)app.focus_window(kMainWindow);
}

std::expected<webshell::Menu, webshell::Error> build_tray_menu(const webshell::AppHandle&, const Labels& labels) {
  return webshell::Menu{{
      webshell::MenuItem::text_item("show", labels.show),
      webshell::MenuItem::text_item("new-chat", labels.newChat),
      webshell::MenuItem::separator(),
      webshell::MenuItem::text_item("quit", labels.quit),
  }};
}

std::expected<void, webshell::Error> refresh_tray(const webshell::AppHandle& app, const Labels& labels,
                                                  std::uint32_t count) {
  if (!app.has_tray_icon(kMainTray)) return {};
  return app.set_tray_tooltip(kMainTray, tray_tooltip(labels, count));
}

void on_menu_event(webshell::AppHandle& app, const webshell::MenuEvent& event) {
  if (event.id == "show") {
    show_main_window(app);
  } else if (event.id == "quit") {
    app.exit(0);
  } else if (event.id == "new-chat" || event.id == "settings") {
    show_main_window(app);
    (void)app.emit_to(kMainWindow, kMenuEvent, nlohmann::json(event.id));
  }
}

void on_tray_icon_event(webshell::AppHandle& app, const webshell::TrayEvent& event) {
  if (event.kind == webshell::TrayEventKind::click && event.button == webshell::MouseButton::left &&
      event.state == webshell::ButtonState::up) {
    show_main_window(app);
  }
}

void on_window_event(webshell::AppHandle& app, webshell::WindowEvent& event) {
  if (event.kind != webshell::WindowEventKind::close_requested || event.label != kMainWindow) return;
  // Hidden, the window is reached again (and the program quit) only through the tray icon. While no
  // notification-area host shows that icon, the close goes through: closing the last window ends the
  // program, as it does for any window without a tray icon.
  auto tray = app.tray_icon(kMainTray);
  if (!tray || !tray->hosted) return;
  event.prevent_close();
  (void)app.hide_window(kMainWindow);
}

void on_second_instance(webshell::AppHandle& app, const std::vector<std::string>&, const std::string&) {
  show_main_window(app);
}

std::expected<void, webshell::Error> create_main_tray(const webshell::AppHandle& app) {
  const Labels labels;  // the defaults; ShellState is not read here
  auto image = webshell::decode_png(tray_icon_png());
  if (!image) return std::unexpected(image.error());
  auto menu = build_tray_menu(app, labels);
  if (!menu) return std::unexpected(menu.error());
  webshell::TrayIconOptions options;
  options.id = std::string(kMainTray);
  options.icon = std::move(*image);
  options.tooltip = labels.appName;
  options.menu = std::move(*menu);
  options.menu_on_left_click = false;
  options.on_event = on_tray_icon_event;
  return app.create_tray_icon(std::move(options));
}

}  // namespace vesket::desktop::shell
