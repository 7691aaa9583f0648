#pragma once

#include <memory>
#include <shared_mutex>
#include <typeindex>
#include <unordered_map>

namespace webshell {

// Managed state: at most one shared value per type. Thread-safe.
class StateMap {
 public:
  StateMap() = default;
  StateMap(StateMap&& other) noexcept;  // takes the other's values
  StateMap& operator=(StateMap&&) = delete;

  // Stores the value unless a value of that type is already held; the first
  // stays and the new one is dropped. Answers whether it was stored. A null
  // pointer is never stored.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    return put(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value)));
  }
  // The value of that type, or nullptr when none is held.
  template <class T>
  [[nodiscard]] std::shared_ptr<T> try_state() const {
    return std::static_pointer_cast<T>(get(std::type_index(typeid(T))));
  }

 private:
  bool put(std::type_index type, std::shared_ptr<void> value);
  [[nodiscard]] std::shared_ptr<void> get(std::type_index type) const;

  mutable std::shared_mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace webshell
