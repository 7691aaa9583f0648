#include <atomic>

#include "webshell/invoke.h"

namespace webshell {

struct Responder::Shared {
  explicit Shared(Sink s) : sink(std::move(s)) {}
  // A call whose every responder copy is gone unanswered (its task was dropped, or a handler kept the
  // call and lost it) is rejected here, so the page's promise never stays pending.
  ~Shared() {
    if (answered.exchange(true) || !sink) return;
    try {
      sink(false, unanswered_error());
    } catch (...) {
      // Nothing is left to tell: the answer channel itself failed.
    }
  }
  std::atomic<bool> answered{false};
  Sink sink;
};

Responder::Responder() : shared_(std::make_shared<Shared>(nullptr)) {}
Responder::Responder(Sink sink) : shared_(std::make_shared<Shared>(std::move(sink))) {}

void Responder::resolve(nlohmann::ordered_json value) const {
  if (shared_->answered.exchange(true)) return;
  // Only the winner gets here: take the sink so its captures are released after use.
  auto sink = std::move(shared_->sink);
  if (sink) sink(true, std::move(value));
}

void Responder::reject(nlohmann::ordered_json value) const {
  if (shared_->answered.exchange(true)) return;
  // Only the winner gets here: take the sink so its captures are released after use.
  auto sink = std::move(shared_->sink);
  if (sink) sink(false, std::move(value));
}

bool Responder::answered() const { return shared_->answered.load(); }

nlohmann::ordered_json command_failure(std::string_view description) {
  nlohmann::ordered_json error = nlohmann::ordered_json::object();
  error["code"] = "shell";
  error["message"] = std::string(description);
  return error;
}

nlohmann::ordered_json unanswered_error() { return command_failure("the command ended without an answer"); }

}  // namespace webshell
