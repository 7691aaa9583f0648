#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "webshell/app_handle.h"
#include "webshell/config.h"
#include "webshell/downloads.h"
#include "webshell/error.h"
#include "webshell/invoke.h"
#include "webshell/notifier.h"
#include "webshell/state.h"
#include "webshell/tray.h"

namespace webshell {

// Bits of the window-state facility: which parts of a window's state are
// saved and restored.
namespace window_state_flags {
inline constexpr std::uint32_t size = 1;
inline constexpr std::uint32_t position = 2;
inline constexpr std::uint32_t maximized = 4;
inline constexpr std::uint32_t visible = 8;
inline constexpr std::uint32_t decorations = 16;
inline constexpr std::uint32_t fullscreen = 32;
inline constexpr std::uint32_t all = 63;
}  // namespace window_state_flags

struct WindowStateOptions {
  std::string file_name = ".window-state.json";  // inside the app data folder
  std::uint32_t flags = window_state_flags::all;
};

enum class WindowEventKind {
  close_requested,  // the user asked to close; call prevent_close() to keep it
  destroyed,
  focused,
  unfocused,
  moved,
  resized,
};

struct WindowEvent {
  std::string label;
  WindowEventKind kind = WindowEventKind::close_requested;

  // For close_requested only: keep the window (the handler may hide it).
  void prevent_close() { close_prevented_ = true; }
  [[nodiscard]] bool close_prevented() const { return close_prevented_; }

 private:
  bool close_prevented_ = false;
};

using SetupHook = std::function<std::expected<void, Error>(AppHandle&)>;
using WindowEventHandler = std::function<void(AppHandle&, WindowEvent&)>;
// Told, on the main thread, after the page of `window_label` subscribed to
// `event` (and the subscription was answered).
using ListenHandler = std::function<void(AppHandle&, std::string_view window_label, std::string_view event)>;

class App;

// Collects facilities, states and hooks, then builds the application.
// Facilities are initialised in registration order.
class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;

  // Facility: saves windows' state to `options.file_name` in the app data
  // folder and restores it over the configuration when a window is created.
  Builder& window_state(WindowStateOptions options);

  // Facility: one process per application identifier. A later launch hands
  // its arguments to `handler` in the first process and its own run() then
  // answers 0 without creating a window.
  Builder& single_instance(SecondInstanceHandler handler);

  // Facility: desktop notifications (AppHandle::notify).
  Builder& notifications();

  // The handler of every menu choice (tray menus included).
  Builder& on_menu_event(MenuEventHandler handler);

  // The wording of the save dialog and the outcome of each download (see
  // downloads.h). Without it, downloads are still saved only where the user
  // chooses, under an untitled dialog, and nobody is told the outcome.
  Builder& downloads(DownloadOptions options);

  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    states_->manage(std::move(value));
    return *this;
  }

  Builder& setup(SetupHook hook);
  Builder& on_window_event(WindowEventHandler handler);
  Builder& on_listen(ListenHandler handler);
  Builder& invoke_handler(InvokeHandler handler);

  // Validates the configuration and creates the event loop and facilities.
  // Error texts are meant to follow "the app failed to start: ".
  [[nodiscard]] std::expected<App, Error> build(Config config);

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
  std::unique_ptr<StateMap> states_;
};

class App {
 public:
  App(App&&) noexcept;
  App& operator=(App&&) noexcept;
  ~App();

  // Runs the event loop on the calling (main) thread. At its first event the
  // shell creates the configured windows, then runs the set-up hook, both in
  // that one event. Answers the status given to `exit` (0 when the last
  // window closed), or an Error whose message is the whole fatal text, e.g.
  // "Failed to setup app: error encountered during setup hook: {hook's text}",
  // when creating a window or the set-up hook failed. Call it once.
  [[nodiscard]] std::expected<int, Error> run();

  [[nodiscard]] AppHandle handle() const { return AppHandle(core_); }

 private:
  friend class Builder;
  explicit App(std::shared_ptr<detail::AppCore> core);
  std::shared_ptr<detail::AppCore> core_;
};

}  // namespace webshell
