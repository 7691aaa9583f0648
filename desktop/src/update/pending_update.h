#pragma once
// The downloaded, verified update waiting to be installed (managed state "pending"). The update task
// stores it; installing takes it out, and puts it back when the install itself fails so that the user
// can try again without another download. The mutex is held for one replacement, take or read, never
// across an operation of the updater.

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "update/updater.h"

namespace vesket::desktop {

class PendingUpdate {
 public:
  using Pair = std::pair<update::Update, update::Package>;

  // Replaces any earlier pair.
  void store(update::Update update, update::Package package);
  // Takes the pair out, leaving nothing.
  [[nodiscard]] std::optional<Pair> take();
  // Puts a taken pair back, unless another was stored in the meantime.
  void restore(Pair pair);
  // The waiting update's version.
  [[nodiscard]] std::optional<std::string> version() const;

 private:
  mutable std::mutex mutex_;
  std::optional<Pair> pair_;
};

}  // namespace vesket::desktop
