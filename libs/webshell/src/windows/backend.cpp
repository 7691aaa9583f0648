// The Win32 backend's loop and windows.
//
// The loop is GetMessage on the main thread. Tasks from any thread go into a queue and wake the loop
// through a message to a message-only window; delayed tasks are timers of that window. Both are plain
// window messages, so they also run inside the system's modal loops (a window being dragged, a popup
// menu open), as they do on the other backends.
//
// Windows are top-level frames addressed by label. Their placement is read and set through
// GetWindowPlacement/SetWindowPlacement: a maximised or minimised window still reports the rectangle it
// returns to, which is what the window-state file keeps. A placement that no monitor shows is brought
// back onto the nearest monitor's work area before the window is shown.
// clang-format off
#include "win_backend.h"  // windows.h first: the other system headers need it
// clang-format on

#include "../backend.h"

#include <shobjidl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "../app_core.h"
#include "../window_state.h"

namespace webshell::detail {
namespace {

using win::kWindowClass;

constexpr UINT kRunTasks = WM_APP + 1;
constexpr UINT kQuit = WM_APP + 2;
constexpr const wchar_t* kLoopClass = L"webshell.loop";

HINSTANCE instance() {
  return GetModuleHandleW(nullptr);
}

struct Frame {
  DWORD style = 0;
  DWORD ex_style = 0;
};

Frame frame_for(const WindowConfig& config) {
  Frame f;
  if (config.decorations) {
    f.style = WS_OVERLAPPEDWINDOW;
    if (!config.resizable) f.style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
  } else {
    f.style =
        WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX | (config.resizable ? WS_THICKFRAME | WS_MAXIMIZEBOX : 0);
  }
  f.ex_style = WS_EX_APPWINDOW;
  return f;
}

// The frame's widths around an inner rectangle: outer = inner grown by these.
RECT frame_insets(DWORD style, DWORD ex_style) {
  RECT r{0, 0, 0, 0};
  AdjustWindowRectEx(&r, style, FALSE, ex_style);
  return r;  // left and top are ≤ 0
}

int rounded(double v) {
  return static_cast<int>(std::lround(v));
}

// Workspace coordinates (those of WINDOWPLACEMENT for a window without WS_EX_TOOLWINDOW) are relative to
// the work area of the monitor; screen coordinates to the monitor itself. They differ where a task bar
// sits at the top or the left.
POINT workspace_offset(const RECT& near_rect) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  HMONITOR monitor = MonitorFromRect(&near_rect, MONITOR_DEFAULTTONEAREST);
  if (!monitor || !GetMonitorInfoW(monitor, &info)) return {0, 0};
  return {info.rcWork.left - info.rcMonitor.left, info.rcWork.top - info.rcMonitor.top};
}

// The rectangle moved (and shrunk if need be) onto the nearest monitor's work area when no monitor shows
// enough of it to grab its title bar; unchanged otherwise.
RECT on_screen(RECT outer) {
  // The strip along the top where the title bar is: at least that must be on some monitor.
  RECT grip{outer.left + 8, outer.top, std::max(outer.left + 9, outer.right - 8), outer.top + 24};
  if (MonitorFromRect(&grip, MONITOR_DEFAULTTONULL)) {
    RECT visible;
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (GetMonitorInfoW(MonitorFromRect(&grip, MONITOR_DEFAULTTONEAREST), &info) &&
        IntersectRect(&visible, &grip, &info.rcWork) && visible.right - visible.left >= 40) {
      return outer;
    }
  }
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(MonitorFromRect(&outer, MONITOR_DEFAULTTONEAREST), &info)) return outer;
  const RECT& work = info.rcWork;
  const LONG width = std::min(outer.right - outer.left, work.right - work.left);
  const LONG height = std::min(outer.bottom - outer.top, work.bottom - work.top);
  const LONG left = work.left + (work.right - work.left - width) / 2;
  const LONG top = work.top + (work.bottom - work.top - height) / 2;
  return RECT{left, top, left + width, top + height};
}

class WinBackend;

