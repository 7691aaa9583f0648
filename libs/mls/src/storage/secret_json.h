#pragma once
// The stored JSON of groups, epochs, key packages and signature keys carries private keys and secrets
// as hex strings. These overwrite every string of such a value before its memory is released.

#include <utility>
#include <vector>

#include "mls/crypto/secret.h"

namespace mls::storage::detail {

// Walks without recursion: stored values come from the database file.
template <class Json>
void wipe_json(Json& value) {
  std::vector<Json*> pending{&value};
  while (!pending.empty()) {
    Json* node = pending.back();
    pending.pop_back();
    if (node->is_string()) {
      crypto::wipe(node->template get_ref<typename Json::string_t&>());
    } else if (node->is_structured()) {
      for (auto& member : *node) pending.push_back(&member);
    }
  }
}

// Wipes the value it watches when it goes out of scope.
template <class Json>
class WipeJsonOnExit {
 public:
  explicit WipeJsonOnExit(Json& value) : value_(value) {}
  WipeJsonOnExit(const WipeJsonOnExit&) = delete;
  WipeJsonOnExit& operator=(const WipeJsonOnExit&) = delete;
  ~WipeJsonOnExit() { wipe_json(value_); }

 private:
  Json& value_;
};

}  // namespace mls::storage::detail
