#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "webshell/app_handle.h"

namespace webshell {

// The one-shot answer channel of one page call. Cheap to copy (copies share
// one state); callable from any thread. The first resolve or reject wins and
// later ones are ignored; when the last copy goes unanswered, the call is
// rejected with `unanswered_error()`. The shell marshals the answer to the main thread and
// hands it to the page that made the call; a page that has reloaded or gone
// meanwhile gets nothing.
class Responder {
 public:
  // Receives the one answer: ok = resolve, else reject. Called at most once,
  // on the thread that answers.
  // Answers are ordered JSON: member order is part of several answers' contract.
  using Sink = std::function<void(bool ok, nlohmann::ordered_json value)>;

  Responder();  // a responder whose answers go nowhere
  explicit Responder(Sink sink);

  // Resolves the page's promise with this JSON value.
  void resolve(nlohmann::ordered_json value) const;
  // Rejects the page's promise with exactly this value: a {code, message}
  // object for a command's failure, a plain string for the shell's own.
  void reject(nlohmann::ordered_json value) const;
  // True once resolve or reject has been called on any copy.
  [[nodiscard]] bool answered() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// The rejection value of a command that failed inside the shell rather than in its own body (it threw, or
// its task ended without answering): the {code, message} object the page knows, with code "shell".
[[nodiscard]] nlohmann::ordered_json command_failure(std::string_view description);
// command_failure("the command ended without an answer").
[[nodiscard]] nlohmann::ordered_json unanswered_error();

struct InvokeCall {
  std::string command;
  nlohmann::json args = nlohmann::json::object();  // the page's argument object
  bool bytes_payload = false;  // the page sent raw bytes (then `args` is a JSON binary)
  std::string window_label;    // the window whose page made the call
  Responder responder;
  AppHandle app;  // the application the call came to
};

// The application's command dispatcher. Answers false when it does not know
// the command (the shell then rejects with "Command {} not found"); when it
// answers true it owns the call and must answer it exactly once. Runs on the
// main thread.
using InvokeHandler = std::function<bool(InvokeCall&)>;

}  // namespace webshell