struct Window {
  WinBackend* backend = nullptr;
  std::string label;
  HWND hwnd = nullptr;
  WindowConfig config;
  std::optional<Icon> overlay;  // kept so that a new task bar button gets it again
  HICON overlay_icon = nullptr;
  bool created = false;     // creation finished: moves and sizes are the user's from here on
  bool shown_once = false;  // a window made hidden but maximised is shown maximised the first time
};

class WinBackend final : public Backend {
 public:
  explicit WinBackend(AppCore& core) : core_(core), main_thread_(std::this_thread::get_id()) {}

  ~WinBackend() override {
    for (auto& [label, w] : windows_) {
      if (w->hwnd) {
        SetWindowLongPtrW(w->hwnd, GWLP_USERDATA, 0);
        DestroyWindow(w->hwnd);
      }
      if (w->overlay_icon) DestroyIcon(w->overlay_icon);
    }
    windows_.clear();
    if (app_icon_) DestroyIcon(app_icon_);
    if (taskbar_) taskbar_->Release();
    if (loop_window_) DestroyWindow(loop_window_);
    if (com_) CoUninitialize();
  }

  std::expected<void, Error> start() {
    // The task bar's COM objects want a single-threaded apartment on the window thread.
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    com_ = SUCCEEDED(hr);
    taskbar_button_created_ = RegisterWindowMessageW(L"TaskbarButtonCreated");

    WNDCLASSEXW loop{};
    loop.cbSize = sizeof loop;
    loop.lpfnWndProc = &WinBackend::loop_proc;
    loop.hInstance = instance();
    loop.lpszClassName = kLoopClass;
    RegisterClassExW(&loop);  // already registered by an earlier app of this process: fine
    loop_window_ =
        CreateWindowExW(0, kLoopClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance(), nullptr);
    if (!loop_window_) {
      return std::unexpected(
          Error{"window", "the event loop cannot start: " + win::system_message(GetLastError())});
    }
    SetWindowLongPtrW(loop_window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));

