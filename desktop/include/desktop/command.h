#pragma once
// What a command body is written against: the context it can reach, the shape of a body and of its
// result, and the row that names a command, how it runs and its body. The command families include this;
// the dispatcher (desktop/dispatcher.h) holds the table of rows and runs them.

#include <expected>
#include <functional>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "desktop/args.h"
#include "desktop/command_error.h"
#include "webshell/app_handle.h"
#include "webshell/config.h"
#include "webshell/invoke.h"
#include "webshell/runtime.h"
#include "webshell/state.h"

namespace vesket::desktop {

// What a command body can reach: the application (configuration, managed states, windows) and the
// runtime that task commands run on.
struct Context {
  webshell::AppHandle app;
  webshell::Runtime* runtime = nullptr;

  [[nodiscard]] const webshell::Config& config() const { return app.config(); }

  // A managed state by its key, or the shell's plain-text failure when it is not registered.
  template <class T>
  [[nodiscard]] ArgResult<std::shared_ptr<T>> state(std::string_view key, std::string_view command) const {
    auto value = app.try_state<T>();
    if (!value) return std::unexpected(state_not_managed(key, command));
    return value;
  }
  [[nodiscard]] static Rejection state_not_managed(std::string_view key, std::string_view command);
};

// A body's result: its answer or its error.
using Outcome = std::expected<nlohmann::ordered_json, CommandError>;
// Reading arguments may fail with the shell's plain-text rejection before the body runs.
using Body = ArgResult<Outcome> (*)(const Context&, const Args&);

// A body that hands its slow part to another thread and answers through the call's responder itself,
// exactly once (for a body failure with `answer_outcome`). It answers here only an argument failure.
using LaterBody = ArgResult<void> (*)(const Context&, const Args&, const webshell::Responder&);

// Device runs a task on the serial queue of the device named by the call's "name" argument
// (`device_queues`, desktop/device_registry.h).
enum class Runs { Main, Task, Device };

struct Command {
  std::string_view name;
  Runs runs;
  Body body = nullptr;
  LaterBody later = nullptr;  // used instead of `body` when set
};

// Delivers a body's result through a responder: the answer, or the error object.
void answer_outcome(const webshell::Responder& responder, Outcome outcome);

// The error of a body that threw: "the command failed unexpectedly: {}" with what it threw.
[[nodiscard]] CommandError escaped_failure(std::string_view description);

// The executor of the main-thread commands' slow parts (desktop notifications over D-Bus, writing an
// update package): one worker, so that they keep the order of their calls, and never the main thread.
[[nodiscard]] webshell::Runtime& background_runtime();

// Runs `job` on the background executor, or at once on this thread when the context has no runtime
// (windowless tests drive every command synchronously). A job that throws answers through `responder`.
void run_in_background(const Context& context, const webshell::Responder& responder, std::function<void()> job);

// Runs `fn` on the main thread: posted to the event loop, or at once when the context has no runtime.
void run_on_main(const Context& context, std::function<void()> fn);

}  // namespace vesket::desktop
