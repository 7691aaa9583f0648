#include <atomic>

#include "webshell/invoke.h"

namespace webshell {

struct Responder::Shared {
  explicit Shared(Sink s) : sink(std::move(s)) {}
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

}  // namespace webshell
