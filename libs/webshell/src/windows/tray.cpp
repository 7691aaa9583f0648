// Notification-area icons through Shell_NotifyIcon, version 4. All icons of the application share one
// hidden top-level window that receives their callback messages: with version 4 the low word of lParam is
// the event and the high word the icon's number; wParam holds the anchor point in screen coordinates.
//
// A right click (WM_CONTEXTMENU) opens the icon's menu; so does a left click when the icon asks for it
// (NIN_SELECT, which the shell sends after the button is released, also from the keyboard). The menu is
// a popup tracked on the hidden window, which must be in front for the menu to close when the user
// clicks elsewhere. Every click is also reported to the icon's event handler; menu choices go to the
// application's menu handler.
//
// When the shell's notification area is (re)started it broadcasts "TaskbarCreated": every icon is then
// added again.
// clang-format off
#include "win_backend.h"  // windows.h first: the other system headers need it
// clang-format on

#include <shellapi.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../app_core.h"
#include "../facilities.h"

namespace webshell::detail {
namespace {

constexpr UINT kTrayCallback = WM_APP + 10;
constexpr const wchar_t* kTrayClass = L"webshell.tray";

HINSTANCE instance() {
  return GetModuleHandleW(nullptr);
}

// A menu item's text as shown: "&" marks an access key in a Win32 menu, so a literal one is doubled.
std::wstring literal_menu_text(std::string_view text) {
  std::wstring out;
  for (wchar_t c : win::widen_lossy(text)) {
    out += c;
    if (c == L'&') out += L'&';
  }
  return out;
}

// The tooltip field holds 127 UTF-16 units and the terminating NUL; a longer text is cut without
// splitting a surrogate pair.
void copy_tooltip(std::string_view text, wchar_t (&field)[128]) {
  std::wstring wide = win::widen_lossy(text);
  std::size_t length = std::min<std::size_t>(wide.size(), 127);
  if (length < wide.size() && length > 0 && IS_HIGH_SURROGATE(wide[length - 1])) --length;
  std::copy_n(wide.begin(), length, field);
  field[length] = L'\0';
}

// Whether the first letter of the menu's texts is of a right-to-left script (Hebrew, Arabic and the
// scripts around them): such a menu is laid out from the right, as the texts read.
bool reads_right_to_left(const Menu& menu) {
  for (const auto& item : menu.items) {
    for (wchar_t c : win::widen_lossy(item.text)) {
      if ((c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF))
        return true;
      if ((c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= 0x00C0 && c < 0x0590)) return false;
    }
  }
  return false;
}

struct TrayIcon {
  UINT number = 0;
  TrayIconOptions options;
  HICON icon = nullptr;
  HMENU menu = nullptr;
  std::vector<std::string> command_ids;  // menu command n (from 1) → item id
  bool hosted = false;

  ~TrayIcon() {
    if (menu) DestroyMenu(menu);
    if (icon) DestroyIcon(icon);
  }
};

class WinTrayHost final : public TrayHost {
 public:
  explicit WinTrayHost(AppCore& core) : core_(core) {}

  ~WinTrayHost() override {
    for (auto& [id, icon] : icons_) remove_from_shell(*icon);
    icons_.clear();
    for (HMENU menu : retired_menus_) DestroyMenu(menu);
    if (window_) {
      SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
      DestroyWindow(window_);
    }
  }

  std::expected<void, Error> create(TrayIconOptions options) override {
    if (auto made = ensure_window(); !made) return made;
    auto icon = std::make_unique<TrayIcon>();
    auto handle = win::icon_from_rgba(options.icon);
    if (!handle) return std::unexpected(handle.error());
    icon->icon = *handle;
    icon->number = next_number_++;
    icon->options = std::move(options);
    if (auto built = build_menu(*icon, icon->options.menu); !built) return built;
    add_to_shell(*icon);
    const std::string id = icon->options.id;
    icons_.emplace(id, std::move(icon));
    return {};
  }

  bool has(std::string_view id) const override { return icons_.contains(std::string(id)); }

  std::expected<void, Error> set_menu(std::string_view id, const Menu& menu) override {
    TrayIcon& icon = *icons_.at(std::string(id));
    if (auto built = build_menu(icon, menu); !built) return built;
    icon.options.menu = menu;
    return {};
  }

