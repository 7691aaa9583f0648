#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "webshell/app_handle.h"
#include "webshell/config.h"
#include "webshell/error.h"

namespace webshell::detail {

class AppCore;

[[nodiscard]] Error no_window(std::string_view label);

enum class WindowOp { show, hide, unminimize, focus, minimize };

// What a platform provides to the shared application core. Exactly one
// implementation is linked into a program (webshell_gtk or webshell_headless);
// the core never asks which one it has.
class Backend {
 public:
  virtual ~Backend() = default;

  // Runs the loop on the calling thread until quit(); calls
  // AppCore::first_event() once, from the loop's first event.
  virtual int run_loop() = 0;
  // Ends the loop with this status. Any thread.
  virtual void quit(int code) = 0;
  // Queues fn for the main thread. Any thread.
  virtual void post(std::function<void()> fn) = 0;
  // Queues fn for the main thread after a delay. Main thread.
  virtual void post_delayed(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
  [[nodiscard]] virtual bool on_main_thread() const = 0;

  // Window life (main thread). `config` already carries restored state.
  [[nodiscard]] virtual std::expected<void, Error> create_window(const WindowConfig& config) = 0;
  [[nodiscard]] virtual bool has_window(std::string_view label) const = 0;
  [[nodiscard]] virtual std::vector<std::string> window_labels() const = 0;
  [[nodiscard]] virtual std::expected<void, Error> window_op(std::string_view label, WindowOp op) = 0;
  [[nodiscard]] virtual std::expected<void, Error> set_title(std::string_view label,
                                                             std::string_view title) = 0;
  [[nodiscard]] virtual std::expected<WindowGeometry, Error> geometry(std::string_view label) const = 0;

  // The window's task-bar overlay and attention request (main thread). A
  // backend without windows has none to change.
  [[nodiscard]] virtual std::expected<void, Error> set_overlay(std::string_view label,
                                                               const std::optional<Icon>& overlay) {
    (void)overlay;
    return std::unexpected(no_window(label));
  }
  [[nodiscard]] virtual std::expected<void, Error> request_attention(std::string_view label, bool critical) {
    (void)critical;
    return std::unexpected(no_window(label));
  }
  // A notice drawn inside the window (main thread).
  [[nodiscard]] virtual std::expected<void, Error> show_notice(std::string_view label,
                                                               const WindowNotice& notice) {
    (void)notice;
    return std::unexpected(no_window(label));
  }

  // Calls the page listeners `ids` of `event` in window `label` with the
  // payload (compact JSON text). Main thread.
  virtual void deliver_event(std::string_view label, std::string_view event,
                             const std::vector<std::uint64_t>& ids, const std::string& payload_json) = 0;
};

// Defined once per backend library.
[[nodiscard]] std::expected<std::unique_ptr<Backend>, Error> make_backend(AppCore& core);

[[nodiscard]] Error no_window(std::string_view label);

}  // namespace webshell::detail
