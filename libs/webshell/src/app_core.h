#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "backend.h"
#include "facilities.h"
#include "webshell/app.h"
#include "window_state.h"

namespace webshell::detail {

// Everything an application is made of, shared by App and every AppHandle.
class AppCore : public std::enable_shared_from_this<AppCore> {
 public:
  AppCore(Config config, StateMap states, std::optional<WindowStateOptions> window_state,
          SetupHook setup, WindowEventHandler window_events, InvokeHandler invoke);

  [[nodiscard]] std::expected<void, Error> attach_backend();

  const Config config;
  StateMap states;
  Facilities facilities;

  // Starts the registered facilities in registration order (at build time).
  [[nodiscard]] std::expected<void, Error> start_facilities();
  // A choice in a menu of the shell (main thread).
  void menu_event(std::string id);

  [[nodiscard]] Backend& backend() { return *backend_; }
  [[nodiscard]] AppHandle handle() { return AppHandle(shared_from_this()); }

  // Called by the backend from the loop's first event: creates the windows,
  // then runs the set-up hook. A failure ends the loop and is kept for run().
  void first_event();
  std::expected<int, Error> run();
  void fail(Error error);

  // Window notifications from the backend (main thread). `window_event`
  // answers false when a close request was prevented.
  bool window_event(std::string_view label, WindowEventKind kind);
  void page_reset(std::string_view label);  // the page of that window (re)loaded
  void save_window_state();                 // now, all windows

  // Page calls (main thread).
  void dispatch(InvokeCall call);
  void emit(std::string label, std::string event, nlohmann::json payload);

  // Whether a window of that label exists now. Any thread.
  [[nodiscard]] bool has_live_window(std::string_view label) const;
  [[nodiscard]] bool permitted(std::string_view command, std::string_view label) const;

 private:
  void schedule_window_state_save();
  void handle_listen(InvokeCall& call);
  void handle_unlisten(InvokeCall& call);

  std::optional<WindowStateOptions> window_state_;
  SetupHook setup_;
  WindowEventHandler window_events_;
  InvokeHandler invoke_;
  ListenHandler listen_;

 public:
  void set_listen_handler(ListenHandler handler) { listen_ = std::move(handler); }

 private:
  std::unique_ptr<Backend> backend_;
  std::optional<Error> failure_;
  bool save_pending_ = false;
  SavedWindows saved_windows_;

  // Page listeners: window label → event name → listener ids in subscription order.
  std::map<std::string, std::map<std::string, std::vector<std::uint64_t>, std::less<>>, std::less<>>
      listeners_;
  std::uint64_t next_listener_id_ = 1;

  mutable std::mutex windows_mutex_;
  std::set<std::string, std::less<>> live_windows_;
};

}  // namespace webshell::detail
