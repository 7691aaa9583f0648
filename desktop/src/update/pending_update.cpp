/*
 * Keeps at most one waiting update-and-package pair behind a mutex that each method holds only for
 * its own swap or read.
 */
#include "update/pending_update.h"

namespace vesket::desktop {

void PendingUpdate::store(update::Update update, update::Package package) {
  // The pair is built before locking, so the moves run outside the lock.
  Pair pair{std::move(update), std::move(package)};
  std::lock_guard lock(mutex_);
  pair_ = std::move(pair);
}

std::optional<PendingUpdate::Pair> PendingUpdate::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(pair_, std::nullopt);
}

void PendingUpdate::restore(Pair pair) {
  std::lock_guard lock(mutex_);
  if (!pair_) pair_ = std::move(pair);
}

std::optional<std::string> PendingUpdate::version() const {
  std::lock_guard lock(mutex_);
  if (!pair_) return std::nullopt;
  return pair_->first.version;
}

}  // namespace vesket::desktop
