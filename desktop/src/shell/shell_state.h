#pragma once
// ShellState, managed under the key "shell": the page's latest labels and unread count. Each field has
// its own mutex; neither is held across a call into the shell, and never both at once.

#include <cstdint>
#include <mutex>

#include "shell/labels.h"

namespace vesket::desktop::shell {

class ShellState {
 public:
  [[nodiscard]] Labels labels() const {
    std::lock_guard lock(labels_mutex_);
    return labels_;
  }
  void set_labels(Labels labels) {
    std::lock_guard lock(labels_mutex_);
    labels_ = std::move(labels);
  }
  [[nodiscard]] std::uint32_t unread() const {
    std::lock_guard lock(unread_mutex_);
    return unread_;
  }
  void set_unread(std::uint32_t count) {
    std::lock_guard lock(unread_mutex_);
    unread_ = count;
  }

 private:
  mutable std::mutex labels_mutex_;
  Labels labels_;
  mutable std::mutex unread_mutex_;
  std::uint32_t unread_ = 0;
};

}  // namespace vesket::desktop::shell
