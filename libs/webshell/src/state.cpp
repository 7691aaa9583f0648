/*
 * A type-keyed store of shared values, read under a shared lock and written under an exclusive
 * one.
 */
#include "webshell/state.h"

#include <mutex>

namespace webshell {

StateMap::StateMap(StateMap&& other) noexcept {
  std::unique_lock lock(other.mutex_);
  values_ = std::move(other.values_);
  other.values_.clear();
}

bool StateMap::put(std::type_index type, std::shared_ptr<void> value) {
  if (!value) return false;
  std::unique_lock lock(mutex_);
  // try_emplace keeps an existing entry, so a second put for the same type returns false.
  return values_.try_emplace(type, std::move(value)).second;
}

std::shared_ptr<void> StateMap::get(std::type_index type) const {
  std::shared_lock lock(mutex_);
  auto it = values_.find(type);
  return it == values_.end() ? nullptr : it->second;
}

}  // namespace webshell
