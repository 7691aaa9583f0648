#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "webshell/config.h"
#include "webshell/error.h"
#include "webshell/notifier.h"
#include "webshell/runtime.h"
#include "webshell/tray.h"
#include "webshell/state.h"

namespace webshell {

struct Config;
struct InvokeCall;

namespace detail {
class AppCore;
}

// Where a window is and how it is shown, in logical pixels (outer position,
// inner size). The window-state file keeps one per window label.
struct WindowGeometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool maximized = false;
  bool fullscreen = false;
  bool visible = false;
  bool decorated = true;
  friend bool operator==(const WindowGeometry&, const WindowGeometry&) = default;
};

// A cheap, copyable reference to the running application. Unless marked
// "any thread", a method must be called on the main thread (it answers an
// error, code "thread", when it is not).
class AppHandle {
 public:
  AppHandle() = default;  // refers to nothing; every operation fails cleanly
  explicit AppHandle(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}

  [[nodiscard]] bool valid() const { return core_ != nullptr; }

  // The configuration the application was built with (read-only; any thread).
  [[nodiscard]] const Config& config() const;

  // Managed state (any thread). `manage` keeps the first value of a type and
  // drops later ones; answers whether the value was stored.
  template <class T>
  bool manage(std::shared_ptr<T> value) const {
    return states().manage(std::move(value));
  }
  template <class T>
  [[nodiscard]] std::shared_ptr<T> try_state() const {
    return states().template try_state<T>();
  }

  // Sends an event to every listener of `event` in the page of window `label`,
  // in the order they subscribed, with `payload` as the handler's argument.
  // Any thread; delivery happens on the main thread. Fails (code "window")
  // when no window has that label.
  [[nodiscard]] std::expected<void, Error> emit_to(std::string_view label, std::string_view event,
                                                   nlohmann::json payload) const;

  // Ends the event loop; `App::run` then answers `code`. Any thread.
  void exit(int code) const;

  // Runs `fn` on the main thread, soon, in order of submission. Any thread.
  void run_on_main(std::function<void()> fn) const;

  // The process-wide multi-thread task runtime (any thread).
  [[nodiscard]] Runtime& runtime() const { return Runtime::shared(); }

  // Window operations by label (main thread). Fail with code "window" and the
  // text "no window labelled {label}" when there is no such window.
  [[nodiscard]] std::expected<void, Error> show_window(std::string_view label) const;
  [[nodiscard]] std::expected<void, Error> hide_window(std::string_view label) const;
  [[nodiscard]] std::expected<void, Error> unminimize_window(std::string_view label) const;
  [[nodiscard]] std::expected<void, Error> focus_window(std::string_view label) const;
  [[nodiscard]] std::expected<void, Error> set_window_title(std::string_view label,
                                                            std::string_view title) const;
  [[nodiscard]] std::expected<WindowGeometry, Error> window_geometry(std::string_view label) const;
  [[nodiscard]] std::expected<void, Error> minimize_window(std::string_view label) const;

  // A small image shown over the window's icon in the task bar (the window
  // icon on X11), or none to remove it (main thread).
  [[nodiscard]] std::expected<void, Error> set_window_overlay(std::string_view label,
                                                              const std::optional<Icon>& overlay) const;
  // Asks the desktop to draw the user's attention to the window until it is
  // focused; `critical` asks more insistently where the desktop can (main thread).
  [[nodiscard]] std::expected<void, Error> request_user_attention(std::string_view label,
                                                                  bool critical = false) const;

  // Shows a notice in the window (main thread). It is drawn whether or not a
  // desktop notification can be shown, and the shell's log (standard error)
  // gets one line with its texts as drawn.
  [[nodiscard]] std::expected<void, Error> show_window_notice(std::string_view label,
                                                              const WindowNotice& notice) const;

  // Tray icons by id (main thread). Unknown ids fail with code "tray".
  [[nodiscard]] std::expected<void, Error> create_tray_icon(TrayIconOptions options) const;
  [[nodiscard]] bool has_tray_icon(std::string_view id) const;
  [[nodiscard]] std::expected<void, Error> set_tray_menu(std::string_view id, const Menu& menu) const;
  [[nodiscard]] std::expected<void, Error> set_tray_tooltip(std::string_view id, std::string_view text) const;
  [[nodiscard]] std::expected<TraySnapshot, Error> tray_icon(std::string_view id) const;

  // Shows a desktop notification. Any thread, and best kept off the main
  // thread: it waits for the notification server (up to seconds). Calls are
  // shown one at a time, in the order they reach the notifier. Fails with code
  // "notification" when the facility is not registered or the desktop
  // refuses it.
  [[nodiscard]] std::expected<void, Error> notify(const Notification& notification) const;

  // Delivers a call as if the page of `call.window_label` had made it: the
  // shell's own commands and permissions first, then the invoke handler, then
  // "Command {} not found". Main thread. This is how the headless backend is
  // fed (for example from standard input); the GTK backend uses it for the
  // page's calls.
  void dispatch(InvokeCall call) const;

  [[nodiscard]] detail::AppCore* core() const { return core_.get(); }

 private:
  [[nodiscard]] StateMap& states() const;
  std::shared_ptr<detail::AppCore> core_;
};

}  // namespace webshell