  std::expected<void, Error> set_tooltip(std::string_view id, std::string_view text) override {
    TrayIcon& icon = *icons_.at(std::string(id));
    icon.options.tooltip = std::string(text);
    if (!icon.hosted) return {};  // shown when the notification area comes back
    NOTIFYICONDATAW data = base_data(icon);
    data.uFlags = NIF_TIP | NIF_SHOWTIP;
    copy_tooltip(icon.options.tooltip, data.szTip);
    if (!Shell_NotifyIconW(NIM_MODIFY, &data)) {
      return std::unexpected(Error{"tray", "the notification area refused the tooltip"});
    }
    return {};
  }

  std::expected<TraySnapshot, Error> snapshot(std::string_view id) const override {
    const TrayIcon& icon = *icons_.at(std::string(id));
    return TraySnapshot{icon.options.tooltip, icon.options.menu, icon.options.menu_on_left_click,
                        icon.hosted};
  }

 private:
  std::expected<void, Error> ensure_window() {
    if (window_) return {};
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &WinTrayHost::proc;
    wc.hInstance = instance();
    wc.lpszClassName = kTrayClass;
    RegisterClassExW(&wc);
    taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
    // A hidden top-level window rather than a message-only one: it receives the "TaskbarCreated"
    // broadcast and can be put in front while a menu is open.
    window_ = CreateWindowExW(WS_EX_TOOLWINDOW, kTrayClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                              instance(), nullptr);
    if (!window_) {
      return std::unexpected(
          Error{"tray", "the tray icon's window cannot be made: " + win::system_message(GetLastError())});
    }
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    return {};
  }

  NOTIFYICONDATAW base_data(const TrayIcon& icon) const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window_;
    data.uID = icon.number;
    return data;
  }

  void add_to_shell(TrayIcon& icon) {
    NOTIFYICONDATAW data = base_data(icon);
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
    data.uCallbackMessage = kTrayCallback;
    data.hIcon = icon.icon;
    copy_tooltip(icon.options.tooltip, data.szTip);
    // Without a notification area (none running yet) the icon waits for "TaskbarCreated".
    icon.hosted = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
    if (!icon.hosted) return;
    data.uVersion = NOTIFYICON_VERSION_4;
    if (!Shell_NotifyIconW(NIM_SETVERSION, &data)) {
      // The older callback form would be misread: take the icon away again rather than mislead.
      Shell_NotifyIconW(NIM_DELETE, &data);
      icon.hosted = false;
    }
  }

  void remove_from_shell(TrayIcon& icon) {
    if (!icon.hosted) return;
    NOTIFYICONDATAW data = base_data(icon);
    Shell_NotifyIconW(NIM_DELETE, &data);
    icon.hosted = false;
  }

  std::expected<void, Error> build_menu(TrayIcon& icon, const Menu& menu) {
    HMENU popup = CreatePopupMenu();
    if (!popup)
      return std::unexpected(
          Error{"tray", "the menu cannot be made: " + win::system_message(GetLastError())});
    std::vector<std::string> ids;
    const UINT direction = reads_right_to_left(menu) ? MFT_RIGHTORDER | MFT_RIGHTJUSTIFY : 0;
    for (const auto& item : menu.items) {
      BOOL added;
      if (item.kind == MenuItem::Kind::separator) {
        added = AppendMenuW(popup, MF_SEPARATOR | direction, 0, nullptr);
      } else {
        ids.push_back(item.id);
        const std::wstring text = literal_menu_text(item.text);
        added = AppendMenuW(popup, MF_STRING | direction | (item.enabled ? MF_ENABLED : MF_GRAYED),
                            ids.size(), text.c_str());
      }
      if (!added) {
        const DWORD failure = GetLastError();
        DestroyMenu(popup);
        return std::unexpected(Error{"tray", "a menu item cannot be made: " + win::system_message(failure)});
      }
    }
    // A menu being shown stays alive until it closes.
    if (icon.menu) {
      if (tracking_) {
        retired_menus_.push_back(icon.menu);
      } else {
        DestroyMenu(icon.menu);
      }
    }
    icon.menu = popup;
    icon.command_ids = std::move(ids);
    return {};
  }

