#pragma once
// The notification-area icon and its menu: value types handed to the shell.
// The shell keeps each icon under its id; menus and tooltips are replaced
// through the application handle (AppHandle::set_tray_menu, set_tray_tooltip).

#include <functional>
#include <string>
#include <vector>

#include "webshell/config.h"

namespace webshell {

class AppHandle;

struct MenuItem {
  enum class Kind { text, separator };
  Kind kind = Kind::text;
  std::string id;    // reported by the menu event; empty for a separator
  std::string text;  // shown literally (no mnemonics)
  bool enabled = true;

  static MenuItem text_item(std::string id, std::string text) {
    return MenuItem{Kind::text, std::move(id), std::move(text), true};
  }
  static MenuItem separator() { return MenuItem{Kind::separator, {}, {}, true}; }

  friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

// A whole menu; setting one replaces the previous menu of the icon.
struct Menu {
  std::vector<MenuItem> items;
  friend bool operator==(const Menu&, const Menu&) = default;
};

enum class MouseButton { left, right, middle };
enum class ButtonState { up, down };
enum class TrayEventKind { click, double_click, enter, move, leave };

struct TrayEvent {
  std::string icon_id;
  TrayEventKind kind = TrayEventKind::click;
  MouseButton button = MouseButton::left;
  ButtonState state = ButtonState::up;
};

// A choice in any menu of the shell: the chosen item's id.
struct MenuEvent {
  std::string id;
};

using MenuEventHandler = std::function<void(AppHandle&, const MenuEvent&)>;
using TrayEventHandler = std::function<void(AppHandle&, const TrayEvent&)>;

struct TrayIconOptions {
  std::string id;
  Icon icon;  // straight RGBA
  std::string tooltip;
  Menu menu;
  // Whether a left click opens the menu (a right click always does).
  bool menu_on_left_click = true;
  // Clicks and pointer events other than menu choices (which go to the
  // application's menu-event handler).
  TrayEventHandler on_event;
};

// What the shell currently shows for an icon.
struct TraySnapshot {
  std::string tooltip;
  Menu menu;
  bool menu_on_left_click = true;
  // Whether a notification-area host shows the icon now. Without one the
  // icon exists but the user cannot see or click it.
  bool hosted = false;
};

}  // namespace webshell
