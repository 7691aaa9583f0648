/*
 * Builds the texts that commands send back when they fail, answers a page's request from an
 * outcome, and decides where command work runs. When the context has no runtime, background jobs
 * and main-thread functions run at once on the calling thread. Otherwise jobs go to one shared
 * runtime, together with a callback that rejects the request, and main-thread functions are handed
 * to the app. An exception from a job run at once becomes a "shell" command error, rejected
 * through the same responder.
 */
#include "desktop/command.h"

#include <exception>
#include <string>
#include <utility>

namespace vesket::desktop {

Rejection Context::state_not_managed(std::string_view key, std::string_view command) {
  std::string text = "state not managed for field `";
  text.append(key).append("` on command `").append(command).append(
      "`. You must call `.manage()` before using this command");
  return Rejection{std::move(text)};
}

CommandError escaped_failure(std::string_view description) {
  std::string text = "the command failed unexpectedly: ";
  text.append(description);
  return CommandError(CommandError::Shell{std::move(text)});
}

void answer_outcome(const webshell::Responder& responder, Outcome outcome) {
  // An outcome that holds an error is rejected with its encoded JSON form; a value is moved into
  // resolve.
  if (!outcome) {
    responder.reject(encode_command_error(outcome.error()));
  } else {
    responder.resolve(std::move(*outcome));
  }
}

webshell::Runtime& background_runtime() {
  // Never destroyed: a job may still run while the process exits.
  static webshell::Runtime* runtime = new webshell::Runtime(1);
  return *runtime;
}

void run_in_background(const Context& context, const webshell::Responder& responder, std::function<void()> job) {
  // The responder is captured by copy, so the callback stays valid when the runtime calls it after
  // this function has returned.
  auto on_failure = [responder](std::string_view description) {
    responder.reject(encode_command_error(escaped_failure(description)));
  };
  // Without a runtime the job runs now. Both catch arms give the same rejection; the catch-all
  // uses a fixed description because it has no what().
  if (context.runtime == nullptr) {
    try {
      job();
    } catch (const std::exception& error) {
      on_failure(error.what());
    } catch (...) {
      on_failure("unknown failure");
    }
    return;
  }
  background_runtime().spawn(std::move(job), std::move(on_failure));
}

void run_on_main(const Context& context, std::function<void()> fn) {
  if (context.runtime == nullptr) {
    fn();
  } else {
    context.app.run_on_main(std::move(fn));
  }
}

}  // namespace vesket::desktop