  TrayIcon* by_number(UINT number) {
    for (auto& [id, icon] : icons_) {
      if (icon->number == number) return icon.get();
    }
    return nullptr;
  }

  void open_menu(TrayIcon& icon, POINT at) {
    if (tracking_ || !icon.menu) return;
    tracking_ = true;
    SetForegroundWindow(window_);
    UINT flags = TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON | TPM_BOTTOMALIGN;
    flags |= GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
    const std::string icon_id = icon.options.id;
    const UINT chosen = static_cast<UINT>(TrackPopupMenuEx(icon.menu, flags, at.x, at.y, window_, nullptr));
    PostMessageW(window_, WM_NULL, 0, 0);  // lets the menu close properly when the user clicks away
    tracking_ = false;
    for (HMENU menu : retired_menus_) DestroyMenu(menu);
    retired_menus_.clear();
    // The icon may have been replaced while the menu was open: look it up again.
    auto it = icons_.find(icon_id);
    if (chosen == 0 || it == icons_.end() || chosen > it->second->command_ids.size()) return;
    core_.menu_event(it->second->command_ids[chosen - 1]);
  }

  void report(TrayIcon& icon, TrayEventKind kind, MouseButton button, ButtonState state) {
    if (!icon.options.on_event) return;
    AppHandle app = core_.handle();
    auto handler = icon.options.on_event;  // the handler may replace the icon's options
    handler(app, TrayEvent{icon.options.id, kind, button, state});
  }

  void on_callback(WPARAM wparam, LPARAM lparam) {
    TrayIcon* icon = by_number(HIWORD(lparam));
    if (!icon) return;
    const POINT at{static_cast<short>(LOWORD(wparam)), static_cast<short>(HIWORD(wparam))};
    switch (LOWORD(lparam)) {
      case WM_LBUTTONDOWN:
        report(*icon, TrayEventKind::click, MouseButton::left, ButtonState::down);
        break;
      case WM_LBUTTONUP:
        report(*icon, TrayEventKind::click, MouseButton::left, ButtonState::up);
        break;
      case WM_RBUTTONDOWN:
        report(*icon, TrayEventKind::click, MouseButton::right, ButtonState::down);
        break;
      case WM_RBUTTONUP:
        report(*icon, TrayEventKind::click, MouseButton::right, ButtonState::up);
        break;
      case WM_MBUTTONDOWN:
        report(*icon, TrayEventKind::click, MouseButton::middle, ButtonState::down);
        break;
      case WM_MBUTTONUP:
        report(*icon, TrayEventKind::click, MouseButton::middle, ButtonState::up);
        break;
      case WM_LBUTTONDBLCLK:
        report(*icon, TrayEventKind::double_click, MouseButton::left, ButtonState::up);
        break;
      case WM_RBUTTONDBLCLK:
        report(*icon, TrayEventKind::double_click, MouseButton::right, ButtonState::up);
        break;
      case WM_MOUSEMOVE:
        report(*icon, TrayEventKind::move, MouseButton::left, ButtonState::up);
        break;
      case NIN_SELECT:
      case NIN_KEYSELECT:
        if (icon->options.menu_on_left_click) open_menu(*icon, at);
        return;
      case WM_CONTEXTMENU:
        open_menu(*icon, at);
        return;
      default:
        return;
    }
  }

  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<WinTrayHost*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self) {
      if (msg == kTrayCallback) {
        self->on_callback(wparam, lparam);
        return 0;
      }
      if (msg == self->taskbar_created_ && msg != 0) {
        for (auto& [id, icon] : self->icons_) {
          icon->hosted = false;
          self->add_to_shell(*icon);
        }
        return 0;
      }
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
  }

  AppCore& core_;
  HWND window_ = nullptr;
  UINT taskbar_created_ = 0;
  UINT next_number_ = 1;
  bool tracking_ = false;
  std::vector<HMENU> retired_menus_;
  std::map<std::string, std::unique_ptr<TrayIcon>> icons_;
};

}  // namespace

std::unique_ptr<TrayHost> make_tray_host(AppCore& core) {
  return std::make_unique<WinTrayHost>(core);
}

}  // namespace webshell::detail