    WNDCLASSEXW window{};
    window.cbSize = sizeof window;
    window.lpfnWndProc = &WinBackend::window_proc;
    window.hInstance = instance();
    window.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    window.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
    window.lpszClassName = kWindowClass;
    RegisterClassExW(&window);
    return {};
  }

  int run_loop() override {
    main_thread_ = std::this_thread::get_id();
    {
      std::lock_guard lock(mutex_);
      if (quit_code_) return *quit_code_;
      // The first event comes before anything queued earlier with run_on_main.
      tasks_.push_front([this] { core_.first_event(); });
    }
    PostMessageW(loop_window_, kRunTasks, 0, 0);
    MSG msg;
    for (;;) {
      const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
      if (got == 0 || got == -1) break;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    std::lock_guard lock(mutex_);
    return quit_code_.value_or(0);
  }

  void quit(int code) override {
    {
      std::lock_guard lock(mutex_);
      if (quit_code_) return;
      quit_code_ = code;
    }
    // Through the window rather than the thread: a modal loop (a menu, a drag) drops thread messages.
    PostMessageW(loop_window_, kQuit, 0, 0);
  }

  void post(std::function<void()> fn) override {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(fn));
    }
    PostMessageW(loop_window_, kRunTasks, 0, 0);
  }

  void post_delayed(std::chrono::milliseconds delay, std::function<void()> fn) override {
    const UINT_PTR id = next_timer_++;
    timers_.emplace(id, std::move(fn));
    const auto ms = std::clamp<long long>(delay.count(), USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
    SetTimer(loop_window_, id, static_cast<UINT>(ms), nullptr);
  }

  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

  std::expected<void, Error> create_window(const WindowConfig& config) override {
    if (windows_.contains(config.label))
      return std::unexpected(Error{"window", "window " + config.label + " exists"});
    const Frame f = frame_for(config);
    const RECT insets = frame_insets(f.style, f.ex_style);
    const int outer_width = rounded(config.width) + (insets.right - insets.left);
    const int outer_height = rounded(config.height) + (insets.bottom - insets.top);

    auto window = std::make_unique<Window>();
    window->backend = this;
    window->label = config.label;
    window->config = config;
    const std::wstring title = win::widen_lossy(config.title);
    HWND hwnd =
        CreateWindowExW(f.ex_style, kWindowClass, title.c_str(), f.style, CW_USEDEFAULT, CW_USEDEFAULT,
                        outer_width, outer_height, nullptr, nullptr, instance(), window.get());
    if (!hwnd) {
      return std::unexpected(Error{
          "window", "window " + config.label + " cannot be created: " + win::system_message(GetLastError())});
    }
    Window* w = window.get();
    windows_.emplace(config.label, std::move(window));
    // The configured icon on the frame and its task bar button (the overlay is drawn over it).
    if (const auto& icon = core_.config.default_window_icon; icon && !app_icon_) {
      if (auto made = win::icon_from_rgba(*icon)) app_icon_ = *made;
    }
    if (app_icon_) {
      SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(app_icon_));
      SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(app_icon_));
    }

    // Where it goes: the configured (or restored) outer position, else centred on the primary monitor's
    // work area, else where the system put it.
    RECT outer;
    GetWindowRect(hwnd, &outer);
    outer.right = outer.left + outer_width;
    outer.bottom = outer.top + outer_height;
    if (config.x && config.y) {
      outer = RECT{rounded(*config.x), rounded(*config.y), rounded(*config.x) + outer_width,
                   rounded(*config.y) + outer_height};
    } else if (config.center || config.x || config.y) {
      MONITORINFO info{};
      info.cbSize = sizeof info;
      const POINT origin{0, 0};
      if (GetMonitorInfoW(MonitorFromPoint(origin, MONITOR_DEFAULTTOPRIMARY), &info)) {
        const RECT& work = info.rcWork;
        const LONG left = work.left + (work.right - work.left - outer_width) / 2;
        const LONG top = work.top + (work.bottom - work.top - outer_height) / 2;
        outer = RECT{left, top, left + outer_width, top + outer_height};
      }
    }
    outer = on_screen(outer);

    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    GetWindowPlacement(hwnd, &placement);
    const POINT offset = workspace_offset(outer);
    placement.rcNormalPosition =
        RECT{outer.left - offset.x, outer.top - offset.y, outer.right - offset.x, outer.bottom - offset.y};
    placement.flags = 0;
    if (!config.visible) {
      placement.showCmd = SW_HIDE;
    } else if (config.maximized) {
      placement.showCmd = SW_SHOWMAXIMIZED;
    } else {
      placement.showCmd = config.focus ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE;
    }
    SetWindowPlacement(hwnd, &placement);
    if (config.visible && config.focus) SetForegroundWindow(hwnd);
    w->created = true;
    return {};
  }

  bool has_window(std::string_view label) const override { return find(label) != nullptr; }

  std::vector<std::string> window_labels() const override {
    std::vector<std::string> labels;
    for (const auto& [label, _] : windows_) labels.push_back(label);
    return labels;
  }

  std::expected<void, Error> window_op(std::string_view label, WindowOp op) override {
    Window* w = find(label);
    if (!w) return std::unexpected(no_window(label));
    switch (op) {
      case WindowOp::show:
        if (!IsWindowVisible(w->hwnd)) {
          // A window hidden while maximised comes back maximised.
          WINDOWPLACEMENT placement{};
          placement.length = sizeof placement;
          GetWindowPlacement(w->hwnd, &placement);
          const bool maximized = (placement.flags & WPF_RESTORETOMAXIMIZED) || IsZoomed(w->hwnd) ||
                                 (w->config.maximized && !w->shown_once);
          ShowWindow(w->hwnd, maximized && !IsIconic(w->hwnd) ? SW_SHOWMAXIMIZED : SW_SHOW);
        }
        w->shown_once = true;
        break;
      case WindowOp::hide:
        ShowWindow(w->hwnd, SW_HIDE);
        break;
      case WindowOp::unminimize:
        if (IsIconic(w->hwnd)) ShowWindow(w->hwnd, SW_RESTORE);
        break;
      case WindowOp::focus:
        if (IsWindowVisible(w->hwnd)) {
          if (IsIconic(w->hwnd)) ShowWindow(w->hwnd, SW_RESTORE);
          SetForegroundWindow(w->hwnd);
          SetActiveWindow(w->hwnd);
        }
        break;
      case WindowOp::minimize:
        ShowWindow(w->hwnd, SW_MINIMIZE);
        break;
    }
    return {};
  }

  std::expected<void, Error> set_title(std::string_view label, std::string_view title) override {
    Window* w = find(label);
    if (!w) return std::unexpected(no_window(label));
    const std::wstring text = win::widen_lossy(title);
    if (!SetWindowTextW(w->hwnd, text.c_str())) {
      return std::unexpected(
          Error{"window", "the title cannot be set: " + win::system_message(GetLastError())});
    }
    return {};
  }

  std::expected<WindowGeometry, Error> geometry(std::string_view label) const override {
    const Window* w = find(label);
    if (!w) return std::unexpected(no_window(label));
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    if (!GetWindowPlacement(w->hwnd, &placement)) {
      return std::unexpected(
          Error{"window", "the placement cannot be read: " + win::system_message(GetLastError())});
    }
    const RECT& normal = placement.rcNormalPosition;
    const POINT offset = workspace_offset(normal);
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(w->hwnd, GWL_STYLE));
    const auto ex_style = static_cast<DWORD>(GetWindowLongPtrW(w->hwnd, GWL_EXSTYLE));
    const RECT insets = frame_insets(style, ex_style);
    WindowGeometry g;
    g.x = normal.left + offset.x;
    g.y = normal.top + offset.y;
    g.width = (normal.right - normal.left) - (insets.right - insets.left);
    g.height = (normal.bottom - normal.top) - (insets.bottom - insets.top);
    g.maximized =
        IsIconic(w->hwnd) ? (placement.flags & WPF_RESTORETOMAXIMIZED) != 0 : IsZoomed(w->hwnd) != 0;
    g.fullscreen = false;
    g.visible = IsWindowVisible(w->hwnd) != 0;
    g.decorated = (style & WS_CAPTION) == WS_CAPTION;
    return g;
  }

  std::expected<void, Error> set_overlay(std::string_view label,
                                         const std::optional<Icon>& overlay) override {
    Window* w = find(label);
    if (!w) return std::unexpected(no_window(label));
    HICON icon = nullptr;
    if (overlay) {
      auto made = win::icon_from_rgba(*overlay);
      if (!made) return std::unexpected(made.error());
      icon = *made;
    }
    if (w->overlay_icon) DestroyIcon(w->overlay_icon);
    w->overlay_icon = icon;
    w->overlay = overlay;
    // A hidden window has no task bar button: the overlay is applied when its button is made.
    if (!IsWindowVisible(w->hwnd)) return {};
    return apply_overlay(*w);
  }

  std::expected<void, Error> request_attention(std::string_view label, bool critical) override {
    Window* w = find(label);
    if (!w) return std::unexpected(no_window(label));
    if (GetForegroundWindow() == w->hwnd) return {};
    FLASHWINFO flash{};
    flash.cbSize = sizeof flash;
    flash.hwnd = w->hwnd;
    flash.dwFlags = (critical ? FLASHW_ALL : FLASHW_TRAY) | FLASHW_TIMERNOFG;
    FlashWindowEx(&flash);
    return {};
  }

  std::expected<void, Error> show_notice(std::string_view label, const WindowNotice&) override {
    if (!find(label)) return std::unexpected(no_window(label));
    return std::unexpected(Error{"window", "this build draws no notices inside its windows"});
  }

  // No web view is hosted yet: there is no page to deliver the event to.
  void deliver_event(std::string_view, std::string_view, const std::vector<std::uint64_t>&,
                     const std::string&) override {}

 private:
  Window* find(std::string_view label) const {
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second.get();
  }

  std::expected<void, Error> apply_overlay(Window& w) {
    if (!taskbar_) {
      ITaskbarList3* list = nullptr;
      HRESULT hr = CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                    reinterpret_cast<void**>(&list));
      if (SUCCEEDED(hr)) hr = list->HrInit();
      if (FAILED(hr)) {
        if (list) list->Release();
        return std::unexpected(Error{
            "window", "the task bar cannot be reached: " + win::system_message(static_cast<DWORD>(hr))});
      }
      taskbar_ = list;
    }
    const HRESULT hr = taskbar_->SetOverlayIcon(w.hwnd, w.overlay_icon, L"");
    if (FAILED(hr)) {
      return std::unexpected(Error{
          "window", "the task bar overlay cannot be set: " + win::system_message(static_cast<DWORD>(hr))});
    }
    return {};
  }

  void run_tasks() {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(mutex_);
      batch.swap(tasks_);
    }
    for (auto& task : batch) task();
  }

  void run_timer(UINT_PTR id) {
    KillTimer(loop_window_, id);
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    auto task = std::move(it->second);
    timers_.erase(it);
    task();
  }

  static LRESULT CALLBACK loop_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<WinBackend*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self) {
      switch (msg) {
        case kRunTasks:
          self->run_tasks();
          return 0;
        case kQuit:
          PostQuitMessage(0);
          return 0;
        case WM_TIMER:
          self->run_timer(wparam);
          return 0;
        default:
          break;
      }
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
  }

  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_NCCREATE) {
      auto* w = static_cast<Window*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
      w->hwnd = hwnd;
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(w));
    }
    auto* w = reinterpret_cast<Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    WinBackend* self = w ? w->backend : nullptr;
    if (!w || !self) return DefWindowProcW(hwnd, msg, wparam, lparam);
    if (msg == self->taskbar_button_created_ && self->taskbar_button_created_ != 0) {
      if (w->overlay) (void)self->apply_overlay(*w);
      return 0;
    }
    switch (msg) {
      case WM_CLOSE:
        if (self->core_.window_event(w->label, WindowEventKind::close_requested)) DestroyWindow(hwnd);
        return 0;
      case WM_DESTROY: {
        const std::string label = w->label;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        auto it = self->windows_.find(label);
        if (it != self->windows_.end()) {
          if (it->second->overlay_icon) DestroyIcon(it->second->overlay_icon);
          self->windows_.erase(it);
        }
        self->core_.window_event(label, WindowEventKind::destroyed);
        return 0;
      }
      case WM_MOVE:
        if (w->created) self->core_.window_event(w->label, WindowEventKind::moved);
        break;
      case WM_SIZE:
        if (w->created) self->core_.window_event(w->label, WindowEventKind::resized);
        break;
      case WM_ACTIVATE:
        if (w->created) {
          self->core_.window_event(w->label, LOWORD(wparam) == WA_INACTIVE ? WindowEventKind::unfocused
                                                                           : WindowEventKind::focused);
        }
        break;
      case WM_SHOWWINDOW:
        if (wparam) w->shown_once = true;
        break;
      case WM_GETMINMAXINFO: {
        auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
        const auto style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
        const auto ex_style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
        const RECT insets = frame_insets(style, ex_style);
        const int extra_w = insets.right - insets.left, extra_h = insets.bottom - insets.top;
        const auto& c = w->config;
        if (c.min_width) info->ptMinTrackSize.x = rounded(*c.min_width) + extra_w;
        if (c.min_height) info->ptMinTrackSize.y = rounded(*c.min_height) + extra_h;
        if (c.max_width) info->ptMaxTrackSize.x = rounded(*c.max_width) + extra_w;
        if (c.max_height) info->ptMaxTrackSize.y = rounded(*c.max_height) + extra_h;
        return 0;
      }
      case WM_ERASEBKGND: {
        if (!w->config.background_color) break;
        const auto& c = *w->config.background_color;
        RECT area;
        GetClientRect(hwnd, &area);
        HBRUSH brush = CreateSolidBrush(RGB(c.r, c.g, c.b));
        FillRect(reinterpret_cast<HDC>(wparam), &area, brush);
        DeleteObject(brush);
        return 1;
      }
      default:
        break;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
  }

  AppCore& core_;
  std::thread::id main_thread_;
  bool com_ = false;
  UINT taskbar_button_created_ = 0;
  HWND loop_window_ = nullptr;
  ITaskbarList3* taskbar_ = nullptr;
  HICON app_icon_ = nullptr;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;

  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  std::optional<int> quit_code_;

  UINT_PTR next_timer_ = 1;
  std::map<UINT_PTR, std::function<void()>> timers_;
};

}  // namespace

std::expected<std::unique_ptr<Backend>, Error> make_backend(AppCore& core) {
  auto backend = std::make_unique<WinBackend>(core);
  if (auto started = backend->start(); !started) return std::unexpected(started.error());
  return backend;
}

}  // namespace webshell::detail
